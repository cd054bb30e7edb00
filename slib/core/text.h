// Text lines, word lists and tables of the S library.
//
// The small text files of the system (phone lists, phone sets, context lists,
// label files, tables of numbers) are read a line at a time and turned into
// lists held in one allocated block each.
//
// Comment rule shared by every text file of the system: a line whose first
// character is '#' and whose second is the end of the line, another '#', a
// blank, a tab or a newline. "#a" is data; "#", "##x", "# x", "#\tx" are
// comments.
//
// Words are maximal runs of characters other than blank, tab and newline.
//
// Line readers. `Sreadln` and `SreadString` each keep one growing work buffer
// (512 bytes at first, doubled whenever it fills) from call to call; it is
// released when they return null (end of file). What they return is always a
// fresh Smalloc copy that the caller frees with Sfree. End of file is never an
// error for them: it is the null result.
//
// Block layouts (each one allocation, freed with one Sfree):
//   list block (SfreadList, SreadList): n+1 string pointers, the last null,
//     then the n strings in file order.
//   word block (Sstr2words): n string pointers (no null behind), then the
//     words.
//   list-of-word-lists (SfreadListList): n line pointers; then per line its
//     word pointers and a null; then the line texts split in place. Line i is
//     a null-terminated run of word pointers (a line without words points at
//     a lone null).
//   string table (SfscanTable): rows row pointers, rows*cols cell pointers in
//     row order, then the cell texts; cols is the largest word count of any
//     line and cells a shorter line leaves unfilled are null.
//   float table (SfscanFloat2d): an Sfloat2d array rows x cols.
//
// Failures end the process (Spanic / Sperror) with the messages below.
#ifndef SLIB_CORE_TEXT_H
#define SLIB_CORE_TEXT_H
#include "slib/core/core.h"

// 1 when `line` is a comment line by the rule above; 0 for data and for null.
int SisComment(const char* line);

// The next line without its newline. A zero byte also ends the line (the
// rest of the physical line comes with the next call). A last line without a
// newline is returned; null only when end of file comes before any byte.
// Failures: "Sreadln: realloc(0x%p, %d): " and "Sreadln: strdup(0x%p): "
// (system errors).
char* Sreadln(FILE* stream);
// The next zero-terminated string (bytes up to and including a zero byte, or
// to end of file); newlines are ordinary. Null only at end of file before any
// byte. Failures as Sreadln with "SreadString: ..." messages.
char* SreadString(FILE* stream);
// The next line that is not a comment line; empty lines are returned.
char* SreadlnData(FILE* stream);
// The next line that is not empty and whose first character is not in
// `chars` (null: no characters); skipped lines are freed.
char* SreadlnSkip(FILE* stream, const char* chars);

// Every non-comment line to end of file (empty lines as empty entries) as a
// list block; the count goes to *countOut when countOut is not null.
char** SfreadList(FILE* stream, int* countOut);
// SfreadList on the file `name`, opened with Sfopen(name, "r") and closed.
char** SreadList(const char* name, int* countOut);
// The lines as SfreadList reads them, split into words, as a
// list-of-word-lists block; *countOut (required) receives the line count.
char*** SfreadListList(FILE* stream, int* countOut);

// Number of words in `text`.
int ScountWords(const char* text);
// A word block holding a copy of every word of `text`; *countOut receives the
// number of words (0 for a text without words: a block with no entries).
char** Sstr2words(const char* text, int* countOut);
// All arguments up to the terminating null joined into one Smalloc string.
// A length mismatch panics with "SstrAdd: sanity error at line 0\n".
char* SstrAdd(const char* s1, ...) __attribute__((sentinel));

// Index of the first of the n strings in `list` equal to `name`. SlistIndex
// panics with "SlistIndex: Can't find entry for %s\n" when there is none;
// SlistLookup returns -1.
int SlistIndex(const char* name, const char* const* list, int n);
int SlistLookup(const char* name, const char* const* list, int n);

// Reads lines to end of file, skipping empty lines and lines starting with
// '#', splits them into words at blanks and tabs and returns a string table.
char*** SfscanTable(FILE* stream, int* rowsOut, int* colsOut);
// Writes a string table: per row the cells up to the last non-null one,
// tab-separated, ended by a newline (a null cell before it is written empty;
// a row without cells is an empty line); then one more newline.
void SfprintTable(char*** table, int rows, int cols, FILE* stream);
// Writes rows of words on standard output. Row r is an array of strings
// ended by an empty string, holding at least one word. The words are joined
// by separator characters: gap k of a row (counted from 0) uses character
// k of `separators`, or its last character once the string is used up;
// null `separators` means " ". Each row ends with a newline.
void SwriteTable(char*** table, int rows, const char* separators);

// Reads a table of numbers: comment lines are skipped; the first data line
// fixes the column count; the table ends at end of file or at the first empty
// line. Panics: "SreadFloat2d: no data lines in input\n",
// "SreadFloat2d: line with different number of elements to previous: %s\n",
// and "SreadFloat2d: not a number: %s\n" for a word that does not convert
// whole. Returns an Sfloat2d array rows x cols.
float** SfscanFloat2d(FILE* stream, int* rowsOut, int* colsOut);

#endif
