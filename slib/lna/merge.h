// Combining the phone posteriors of several networks run on the same
// features, and reversing the frames of each utterance.
//
// Merge: K networks' posteriors of one frame become one distribution, the
// normalised geometric mean of the K (the average of the log posteriors,
// renormalised to sum to one):
//
//   m[i] = (log_1[i] + ... + log_K[i]) / K
//   p[i] = exp(m[i]) / (exp(m[0]) + ... + exp(m[n-1]))
//
// The sums, the mean, the exponentials and the division are computed in
// double precision (the exponentials of m[i] - max m, so that none
// underflows), p[i] is then rounded to float. Posteriors given as LNA codes
// are decoded to their log posteriors by SlnaCodeToLog, the merged ones
// encoded with Slinear2lna, the encoder of every LNA writer.
//
// Reversal: a network trained on time-reversed utterances reads each
// utterance's frames last to first, and its outputs are put back in time
// order before they are merged with a forward network's. SframesReverse does
// both on byte frames (byte-coded features, LNA frames): the frames of each
// utterance in reverse order, every flag byte left where it stands, so that
// the end-of-utterance mark stays on the last frame of each utterance.
//
// Ownership: the frame functions allocate nothing; SlnaMergeOpen's merger
// owns its readers and buffers (SlnaMergeClose). No function ends the
// process except SlnaMergeOpen (bad arguments) and SlnaMergeFail.
#ifndef SLIB_LNA_MERGE_H
#define SLIB_LNA_MERGE_H

#include <cstdio>

#include "slib/lna/lna.h"

// The merged posteriors p[0..n-1] of K frames of n natural-log posteriors:
// logs[k] points at frame k's n values. k >= 1, n >= 1.
void SlnaMergeLogs(const float* const* logs, int k, int n, float* p);

// The same for K frames of n LNA codes (codes[k] at frame k's codes): the
// merged posteriors in p (n floats) and their codes in out (n bytes; out may
// be one of the inputs).
void SlnaMergeCodes(const unsigned char* const* codes, int k, int n, float* p, unsigned char* out);

// Reverses the frames of every utterance of `frames` (nFrames frames of
// frameBytes bytes, the flag byte first; an utterance ends at a frame whose
// flag has SLNA_END_OF_UTTERANCE, or at the end of the array): each frame's
// bytes after the flag move to the mirror position in its utterance, the
// flag bytes stay. Applied twice it gives back the array.
void SframesReverse(unsigned char* frames, long nFrames, int frameBytes);

// Merges K LNA streams frame by frame: frame t of the output is the merge
// of frame t of every input, with the first input's flag byte. The inputs
// must agree on where utterances end (the same frames carry the
// end-of-utterance mark) and have the same number of frames. Reads one frame
// of each input at a time; allocates nothing per frame.
typedef struct SlnaMerger {
  int k;                 // inputs
  int nphones;           // codes per frame
  SlnaReader** readers;  // one per input, checking sums when asked
  const unsigned char** codes;
  float* p;              // the merged posteriors of the last frame
  unsigned char* frame;  // the last merged frame: flag byte, nphones codes
  long frames;           // frames merged
  char error[768];       // the fault met, "" when none
} SlnaMerger;

// A merger of the k streams (k >= 1; the caller keeps and closes them),
// named by names[i] in messages ("-" and null: standard input), frames of
// nphones codes; checkSum as for SlnaOpenReader.
SlnaMerger* SlnaMergeOpen(FILE* const* streams, const char* const* names, int k, int nphones,
                          int checkSum, const char* phoneSetName);
void SlnaMergeClose(SlnaMerger* merger);
// The next merged frame at merger->frame (nphones + 1 bytes): 1; 0 when
// every input ends together; -1 on a fault, its message in `error`: an input
// that is cut short or fails its sum check (the reader's message), one that
// ends before the others
//   "NAME ends after F frames but OTHER goes on: the streams must have the
//    same frames"
// or marks that differ
//   "NAME: frame F ends an utterance but OTHER's frame F does not: ..."
// with F counted from 1.
int SlnaMergeNext(SlnaMerger* merger);
// Ends the process with the merger's fault.
[[noreturn]] void SlnaMergeFail(const SlnaMerger* merger);

#endif
