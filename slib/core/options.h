// Option tables: a stage's options described once, beside the record that
// holds their defaults.
//
// A stage (the PLP analysis, the normalisation, the network run) keeps its
// settings in one plain struct whose member initialisers are the defaults,
// and one table with a row per option: its name (as on command lines and in
// keyword arguments), its type, where its value lives in the record
// (offsetof), the range it must lie in (both ends included) and its help
// text. Programs, the trainer and the Python module read defaults from the
// record and set values through the table, so that an option is added or
// changed in one place. Checks that tie options together (a window no
// shorter than the step) stay with the stage.
//
// Header only. Failures end the process through Spanic: an unknown name
// ("unknown WHAT option NAME; the options are: ..."), a value that is not a
// number, or one out of range ("-NAME must be between MIN and MAX: VALUE").
#ifndef SLIB_CORE_OPTIONS_H
#define SLIB_CORE_OPTIONS_H

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slib/core/core.h"

enum SoptionType { SOPTION_INT, SOPTION_FLOAT };

struct Soption {
  const char* name;  // option name, without a leading '-'
  int type;          // SOPTION_INT (an int field) or SOPTION_FLOAT (a float field)
  size_t offset;     // of the field in the stage's record
  double min, max;   // accepted values, both ends included
  const char* help;  // one line
};

// The value of option o in record, as a double.
inline double SoptionGet(const Soption* o, const void* record) {
  const char* field = static_cast<const char*>(record) + o->offset;
  if (o->type == SOPTION_INT) return *reinterpret_cast<const int*>(field);
  return *reinterpret_cast<const float*>(field);
}

// Sets option o of record to value after the range check, whose messages
// are the programs' own ("-delay must be between 0 and 10000: -1"; "-nplp
// must be a whole number: 2.5").
inline void SoptionSet(const Soption* o, void* record, double value) {
  if (!(value >= o->min && value <= o->max))
    Spanic("-%s must be between %g and %g: %g\n", o->name, o->min, o->max, value);
  if (o->type == SOPTION_INT && value != std::floor(value))
    Spanic("-%s must be a whole number: %g\n", o->name, value);
  char* field = static_cast<char*>(record) + o->offset;
  if (o->type == SOPTION_INT)
    *reinterpret_cast<int*>(field) = static_cast<int>(value);
  else
    *reinterpret_cast<float*>(field) = static_cast<float>(value);
}

// The row named `name` of the table's `count` rows; an unknown name ends the
// process, listing the names.
inline const Soption* SoptionFind(const Soption* table, int count, const char* name,
                                  const char* what) {
  std::string names;
  for (int i = 0; i < count; i++) {
    if (std::strcmp(table[i].name, name) == 0) return &table[i];
    names += (i ? ", " : "") + std::string(table[i].name);
  }
  Spanic("unknown %s option %s; the options are: %s\n", what, name, names.c_str());
}

// Sets options of record from text of the form "name=value,name=value"
// (an empty text sets none). A value must be a number in full.
inline void SoptionsParse(const Soption* table, int count, void* record, const char* text,
                          const char* what) {
  std::string rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string::npos)
      Spanic("%s options: expected name=value, got \"%s\"\n", what, item.c_str());
    const Soption* o = SoptionFind(table, count, item.substr(0, eq).c_str(), what);
    const std::string value = item.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || errno != 0)
      Spanic("%s option %s: not a number: \"%s\"\n", what, o->name, value.c_str());
    SoptionSet(o, record, v);
  }
}

#endif
