// wavstream: joins sample files into one utterance sample stream.
//
//   wavstream a.raw b.wav c.raw.gz | featplp -online | featnorm | ...
//
// Each file's 16-bit samples are written to standard output high byte first,
// followed by the end-of-utterance mark -32768 (bytes 0x80 0x00). A sample of
// value -32768 inside a file is written as -32767 so that it cannot be taken
// for a mark. Files are read 256 samples at a time; a trailing odd byte is
// dropped with a word on standard error.
//
// Headerless files hold samples high byte first (-natural: the host's order).
// A file that begins with "RIFF" (and no -headersize is given) is a WAVE
// file: one of 16-bit PCM mono at 16000 Hz, the rate of the live chain,
// gives exactly the samples of its data chunk, low byte first (a data size
// of 0, or one past the end of the file, is read to the end of the file
// with a warning). Other WAVE files, and other audio files that libsndfile
// decodes (FLAC, Ogg Vorbis, MP3, ...), are converted to 16-bit mono at
// 16000 Hz with a note on standard error; one that cannot be decoded is
// refused with the sox command that converts it. A WAVE file can still be
// read as raw samples with -headersize and -natural.
#include <cstdint>
#include <cstdio>

#include "featplp/plp_config.h"
#include "slib/dsp/wave.h"
#include "slib/slib.h"

namespace {

constexpr int kBlockSamples = 256;
constexpr int16_t kEndOfUtterance = -32768;
// The rate of the utterance sample stream that the chain reads by default.
constexpr float kStreamRate = PlpConfig().samFreq;

// Copies one sample file to `out` as samples in the stream's order; `swap` brings the file's
// samples into the host's order. A read that fails (a directory, a device error) ends the process
// rather than passing for the end of the file.
void copySamples(const char* name, FILE* in, FILE* out, bool swap) {
  int16_t block[kBlockSamples];
  unsigned char* bytes = reinterpret_cast<unsigned char*>(block);
  size_t have = 0;  // bytes in `block`: at most one left over between reads
  for (;;) {
    const size_t got = fread(bytes + have, 1, sizeof block - have, in);
    if (ferror(in)) Sperror("fread(\"%s\")", name);
    have += got;
    const int n = static_cast<int>(have / 2);
    if (n > 0) {
      if (swap) Sswab(block, block, 2 * n);
      for (int k = 0; k < n; k++)
        if (block[k] == kEndOfUtterance) block[k] = kEndOfUtterance + 1;
      SfwriteHL(block, sizeof(int16_t), n, out);
      if (have % 2 != 0) bytes[0] = bytes[2 * n];
      have %= 2;
    }
    if (got == 0) break;
  }
  if (have != 0) fprintf(stderr, "%s: %s: odd trailing byte dropped\n", ScommandName, name);
}

}  // namespace

int main(int argc, char** argv) {
  int natural = 0;
  int headersize = 0;
  int firstArg = 0;
  char* dump = nullptr;
  SgetArgs(argc, argv, &firstArg, &dump, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.0", "-natural", nullptr, &natural,
           "input files are in natural byte order (not big endian)", "-headersize", "%d",
           &headersize, "length of header in bytes", nullptr, nullptr);
  Sfree(dump);
  // The option scan stops at the first argument that is no option. When that
  // one looks like an option it is a mistyped one, not a file to read; a
  // file of such a name is reached as "./-name". Behind the first file every
  // argument is a file.
  if (firstArg < argc && argv[firstArg][0] == '-' && argv[firstArg][1] != '\0') {
    fprintf(stderr, "%s: unknown flag or too many file arguments at: %s\n", ScommandName,
            argv[firstArg]);
    fprintf(stderr, "%s: use \"-h\" for more information\n", ScommandName);
    return 1;
  }
  if (headersize < 0) Spanic("header size must not be negative: %d\n", headersize);
  if (firstArg < argc) SrefuseTerminal(stdout, "an utterance sample stream");

  for (int k = firstArg; k < argc; k++) {
    FILE* in = Sfopen(argv[k], "rb");
    // Larger reads than stdio's 4 KB; the sample-file check below sees what
    // the first read of a pipe brings.
    setvbuf(in, nullptr, _IOFBF, 1 << 16);
    SaudioOptions source;
    source.samFreq = kStreamRate;
    source.lowByteFirst = natural && SbyteOrderLH();
    source.headerBytes = headersize;
    source.hint = natural ? "leave out -natural if the file is high byte first"
                          : "give -natural if the file is in this machine's byte order";
    Saudio* audio = SaudioOpen(in, argv[k], &source);
    copySamples(argv[k], audio->samples, stdout,
                (audio->lowByteFirst != 0) != (SbyteOrderLH() != 0));
    SaudioClose(audio);
    Sfclose(in);
    int16_t mark = kEndOfUtterance;
    SfwriteHL(&mark, sizeof mark, 1, stdout);
  }
  // Standard output is flushed and closed with a check at exit.
  return 0;
}
