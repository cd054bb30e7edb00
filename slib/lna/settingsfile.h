// Settings records described by a table: one row per setting names it, says
// where its field lies in the record, its type, its range and its help line.
// The same table drives everything a program does with the record:
//
//   - the command line: the option "-NAME" (SsettingArgs makes SgetArgsRows
//     rows whose help ends with the range);
//   - a settings file of "NAME VALUE" lines (SsettingsRead, SsettingsWrite);
//   - values given by name from elsewhere (a Python keyword argument:
//     SsettingsApply);
//   - the range check and its message (SsettingsCheck).
//
// A record is a plain struct whose fields are int or float; its defaults are
// the struct's member initialisers. A program declares, beside the struct:
//
//   static const Ssetting kRows[] = {
//     {"mindur", SSETTING_INT, offsetof(Rec, minFrames), 1, 100, 0, "1 to 100", "help"},
//     ...};
//   const SsettingTable kRecTable = {kRows, sizeof kRows / sizeof kRows[0]};
//
// Adding a setting is a field with its default and one row. The phone
// decoder's record (lnadecode/settings.h) and a model's network-run record
// (modelfolder.h) are built this way; a word decoder's record would be too.
//
// File format: one "NAME VALUE" line per setting, in any order, any subset;
// empty lines and lines starting with '#' are skipped; VALUE a plain finite
// decimal number (no blanks inside, no hex), integral for an int setting.
// Failures end the process (Spanic) naming the file and line:
//   "FILE:LINE: expected \"NAME VALUE\" with a decimal number, got: TEXT"
//   "FILE:LINE: unknown setting \"NAME\" (known: a, b, ...)"
//   "FILE:LINE: -NAME VALUE: expected RANGE"
#ifndef SLIB_LNA_SETTINGSFILE_H
#define SLIB_LNA_SETTINGSFILE_H

#include <cstddef>
#include <cstdio>

#include "slib/core/args.h"

typedef enum { SSETTING_INT, SSETTING_FLOAT } SsettingType;

typedef struct {
  const char* name;  // option without its dash, file NAME, keyword argument
  SsettingType type;
  size_t offset;      // of the int or float field in the record (offsetof)
  double min, max;    // accepted values: min <= v <= max
  int minExcluded;    // 1: v > min instead of v >= min
  const char* range;  // the range in words, for messages and help ("1 to 100")
  const char* help;   // one line for -help (the range is added)
} Ssetting;

typedef struct {
  const Ssetting* rows;
  int n;
} SsettingTable;

// The row named `name` (no dash), or null.
const Ssetting* SsettingFind(const SsettingTable* table, const char* name);

// The field of `row` in `record`, as a double.
double SsettingGet(const Ssetting* row, const void* record);

// Sets the field of `row` to `value`; `where` prefixes the message when an
// int setting is given a value that is not a whole number ("-NAME V:
// expected RANGE"). The range itself is checked by SsettingsCheck.
void SsettingSet(const Ssetting* row, void* record, double value, const char* where);

// Ends the process naming the first setting out of its range:
// "<where>-NAME VALUE: expected RANGE".
void SsettingsCheck(const SsettingTable* table, const void* record, const char* where);

// Applies the lines of the settings file `name` to `record` (the settings it
// does not name keep their values) and checks each value as it is read.
void SsettingsRead(const SsettingTable* table, const char* name, void* record);

// Sets the settings named in `names` to `values` (n of each), then checks
// the record. An unknown name ends the process ("<where>unknown setting
// \"NAME\" (known: ...)").
void SsettingsApply(const SsettingTable* table, void* record, const char* const* names,
                    const double* values, int n, const char* where);

// Writes every setting of `record` as a "NAME VALUE" line after `comment`
// (its lines written as '#' lines; null: none). Floats are written with the
// fewest digits that read back as the same float.
void SsettingsWrite(const SsettingTable* table, const void* record, FILE* f, const char* comment);

// The known names, ", "-separated, for messages (one Sfree).
char* SsettingNames(const SsettingTable* table);

// Command-line rows for SgetArgsRows: "-NAME" with the field's address in
// `record` ("%d" or "%f") and the help line followed by the range, table->n
// rows. One allocation (rows and their strings): one Sfree.
SargOption* SsettingArgs(const SsettingTable* table, void* record);

#endif
