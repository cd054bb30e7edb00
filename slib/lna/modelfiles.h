// The phone model's text files: phone priors, per-frame label files and the
// corpus's utterance table (utts.tsv). One reader and one writer of each,
// on open streams, so that the trainer, the decoder, the corpus maker, the
// tests and the fuzz targets read them by the same rules. The phone set
// itself is read by SfreadPhi (phone.h).
//
// One rule for the lines of all three: a line that is empty, holds only
// blanks (spaces, tabs, a carriage return), or whose first character is '#'
// is skipped wherever it stands; every other line is a data line. Fields are
// separated by blanks (priors, labels) or by single tabs (utts.tsv). Line
// numbers in messages count every line of the file, skipped ones included.
//
// Priors file: one data line "phone prior" per phone of the phone set, in
// the set's order; 0 < prior <= 1.
//
// Label file: data lines "start end phone": frames start .. end-1 hold phone;
// the first segment starts at frame 0, each next one where the one before
// ended, end > start, and no segment ends past frame 2^24 (46 hours at 10 ms).
//
// Utterance table: a header data line whose first five fields are
// "id set voice sentence frames" (more may follow), then one data line per
// utterance "id set voice sentence frames text [more...]", tab-separated: id
// is not empty and holds no '/' (it names the files raw/ID.raw, lab/ID.lab),
// frames is 1 .. 2^24, text is the sixth field (it may be missing: ""); the
// fields after it are kept as they stand, so that a tool that rewrites the
// table keeps what it does not know.
//
// Phone map (the corpus maker's): data lines "synth name phone [phone]",
// fields separated by blanks, mapping a synthesiser's phone name to one or
// two phones of a phone set; "=" alone in place of the phones maps the name
// to no phone of its own (its time goes to the phone before). A '#' inside
// a line is part of a name. A synth and name pair stands once.
//
// Ownership: every array or block returned is one allocation freed with one
// Sfree (a table of utterances: the records first, then their strings).
//
// Failures end the process with one line naming the file (the `name` given,
// which is only used in messages) and, for a data line, its number:
//   "%s:%d: expected \"phone prior\" with 0 < prior <= 1, got: %s\n"
//   "%s:%d: phone \"%s\" where the phone set has \"%s\"\n" (or: no more phones)
//   "%s: %d priors for a phone set of %d phones\n"
//   "%s:%d: expected \"start end phone\", got: %s\n"
//   "%s:%d: unknown phone \"%s\"\n"
//   "%s:%d: segment %ld %ld does not continue at frame %d\n"
//   "%s: no header line \"id set voice sentence frames text\"\n"
//   "%s:%d: expected \"id set voice sentence frames text\" with frames >= 1, got: %s\n"
//   "%s:%d: expected \"synth name phone [phone]\"\n"
//   "%s:%d: \"%s\" is not one of the %d phones\n"
//   "%s:%d: %s %s is mapped twice\n"
// A writer given a value it cannot write (a field holding a tab or a newline,
// a phone index outside the set, a prior outside 0 .. 1) ends the process too.
#ifndef SLIB_LNA_MODELFILES_H
#define SLIB_LNA_MODELFILES_H
#include "slib/core/core.h"
#include "slib/lna/phone.h"

// The most frames a label file or an utterance may hold.
#define SMODEL_MAX_FRAMES (1 << 24)

// Whether a line is skipped by the rule above.
int SmodelLineSkipped(const char* line);

// Opens a model file for reading with Sfopen (".gz" names decompressed),
// refusing at once what cannot be read: a name that cannot be read is a
// system error "cannot read <what> <name>", a folder a panic "cannot read
// <what> <name>: it is a folder". (Sfopen alone would retry a missing file
// for a few seconds, and a folder reads as empty.) Closed with Sfclose.
FILE* SopenModelFile(const char* name, const char* what);

// Reads a priors file for the nphones phones of `phones`; returns nphones
// priors (Sdouble1d) in the set's order.
double* SfreadPriors(FILE* stream, const char* name, const PhiRecord* phones, int nphones);
// SfreadPriors of the file `name`, opened with SopenModelFile.
double* SreadPriors(const char* name, const PhiRecord* phones, int nphones);
// Writes a comment line, then "phone prior" lines (prior as %.6e).
void SfwritePriors(FILE* stream, const PhiRecord* phones, int nphones, const double* priors);

// Reads a label file; returns one phone index (0 .. nphones-1) per frame
// (Sint1d) and the number of frames in *nframes.
int* SfreadFrameLabels(FILE* stream, const char* name, const PhiRecord* phones, int nphones,
                       int* nframes);
// Writes the labels of nframes frames as "start end phone" lines, one per run
// of equal indices.
void SfwriteFrameLabels(FILE* stream, const int* labels, int nframes, const PhiRecord* phones,
                        int nphones);
// SfwriteFrameLabels to the file `name`, written under a temporary name and
// renamed when complete (Sfopen's "w").
void SwriteFrameLabels(const char* name, const int* labels, int nframes, const PhiRecord* phones,
                       int nphones);

struct UttRecord {
  char* id;
  char* set;  // train, valid, test-seen, test-heldout, ...
  char* voice;
  char* sentence;
  int32_t frames;
  char* text;   // "" when the line has no sixth field
  char* extra;  // the fields after text, tab-separated as read; "" (or null) when none
};

// Reads an utterance table; returns *nOut records in file order. With a
// `headerExtra`, *headerExtra gets the header's names after "frames text"
// as they stand, tab-separated ("" when none), one more block to Sfree.
UttRecord* SfreadUtts(FILE* stream, const char* name, int* nOut);
UttRecord* SfreadUttTable(FILE* stream, const char* name, int* nOut, char** headerExtra);
// Writes the header line (with the names of `headerExtra` after "text" when
// it is neither null nor "") and one line per record, its extra fields last.
void SfwriteUtts(FILE* stream, const UttRecord* utts, int n);
void SfwriteUttTable(FILE* stream, const UttRecord* utts, int n, const char* headerExtra);

// One line of a phone map.
struct SphoneMapEntry {
  char* synth;  // points into the same block as the entries
  char* name;
  int32_t nphones;   // 1 or 2; 0 for "="
  int32_t phone[2];  // indices into the phone set
};

// Reads a phone map for the nphones phones of `phones`; returns *nOut
// entries in file order.
SphoneMapEntry* SfreadPhoneMap(FILE* stream, const char* name, const PhiRecord* phones, int nphones,
                               int* nOut);

#endif
