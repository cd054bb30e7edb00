/*
 * Reads, writes and checks plain records of int and float fields, each field found through a table
 * row that gives its offset, type and range. SsettingSet stores a value, SsettingGet reads it back
 * as a double, and inRange with outOfRange decides and reports the range check. SsettingsRead
 * checks each line as it is stored, while SsettingsApply stores every value first and then checks
 * the whole record. SsettingsWrite writes the "NAME VALUE" text that SsettingsRead parses, and
 * SsettingArgs exposes the same fields to the command-line parser.
 */
#include "slib/lna/settingsfile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slib/core/core.h"
#include "slib/core/text.h"

namespace {

// A plain decimal number: no blanks, no hex, finite.
bool parseValue(const char* text, double* value) {
  // Blanks and the hex markers are refused before strtod, which would otherwise take leading
  // spaces or "0x10"; "inf" and "nan" get through strtod but fail the isfinite test.
  if (!*text || strpbrk(text, " \t\r\nxXpP")) return false;
  char* end = nullptr;
  errno = 0;
  *value = strtod(text, &end);
  return *end == 0 && errno != ERANGE && std::isfinite(*value);
}

[[noreturn]] void outOfRange(const std::string& where, const Ssetting* row, double value) {
  Spanic("%s-%s %g: expected %s\n", where.c_str(), row->name, value, row->range);
}

bool inRange(const Ssetting* row, double v) {
  // Only the lower bound can be strict: with min 0 and minExcluded set, 0 is refused and 0.001
  // passes, while max is always inclusive.
  return (row->minExcluded ? v > row->min : v >= row->min) && v <= row->max;
}

[[noreturn]] void unknown(const SsettingTable* table, const std::string& where, const char* name) {
  char* known = SsettingNames(table);
  const std::string list = known;
  Sfree(known);
  Spanic("%sunknown setting \"%s\" (known: %s)\n", where.c_str(), name, list.c_str());
}

}  // namespace

const Ssetting* SsettingFind(const SsettingTable* table, const char* name) {
  for (int i = 0; i < table->n; i++)
    if (strcmp(table->rows[i].name, name) == 0) return &table->rows[i];
  return nullptr;
}

double SsettingGet(const Ssetting* row, const void* record) {
  const char* at = static_cast<const char*>(record) + row->offset;
  if (row->type == SSETTING_INT) return *reinterpret_cast<const int*>(at);
  return *reinterpret_cast<const float*>(at);
}

void SsettingSet(const Ssetting* row, void* record, double value, const char* where) {
  char* at = static_cast<char*>(record) + row->offset;
  if (row->type == SSETTING_INT) {
    // A whole number; one far outside any range is reported as given.
    if (value != std::floor(value) || std::fabs(value) > 1e9) outOfRange(where, row, value);
    *reinterpret_cast<int*>(at) = static_cast<int>(value);
  } else {
    // The negated comparison also catches NaN, and the bound keeps the float conversion finite.
    if (!(std::fabs(value) <= 3.4e38)) outOfRange(where, row, value);
    *reinterpret_cast<float*>(at) = static_cast<float>(value);
  }
}

void SsettingsCheck(const SsettingTable* table, const void* record, const char* where) {
  for (int i = 0; i < table->n; i++) {
    const double v = SsettingGet(&table->rows[i], record);
    if (!inRange(&table->rows[i], v)) outOfRange(where, &table->rows[i], v);
  }
}

void SsettingsRead(const SsettingTable* table, const char* name, void* record) {
  FILE* f = Sfopen(name, "r");
  int lineNo = 0;
  // Blank and '#' lines are counted too, so lineNo is the file's own line number in messages.
  while (char* line = Sreadln(f)) {
    lineNo++;
    int n = 0;
    char** words = Sstr2words(line, &n);
    const std::string where = std::string(name) + ":" + std::to_string(lineNo) + ": ";
    if (n == 0 || words[0][0] == '#') {
      Sfree(words);
      Sfree(line);
      continue;
    }
    double v = 0;
    // The line is copied into a string before it is freed, so the message can still show it.
    if (n != 2 || !parseValue(words[1], &v)) {
      const std::string text = line;
      Sfree(words);
      Sfree(line);
      Spanic("%sexpected \"NAME VALUE\" with a decimal number, got: %s\n", where.c_str(),
             text.c_str());
    }
    const std::string key = words[0];
    Sfree(words);
    Sfree(line);
    const Ssetting* row = SsettingFind(table, key.c_str());
    if (!row) unknown(table, where, key.c_str());
    SsettingSet(row, record, v, where.c_str());
    // The check is made on the stored value, so a float is judged after rounding to float, but the
    // message shows the value as written.
    if (!inRange(row, SsettingGet(row, record))) outOfRange(where, row, v);
  }
  Sfclose(f);
}

