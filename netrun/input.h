// netrun's feature input.
//
// Byte-coded frames (default): SbyteFrameBytes(n) bytes, the flag byte, one
// code per feature, zero padding, read by the library's frame reader
// (SbyteOpenReader); feature i is entry code[i + 1] of the normal quantile
// table (SmkIerfTab). An input that ends inside a frame ends the process with
// a message naming the frame: its posteriors cannot be computed, and a
// cut-short input or a frame size that does not match the network's inputs
// is an error the user must see. The first frame whose
// flag byte is neither 0 nor SBYTE_END_OF_UTTERANCE draws one warning on
// standard error (the frames are read as they are): text, PLP frames that
// did not pass through featnorm and other streams that are not byte-coded
// features show such flags within their first frames.
// -fpIn: a 32-bit flag word (its low 8 bits are the flag) and n floats, both
// in the host's byte order (featnorm -fpout); a frame cut short ends the
// process in the same way.
// A directory, a read error and a failed gzip end the process with a message
// naming the input.
#ifndef NETRUN_INPUT_H
#define NETRUN_INPUT_H

#include <cstdio>

#include "netrun/options.h"
#include "slib/lna/lna.h"

// One input frame: its flag byte and n feature values.
struct Frame {
  int flag;
  float* value;
};

struct DataStorage {
  int n;  // features per frame
  int fpIn;
  float* table;        // 256-entry normal quantile table
  SlnaReader* reader;  // byte-coded frames; null with fpIn
  int frameBytes;      // SbyteFrameBytes(n)
  FILE* stream;
  const char* name;  // for messages ("-" is standard input)
  long frames;       // frames read so far (fpIn)
  bool warned;       // the flag warning has been given
};

// Opens featureFile ("-": standard input) for frames of n features.
DataStorage* InitDataStorage(const RunOptions& options, int n);
// Closes the input; a gzip that failed ends the process.
void closeDataStorage(DataStorage* data);
Frame* InitFrameStorage(int n);
void freeFrameStorage(Frame* frame);

// Reads the next frame; false at the end of the input.
bool ReadFrame(Frame* frame, DataStorage* data);
// True when the next frame is already in the input stream's buffer, so that
// reading it cannot wait for the program before netrun in a pipe. Where the
// C library's buffer cannot be seen this is always false.
bool FrameWaiting(const DataStorage* data);

#endif
