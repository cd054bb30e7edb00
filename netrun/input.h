// netrun's feature input.
//
// Byte-coded frames (default): frameBytes = 4 * ceil((n + 1) / 4) bytes, the
// flag byte, one code per feature, zero padding; feature i is entry
// code[i + 1] of the normal quantile table (SmkIerfTab). A trailing partial
// frame is dropped.
// -fpIn: a 32-bit flag word (its low 8 bits are the flag) and n floats, both
// in the host's byte order (featnorm -fpout); a frame cut short after its
// flag word ends the process.
// A directory, a read error and a failed gzip end the process with a message
// naming the input.
#ifndef NETRUN_INPUT_H
#define NETRUN_INPUT_H

#include <cstdio>

#include "netrun/options.h"

// One input frame: its flag byte and n feature values.
struct Frame {
  int flag;
  float* value;
};

struct DataStorage {
  int n;  // features per frame
  int fpIn;
  float* table;          // 256-entry normal quantile table
  unsigned char* bytes;  // one byte-coded frame
  int frameBytes;        // 4 * ceil((n + 1) / 4)
  FILE* stream;
  const char* name;  // for messages ("-" is standard input)
};

// Opens featureFile ("-": standard input) for frames of n features.
DataStorage* InitDataStorage(const RunOptions& options, int n);
// Closes the input; a gzip that failed ends the process.
void closeDataStorage(DataStorage* data);
Frame* InitFrameStorage(int n);
void freeFrameStorage(Frame* frame);

// Reads the next frame; false at the end of the input.
bool ReadFrame(Frame* frame, DataStorage* data);

#endif