void SsettingsApply(const SsettingTable* table, void* record, const char* const* names,
                    const double* values, int n, const char* where) {
  for (int i = 0; i < n; i++) {
    const Ssetting* row = SsettingFind(table, names[i]);
    if (!row) unknown(table, where, names[i]);
    SsettingSet(row, record, values[i], where);
  }
  // The check runs only after every value is set and walks the whole table, so it names the first
  // bad row in table order, even one not given in `names`.
  SsettingsCheck(table, record, where);
}

void SsettingsWrite(const SsettingTable* table, const void* record, FILE* f, const char* comment) {
  if (comment) {
    // Each line of the comment as a '#' line.
    for (const char* p = comment; *p;) {
      const char* end = strchr(p, '\n');
      const int len = end ? static_cast<int>(end - p) : static_cast<int>(strlen(p));
      // An empty comment line becomes a bare "#": "a\n\nb" gives "# a", "#", "# b", and a final
      // "\n" adds no line.
      Sfprintf(f, "#%s%.*s\n", len ? " " : "", len, p);
      p += len + (end ? 1 : 0);
    }
  }
  for (int i = 0; i < table->n; i++) {
    const Ssetting* row = &table->rows[i];
    const double v = SsettingGet(row, record);
    char text[64];
    if (row->type == SSETTING_INT) {
      snprintf(text, sizeof text, "%d", static_cast<int>(v));
    } else {
      // The fewest significant digits that read back as the same float,
      // without an exponent where a person would write none (16000, not
      // 1.6e+04).
      const float x = static_cast<float>(v);
      for (int digits = 1; digits <= 9; digits++) {
        // Nine significant digits always read back as the same float, so the loop ends with a
        // match.
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtof(text, nullptr) == x) break;
      }
      // For example, 16000 first matches as "1.6e+04" at two digits, and here "%.0f" turns it into
      // "16000".
      if (strchr(text, 'e') && std::fabs(v) >= 1e-4 && std::fabs(v) < 1e15) {
        for (int decimals = 0; decimals <= 20; decimals++) {
          snprintf(text, sizeof text, "%.*f", decimals, v);
          if (strtof(text, nullptr) == x) break;
        }
      }
    }
    Sfprintf(f, "%s %s\n", row->name, text);
  }
}

char* SsettingNames(const SsettingTable* table) {
  std::string names;
  for (int i = 0; i < table->n; i++) names += std::string(i ? ", " : "") + table->rows[i].name;
  return Sstrdup(names.c_str());
}

SargOption* SsettingArgs(const SsettingTable* table, void* record) {
  // The rows first, then each row's flag and help text.
  size_t bytes = sizeof(SargOption) * static_cast<size_t>(table->n);
  for (int i = 0; i < table->n; i++)
    bytes += strlen(table->rows[i].name) + 2 + strlen(table->rows[i].help) +
             strlen(table->rows[i].range) + 4;
  SargOption* rows = static_cast<SargOption*>(Smalloc(static_cast<int>(bytes)));
  char* text = reinterpret_cast<char*>(rows + table->n);
  for (int i = 0; i < table->n; i++) {
    const Ssetting* row = &table->rows[i];
    rows[i].flag = text;
    // sprintf returns the length without the NUL, so the +1 steps past the terminator.
    text += sprintf(text, "-%s", row->name) + 1;
    rows[i].help = text;
    text += sprintf(text, "%s (%s)", row->help, row->range) + 1;
    rows[i].format = row->type == SSETTING_INT ? "%d" : "%f";
    // The parser writes straight into the record through this address, so the record must outlive
    // the rows.
    rows[i].address = static_cast<char*>(record) + row->offset;
  }
  return rows;
}
