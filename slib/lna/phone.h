// Phone sets, label files and pronunciation dictionaries.
//
// Phone-set file: the four bytes "PHI\n", then a data line with the phone
// count n, then n data lines "name field2 field3 field4 field5" (a name of at
// most 15 characters without white space, a float, an int, two floats).
// Comment lines (text.h's rule) may stand anywhere; lines after the n-th
// phone are ignored. Phone i of the file is channel i of a phone-probability
// frame.
//
// Label file: data lines "start end name" up to end of file or the first
// empty line.
//
// Dictionary file: one pronunciation per line, "headword[(weight)] phone...",
// sorted by headword in strcmp order; the lines of one word stand together.
// Only the first line may be preceded by comment lines. A headword carries a
// weight suffix when it ends in ")" and, behind the "(" (not at position 0),
// holds only digits and dots: "w(0.5)" -> "(0.5)", "w()" -> "()", "(5)" and
// "w(x5)" have none. Headwords are compared with the suffix removed. A suffix
// without a number ("()", "(.)") is removed and the weight is 1.0.
//
// Ownership: SreadPhi's array (Sarray1d) and a label list (one block: the
// records, then the names) are freed with one Sfree. The hashed dictionary
// from ShdctRead is a Smalloc'd StrhashTable whose keys are the caller's word
// strings (not copied) and whose values are DctEntry pointers; ShdctFree
// releases the entries and the slot array, then the caller Sfrees the record.
//
// Failures end the process (Spanic):
//   "SreadPhi: No magic number: File starts with %s (%s is not a phone set
//    (PHI) file[: hint])\n"  (the first four bytes, unprintable ones as '?';
//                               the file name; SreadPhoneSet's hint)
//   "%s: the phone set is empty\n"                              (SreadPhoneSet)
//   "SfwritePhi: phone %d: a phone name is 1 to 15 characters, not starting
//    with '#', without blanks or control characters: \"%s\"\n"
//   "SreadPhi: %s: no phone count line\n"                      (file name)
//   "SreadPhi: %s: bad phone count: %s\n"                      (file, line)
//   "SreadPhi: %s: file ends after %d of %d phones\n"
//   "SreadPhi: %s: cannot read phone line: %s\n"               (file, line)
//   "SreadPhi: %s: phone name longer than 15 characters: %s\n" (file, name)
//   "SphiIndex: Illegal phone: %s\n"    (also for dictionary phones)
//   "SfscanLabel: parse error at: %s\n"
//   "SreadDct: no entries!\n", "SreadDct: WRITE ME!\n" (no word list)
//   "Duplicated entry in word list at lines %d/%d: %s\n"
//   "Word list is not sorted at lines %d/%d:  \"%s\" > \"%s\"\n"
//   "word not found in dictionary: %s\n"
//   "SparseDctln: phone index %d does not fit a 16-bit phone number\n"
// and through the file and allocation failures of core.h.
#ifndef SLIB_LNA_PHONE_H
#define SLIB_LNA_PHONE_H
#include "slib/core/core.h"
#include "slib/lna/hash.h"

#define PHI_NAME_SIZE 16

struct PhiRecord {
  char name[PHI_NAME_SIZE];  // NUL-terminated, at most 15 characters
  float field2;
  int32_t field3;
  float field4;
  float field5;
};

struct LabelRecord {
  int32_t start;
  int32_t end;
  char* name;  // points into the same block as the records
};

struct DctPron {
  float prior;     // weight from the suffix, 1.0 without one
  int32_t nphone;  // number of phones
  short* phone;    // nphone phone indices (Sshort1d)
};

struct DctEntry {
  int32_t npron;  // at least 1
  DctPron* pron;  // npron pronunciations in file order (Sarray1d)
};

// Reads the phone-set file `name` (opened with Sfopen(name, "r")); returns a
// new array of *nOut records in file order. Memory follows the phone lines
// read, not the count line: a count of at most INT_MAX / 32 phones, each on
// its own line, is accepted.
PhiRecord* SreadPhi(const char* name, int* nOut);
// SreadPhi on an open stream, left open; `name` names it in messages.
PhiRecord* SfreadPhi(FILE* stream, const char* name, int* nOut);
// SreadPhi for a program's phone set: a file that cannot be read is a system
// error naming it and a folder is refused, at once (SopenModelFile); a file
// that is not a phone set is refused with `hint` (what the user may have
// mixed up; may be null) after the file's name; an empty set is refused.
PhiRecord* SreadPhoneSet(const char* name, const char* hint, int* nOut);
// Whether the `length` bytes at `name` make a phone name the readers take
// back: 1 to 15 bytes, none of them a blank, a control character or NUL,
// the first not '#' (which starts a comment line).
int SphiNameOk(const char* name, size_t length);
// Writes a phone-set file of n phones: "PHI", the count, then one line per
// phone with its name and four fields (floats with at least one decimal, so
// that SfreadPhi reads back the same records). A name that SphiNameOk
// refuses ends the process before anything is written.
void SfwritePhi(FILE* stream, const PhiRecord* phones, int n);
// Index of the first record named `phone`; none panics.
int SphiIndex(const char* phone, const PhiRecord* table, int n);

// Reads labels from an open stream; returns a label list of *nOut records
// (a valid block also when there are none).
LabelRecord* SfscanLabel(FILE* stream, int* nOut);
// SfscanLabel on the file `name`, opened with mode "r" and closed.
LabelRecord* SfscanLabelName(const char* name, int* nOut);

// Pointer to the "(" of the weight suffix of `word`, or null.
char* SwordPrior(const char* word);
// 1 for a null line; else strcmp of the line's headword (suffix removed)
// with `word`.
int Sdctcmp(const char* line, const char* word);
// Fills `pron` from one dictionary line: the weight and the phone indices of
// the phone names behind the headword.
void SparseDctln(const char* line, const PhiRecord* phones, int nphones, DctPron* pron);
// Reads the entries of the `nwords` words (sorted, no duplicates) from the
// dictionary file `name` in one merge pass into a new hashed dictionary.
StrhashTable* ShdctRead(const char* name, char** words, int nwords, const PhiRecord* phones,
                        int nphones);
// Writes every pronunciation, words in strcmp order, as "word(%4.2f) ph ph\n";
// returns `stream`.
FILE* ShdctPrint(const StrhashTable* dict, const PhiRecord* phones, int nphones, FILE* stream);
// Releases every entry and the slot array (not the record, not the words).
void ShdctFree(StrhashTable* dict);

#endif
