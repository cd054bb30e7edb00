// featplp: perceptual linear prediction (PLP) features from 16-bit samples.
//
// Reads a headerless file of 16-bit mono samples (high byte first), a WAVE
// file (known by its header) or another audio file that libsndfile decodes
// (FLAC, Ogg Vorbis, MP3, ...; converted to 16-bit mono at -samFreq with a
// note), or with -online an utterance sample stream in which -32768 ends
// each utterance, and writes one record per frame step:
//
//   index word (32-bit, HL): 0, or 0x80000000 on the last frame of an utterance
//   nplp floats (HL): log energy, then cepstral coefficients c1 .. c(nplp-1)
//
// Output runs one frame behind the analysis so that the last frame of an
// utterance can carry the mark, and is flushed after every utterance, so
// that in a live chain each utterance reaches the next program as soon as
// its end mark has been read:
//
//   wavstream a.raw b.raw | featplp -online | featnorm | netrun weights - -
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "featplp/plp.h"
#include "slib/slib.h"

int main(int argc, char** argv) {
  FILE* input = stdin;
  FILE* output = stdout;
  char* inputName = nullptr;
  int online = 0, swapBytes = 0, header = 0;
  PlpConfig cfg;

  // The output is created only once the options and the input have passed
  // every check below, so that a bad run leaves an existing file as it was.
  SargsDeferOutputs();
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "0.8", "-online", nullptr, &online, "interpret sample 0x8000 as end-of-utterance",
           "-swapBytes", nullptr, &swapBytes, "swap byte order of sample file (default is HL)",
           "-header", "%d", &header, "number of bytes to discard in header", "-frame", "%d",
           &cfg.frame, "length of frame in samples", "-window", "%d", &cfg.window,
           "length of window in samples", "-samFreq", "%.1f", &cfg.samFreq,
           "sampling frequency in Hz", "-hiPassFreq", "%.1f", &cfg.hiPassFreq,
           "3dB point in Hz for DC removal high pass filter", "-maxFreq", "%.1f", &cfg.maxFreq,
           "Maximum frequency analysed", "-freqWarp", "%.1f", &cfg.freqWarp,
           "warp the non-linear frequency scale", "-nplp", "%d", &cfg.nplp,
           "number of PLP coefficients (inc. log energy)", nullptr, "wav-file", "rb", &input,
           &inputName, "waveform file (16 bit, mono)", "plp-file", "wb", &output, nullptr,
           "file of PLP coeficients", nullptr);
  // A larger buffer than stdio's 4 KB takes more of a pipe per read (a read
  // still returns what the pipe holds, so a live stream waits no longer),
  // and lets the sample-file check below see more of a piped file.
  setvbuf(input, nullptr, _IOFBF, 1 << 16);

  plpCheckConfig(cfg, cfg.hiPassFreq);
  if (header < 0) Spanic("header length must not be negative: %d\n", header);

  PlpAnalysis plp;
  plpInit(&plp, cfg);
  plpCheckWarp(&plp);

  // The input: a directory opens like a file but has no samples.
  const char* name = inputName && std::strcmp(inputName, "-") != 0 ? inputName : "standard input";
  struct stat info;
  if (fstat(fileno(input), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    Sperror("fread(\"%s\")", name);
  }
  // The sample source: a WAVE file of 16-bit PCM mono at -samFreq by its
  // header (exactly the samples of its data chunk, low byte first), other
  // audio files decoded and converted to -samFreq (with a note), and
  // otherwise headerless samples after -header bytes. An utterance stream
  // (-online) has no header, and with -header the file is raw as before.
  // The file itself stays open: at exit the library waits for the gzip of a
  // ".gz" input.
  SaudioOptions source;
  source.samFreq = cfg.samFreq;
  // -swapBytes reads low byte first: the swap is relative to the default HL
  // order, whatever the host's own order is.
  source.lowByteFirst = swapBytes;
  source.headerBytes = header;
  source.online = online;
  source.hint = swapBytes ? "leave out -swapBytes if the file is high byte first"
                          : "give -swapBytes if the file is low byte first";
  Saudio* audio = SaudioOpen(input, inputName, &source);
  input = audio->samples;
  int fileInfo = audio->fileInfo;
  plpCheckRead(input, name);
  if (online) fileInfo |= SFTYPE_ONLINE;

  SargsOpenOutputs();
  SrefuseOutputIsInput(inputName, output);
  // Binary frames on a screen are of no use: refused before any is written.
  if (output == stdout) SrefuseTerminal(stdout, "PLP feature frames");
  plpRunStream(&plp, input, fileInfo, cfg.hiPassFreq, output, name);
  // The file itself is left open: at exit the library waits for the gzip of
  // a ".gz" input and reports, by name, one that was damaged or cut short.
  SaudioClose(audio);
  Sfclose(output);
  plpFree(&plp);
  return 0;
}
