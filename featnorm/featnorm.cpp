// featnorm: normalise float feature frames and code each value as one byte.
//
// Reads feature frames (by default featplp's records: a 32-bit index word and
// ninp floats, high byte first) and writes each frame as a flag byte and one
// byte per channel, the byte of the value's normal cumulative probability
// after normalising the channel to zero mean and unit variance (norm.h).
//
// Statistics are taken per utterance: the frames are held until the frame
// marked last (or the end of the input) and normalised as a block. With
// -nobuffer the first block (up to the first end of utterance, at most 128
// frames) seeds the statistics; from then on they follow the stream with an
// exponential decay and every frame is written as soon as it is read.
// The output is unbuffered, so each frame (each block in buffered mode)
// reaches the next program at once:
//
//   featplp -online | featnorm | netrun weights - -
#include <cstdio>

#include "featnorm/norm.h"
#include "slib/lna/lna.h"
#include "slib/slib.h"

int main(int argc, char** argv) {
  FILE* in = stdin;
  FILE* out = stdout;
  int nopad = 0, nobuffer = 0, native = 0, index8 = 0, rasta_plp = 0, fpout = 0;
  const NormConfig defaults;
  int ninp = defaults.ninp;
  float decay = defaults.decay;
  const char* inName = "-";
  const char* outName = "-";

  // The output is opened only once the options are known good, so that a
  // mistyped command leaves an existing output as it was.
  SargsDeferOutputs();
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.5", "-nopad", nullptr, &nopad, "do not pad the output to the nearest word boundary",
           "-nobuffer", nullptr, &nobuffer, "do real time normalisation without buffering",
           "-native", nullptr, &native, "use native byte ordering (not big endian)", "-index8",
           nullptr, &index8, "expect rasta-like 8 bit index (default 32 bit)", "-rasta_plp",
           nullptr, &rasta_plp, "expect input in old rasta_plp format (forces -native)", "-ninp",
           "%d", &ninp, "number of input channels to normalise", "-decay", "%f", &decay,
           "decay constant for unbuffered operation", "-fpout", nullptr, &fpout,
           "floating point output (no padding)", nullptr, "flt", "rb", &in, &inName,
           "floating point input file", "out", "wb", &out, &outName, "byte coded output file",
           nullptr);
  if (ninp < 1 || ninp > kMaxChannels)
    Spanic("-ninp must be between 1 and %d: %d\n", kMaxChannels, ninp);
  if (!(decay >= 0.0f && decay <= 1.0f)) Spanic("-decay must be between 0 and 1: %g\n", decay);
  SargsOpenOutputs();
  SrefuseOutputIsInput(inName, out);
  if (out == stdout) SrefuseTerminal(stdout, fpout ? "float feature frames" : "byte-coded frames");

  FrameFormat format;
  format.ninp = ninp;
  format.layout = rasta_plp ? kRastaPlp : index8 ? kIndex8 : kIndex32;
  format.swap = !native && !SbyteOrderHL();
  format.nopad = nopad;
  format.fpout = fpout;
  FrameReader* reader = newFrameReader(format, in, inName);
  setvbuf(out, nullptr, _IONBF, 0);
  FrameWriter* writer = newFrameWriter(format, out, outName ? outName : "-");

  normaliseStream(reader, writer, decay, nobuffer);

  // Closing the input reports a gzip that failed.
  if (in != stdin) Sfclose(in);
  Sfclose(out);
  freeFrameReader(reader);
  freeFrameWriter(writer);
  return 0;
}
