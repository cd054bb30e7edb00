/*
 * Reads the first utterance of an LNA file into rows the caller supplies, one frame per row,
 * stopping at the end-of-utterance flag or end of file, and maps a byte code to the probability it
 * stands for.
 */
#include "lnascope/lnaread.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "slib/core/core.h"
#include "slib/lna/lna.h"

int readLnaUtterance(const char* name, int nphone, unsigned char** frames, int maxFrames,
                     int verbose) {
  FILE* stream = Sfopen(name, "r");
  SlnaReader* reader = SlnaOpenReader(stream, name, nphone, 0, nullptr);
  int count = 0;
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    const int got = SlnaReadFrame(reader, &codes, &last);
    // A file too short for one frame holds no utterance; a frame cut short
    // after the first one is a fault.
    if (got < 0 && count > 0) SlnaFail(reader);
    if (got <= 0) {
      if (got == 0 && count > 0 && verbose) {
        fprintf(stderr, "Warning: end-of-utterance flag not observed: ");
        perror(name);
      }
      break;
    }
    memcpy(frames[count], codes, static_cast<size_t>(nphone));
    count += 1;
    // The row just filled is count - 1. For maxFrames 5000, the 5000th frame fills row 4999 and
    // then ends the process.
    if (count > maxFrames - 1) Spanic("Error: sentence too long.\n");
    if (last) break;
  }
  SlnaCloseReader(reader);
  Sfclose(stream);
  return count;
}

// The log value is exponentiated in double precision and only then narrowed to float.
float lnaCodeProbability(int code) { return static_cast<float>(std::exp(SlnaCodeToLog(code))); }
