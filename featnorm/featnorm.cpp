// featnorm: normalise float feature frames and code each value as one byte.
//
// Reads feature frames (by default featplp's records: a 32-bit index word and
// ninp floats, high byte first) and writes each frame as a flag byte and one
// byte per channel, the byte of the value's normal cumulative probability
// after normalising the channel to zero mean and unit variance.
//
// Statistics are taken per utterance: the frames are held until the frame
// marked last (or the end of the input) and normalised as a block. With
// -nobuffer the first block (up to the first end of utterance, at most 128
// frames) seeds the statistics; from then on they follow the stream with an
// exponential decay and every frame is written as soon as it is read.
// The output is unbuffered, so each frame reaches the next program at once:
//
//   featplp -online | featnorm | netrun weights - -
#include <cstdio>

#include "featnorm/norm.h"
#include "slib/slib.h"

// Frames in the first buffer, and the block length that seeds -nobuffer.
constexpr int INITIAL_ROWS = 128;

// Normalises rows 0 .. count-1 as one block and writes them; the last gets
// lastFlag, the others 0.
static void writeBlock(float** rows, int count, int lastFlag, int ninp, int nopad, int fpout,
                       float* mean, float* var, FILE* out) {
  bufferMeanVar(rows, count, ninp, mean, var);
  for (int i = 0; i < count; i++)
    writeFrame(i == count - 1 ? lastFlag : 0, ninp, nopad, fpout, rows[i], mean, var, out);
}

int main(int argc, char** argv) {
  FILE* in = stdin;
  FILE* out = stdout;
  int nopad = 0, nobuffer = 0, native = 0, index8 = 0, rasta_plp = 0, fpout = 0;
  int ninp = 13;
  float decay = 0.001f;

  SgetArgs(argc, argv, nullptr, nullptr,
           "-h", "-help", nullptr,
           "-info", nullptr,
           "-version", "1.5",
           "-nopad", nullptr, &nopad, "do not pad the output to the nearest word boundary",
           "-nobuffer", nullptr, &nobuffer, "do real time normalisation without buffering",
           "-native", nullptr, &native, "use native byte ordering (not big endian)",
           "-index8", nullptr, &index8, "expect rasta-like 8 bit index (default 32 bit)",
           "-rasta_plp", nullptr, &rasta_plp,
           "expect input in old rasta_plp format (forces -native)",
           "-ninp", "%d", &ninp, "number of input channels to normalise",
           "-decay", "%f", &decay, "decay constant for unbuffered operation",
           "-fpout", nullptr, &fpout, "floating point output (no padding)",
           nullptr,
           "flt", "rb", &in, nullptr, "floating point input file",
           "out", "wb", &out, nullptr, "byte coded output file",
           nullptr);
  if (ninp < 1) Spanic("number of input channels must be positive: %d\n", ninp);

  int swap = !native && !SbyteOrderHL();
  float* frame = Sfloat1d(ninp);
  float* mean = Sfloat1d(ninp);
  float* var = Sfloat1d(ninp);
  int rows = INITIAL_ROWS;
  float** buffer = Sfloat2d(rows, ninp);
  int count = 0;
  bool buffering = true;
  setvbuf(out, nullptr, _IONBF, 0);

  int flag;
  while ((flag = readFrame(frame, ninp, rasta_plp, index8, swap, in)) >= 0) {
    if (!buffering) {
      updateMeanVar(frame, ninp, decay, mean, var);
      writeFrame(flag, ninp, nopad, fpout, frame, mean, var, out);
      continue;
    }
    if (count == rows) {
      float** grown = Sfloat2d(2 * rows, ninp);
      for (int i = 0; i < count; i++)
        std::memcpy(grown[i], buffer[i], sizeof(float) * ninp);
      Sfree(buffer);
      buffer = grown;
      rows *= 2;
    }
    std::memcpy(buffer[count++], frame, sizeof(float) * ninp);
    if ((flag & 0x80) || (nobuffer && count >= INITIAL_ROWS)) {
      writeBlock(buffer, count, flag, ninp, nopad, fpout, mean, var, out);
      count = 0;
      if (nobuffer) buffering = false;
    }
  }
  // An utterance left open at the end of the input still goes out whole.
  if (buffering && count > 0) writeBlock(buffer, count, 128, ninp, nopad, fpout, mean, var, out);
  Sfclose(out);
  return 0;
}
