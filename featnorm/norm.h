// Feature normalisation and the byte code: the work behind featnorm, in the
// library `featnormcore` that the program and its tests link.
//
// Frames of `ninp` floats are normalised per channel to zero mean and unit
// variance, z = (x - mean) / sqrt(var), and each z is written as one byte,
// floor(256 P(z)) limited to 255, P the standard normal distribution
// function: the byte is the index of the z's bin among 256 bins of equal
// probability, which the decoder turns back into the bin's centre quantile
// (SmkIerfTab).
//
// Every frame carries a flag byte: bit 7 (SBYTE_END_OF_UTTERANCE) marks the
// last frame of an utterance, bits 0 to 6 are passed through from the input.
//
// Input frame layouts (FrameReader):
//   kIndex32  32-bit index word, then ninp floats; big-endian unless native.
//             flag = (word & 0x7F) | (0x80 if bit 31 is set)
//   kIndex8   one index byte (the flag as it is), then ninp floats
//   kRastaPlp ninp floats in host order, no index; an utterance is closed by
//             a sentinel frame whose first value is <= -99999.0
// Output frame layouts (FrameWriter):
//   byte code flag byte, ninp code bytes, zero bytes up to a multiple of four
//             (4 floor(ninp/4) + 4 bytes); exactly ninp + 1 bytes with nopad
//   fpout     flag as a 32-bit int, then the ninp normalised floats, in host
//             order, no padding
//
// A reader and a writer are made once per stream and own their buffers; the
// per-frame calls allocate nothing (a block writer grows its buffer only for
// a block longer than any before). A directory, a read error and a short
// frame end the process with a message naming the input; a short frame's
// message says which frame, how many of its bytes arrived and what a frame
// holds, since a wrong -ninp or a cut-short file are the usual causes.
#ifndef FEATNORM_NORM_H
#define FEATNORM_NORM_H

#include <cstdint>
#include <cstdio>

#include "featnorm/norm_config.h"

// First value at or below this marks a rasta_plp end-of-utterance sentinel.
constexpr float RASTA_SENTINEL = -99999.0f;

enum FrameLayout { kIndex32, kIndex8, kRastaPlp };

// The frame format of one run, from the command line.
struct FrameFormat {
  int ninp = NormConfig().ninp;  // channels per frame
  FrameLayout layout = kIndex32;
  bool swap = false;   // input words to be byte-swapped (kIndex32, kIndex8)
  bool nopad = false;  // byte-coded output without padding
  bool fpout = false;  // float output
};

struct FrameReader {
  FrameFormat format;
  FILE* file;
  const char* name;  // for messages
  long frames;       // frames read so far, for messages
  float* current;    // kRastaPlp: the frame in hand
  float* next;       // kRastaPlp: the look-ahead frame
  bool refill;       // kRastaPlp: the next read opens an utterance
};

struct FrameWriter {
  FrameFormat format;
  FILE* file;
  const char* name;      // for messages
  int frameBytes;        // bytes of one output frame
  unsigned char* bytes;  // output of one block
  int capacity;          // frames the buffer holds
};

// Bytes of one byte-coded output frame: SbyteFrameBytes(ninp), or exactly
// ninp + 1 with nopad.
int codedFrameBytes(int ninp, int nopad);

FrameReader* newFrameReader(const FrameFormat& format, FILE* file, const char* name);
void freeFrameReader(FrameReader* reader);
// Reads one frame into frame[0 .. ninp-1]; returns its flag (0 to 255), or -1
// at the end of the input (end of file before or inside the index field).
// A frame cut short after its index ends the process; a partial rasta_plp
// frame ends it with "readFrame: only read %d channels" followed by the
// input's name and the frame.
int readFrame(FrameReader* reader, float* frame);

// `name` names the output in messages ("-": standard output).
FrameWriter* newFrameWriter(const FrameFormat& format, FILE* file, const char* name = "-");
void freeFrameWriter(FrameWriter* writer);
// Normalises one frame with mean and var and writes it in one write, so that
// an unbuffered stream passes it on whole. With fpout the normalised values
// replace the contents of frame.
void writeFrame(FrameWriter* writer, int flag, float* frame, const float* mean, const float* var);
// Normalises rows 0 .. count-1 with their own block statistics (left in mean
// and var) and writes them in one write; the last gets lastFlag, the others
// 0. With fpout the rows are replaced by their normalised values.
void writeBlock(FrameWriter* writer, float** rows, int count, int lastFlag, float* mean,
                float* var);

// The normalised value of x: the difference in single precision, the square
// root and the division in double, rounded to single. A channel without
// variance (every value of the block equal) has nothing to normalise by: its
// values sit at the mean and give 0, as does a value that is not a number.
float normalise(float x, float mean, float var);
// The byte of a normalised value: floor(128 (1 + erf(z / sqrt 2))), 256 (erf
// exactly 1) written as 255. z = 0 gives 128; 1 gives 215; -1 gives 40.
int featureByte(float z);
// Mean and population variance of each of the ninp columns over nframes rows,
// both sums in single precision in row order, the variance in a second pass.
void bufferMeanVar(float** rows, int nframes, int ninp, float* mean, float* var);
// One step of the running statistics: the variance first, with the old mean,
// then the mean; (a d) d and a x in single precision, the rest in double.
void updateMeanVar(const float* frame, int ninp, float decay, float* mean, float* var);

// Frames a block holds at first; with nobuffer, the first block is written
// once it has this many frames and the running statistics take over.
constexpr int kNormInitialRows = 128;

// featnorm's loop over one input: reads every frame of reader and writes it
// normalised to writer. Each utterance is normalised with its own statistics
// and written once its last frame (flag bit 7) has arrived; an utterance
// left open at the end of the input is written whole. With nobuffer only the
// first kNormInitialRows frames form a block, after which every frame is
// normalised with the running statistics (decay) and written at once.
// Returns the number of frames read. Memory: one row per frame of the
// longest utterance (of the first block with nobuffer).
long normaliseStream(FrameReader* reader, FrameWriter* writer, float decay, bool nobuffer);

// The same work on frames held in memory: frames holds nFrames x ninp
// floats, flags[f] the flag of frame f (bit 7, SBYTE_END_OF_UTTERANCE, ends
// an utterance). Writes frame f's normalised values (what -fpout writes) to
// values[f * ninp ..] and their byte codes to codes[f * ninp ..] (either may
// be null), and the flag each output frame carries to outFlags[f] (or null):
// the bytes normaliseStream writes for the same frames, frame for frame.
// Returns nFrames.
long normaliseInMemory(const float* frames, const unsigned char* flags, long nFrames, int ninp,
                       float decay, bool nobuffer, float* values, unsigned char* codes,
                       unsigned char* outFlags);

#endif
