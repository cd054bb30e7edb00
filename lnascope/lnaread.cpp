#include "lnascope/lnaread.h"

#include <array>
#include <cstdio>

#include "slib/core/core.h"

int readLnaUtterance(const char* name, int nphone, unsigned char** frames, int maxFrames,
                     int verbose) {
  FILE* stream = Sfopen(name, "r");
  int count = 0;

  // A file of at most nphone bytes holds no frame: the first frame is read
  // with a plain fread so that such a file is not an error.
  std::array<unsigned char, 1> flagByte{};
  size_t got = fread(flagByte.data(), 1, 1, stream);
  if (got == 1) got += fread(frames[0], 1, nphone, stream);
  if (got < static_cast<size_t>(nphone) + 1) {
    Sfclose(stream);
    return 0;
  }
  int flag = flagByte[0];
  count = 1;

  while (!(flag & 0x80)) {
    flag = getc(stream);
    if (flag == EOF) {
      if (verbose) {
        fprintf(stderr, "Warning: end-of-utterance flag not observed: ");
        perror(name);
      }
      break;
    }
    Sfread(frames[count], 1, nphone, stream);
    count += 1;
    if (count > maxFrames - 1) Spanic("Error: sentence too long.\n");
  }
  Sfclose(stream);
  return count;
}
