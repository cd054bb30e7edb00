// wavstream: joins sample files into one utterance sample stream.
//
//   wavstream a.raw b.raw.gz | featplp -online | featnorm | ...
//
// Each file's 16-bit samples are written to standard output high byte first,
// followed by the end-of-utterance mark -32768 (bytes 0x80 0x00). A sample of
// value -32768 inside a file is written as -32767 so that it cannot be taken
// for a mark. Files are read 256 samples at a time; a trailing odd byte is
// dropped.
#include <cstdint>
#include <cstdio>

#include "slib/slib.h"

namespace {

constexpr int kBlockSamples = 256;
constexpr int16_t kEndOfUtterance = -32768;

// Copies one sample file to `out` as samples in the stream's order. A read
// that fails (a directory, a device error) ends the process rather than
// passing for the end of the file.
void copyFile(const char* name, FILE* in, FILE* out, bool natural) {
  int16_t block[kBlockSamples];
  for (;;) {
    int n = static_cast<int>(fread(block, sizeof(int16_t), kBlockSamples, in));
    if (ferror(in)) Sperror("fread(\"%s\")", name);
    if (n == 0) break;
    if (!natural && SbyteOrderLH()) Sswab(block, block, 2 * n);
    for (int k = 0; k < n; k++)
      if (block[k] == kEndOfUtterance) block[k] = kEndOfUtterance + 1;
    SfwriteHL(block, sizeof(int16_t), n, out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int natural = 0;
  int headersize = 0;
  int firstArg = 0;
  char* dump = nullptr;
  SgetArgs(argc, argv, &firstArg, &dump,
           "-h", "-help", nullptr,
           "-info", nullptr,
           "-version", "1.0",
           "-natural", nullptr, &natural, "input files are in natural byte order (not big endian)",
           "-headersize", "%d", &headersize, "length of header in bytes",
           nullptr,
           nullptr);

  for (int k = firstArg; k < argc; k++) {
    FILE* in = Sfopen(argv[k], "rb");
    Sfskip(in, headersize);
    copyFile(argv[k], in, stdout, natural != 0);
    Sfclose(in);
    int16_t mark = kEndOfUtterance;
    SfwriteHL(&mark, sizeof mark, 1, stdout);
  }
  Sfree(dump);
  if (fflush(stdout) != 0) Sperror("fflush(stdout)");
  return 0;
}
