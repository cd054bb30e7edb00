// Feature normalisation and the byte code: the work behind featnorm.
//
// Frames of `ninp` floats are normalised per channel to zero mean and unit
// variance, z = (x - mean) / sqrt(var), and each z is written as one byte,
// floor(256 P(z)) limited to 255, P the standard normal distribution
// function: the byte is the index of the z's bin among 256 bins of equal
// probability, which the decoder turns back into the bin's centre quantile
// (SmkIerfTab).
//
// Every frame carries a flag byte: bit 7 marks the last frame of an
// utterance, bits 0 to 6 are passed through from the input.
//
// Input frame layouts (readFrame):
//   default   32-bit index word, then ninp floats; big-endian unless native.
//             flag = (word & 0x7F) | (0x80 if bit 31 is set)
//   index8    one index byte (the flag as it is), then ninp floats
//   rasta_plp ninp floats in host order, no index; an utterance is closed by
//             a sentinel frame whose first value is <= -99999.0
// Output frame layouts (writeFrame):
//   byte code flag byte, ninp code bytes, zero bytes up to a multiple of four
//             (4 floor(ninp/4) + 4 bytes); exactly ninp + 1 bytes with nopad
//   fpout     flag as a 32-bit int, then the ninp normalised floats, in host
//             order, no padding
//
// Shared by the featnorm program, its tests and its benchmark; header-only
// so that all of them compile the same code.
#ifndef FEATNORM_NORM_H
#define FEATNORM_NORM_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "slib/slib.h"

// First value at or below this marks a rasta_plp end-of-utterance sentinel.
constexpr float RASTA_SENTINEL = -99999.0f;

// Bytes of one byte-coded output frame.
inline int codedFrameBytes(int ninp, int nopad) {
  return nopad ? ninp + 1 : 4 * (ninp / 4) + 4;
}

// The normalised value of x: the difference in single precision, the square
// root and the division in double, rounded to single. A channel without
// variance (every value of the block equal) has nothing to normalise by: its
// values sit at the mean and give 0, as does a value that is not a number.
inline float normalise(float x, float mean, float var) {
  float d = x - mean;
  if (!(var > 0.0f)) return 0.0f;
  float z = (float)((double)d / std::sqrt((double)var));
  return std::isnan(z) ? 0.0f : z;
}

// The byte of a normalised value: floor(128 (1 + erf(z / sqrt 2))), 256 (erf
// exactly 1) written as 255. z = 0 gives 128; 1 gives 215; -1 gives 40.
inline int featureByte(float z) {
  double code = std::floor(128.0 * (1.0 + std::erf(z * 0.7071067811865476)));
  if (code > 255.0) return 255;
  if (code < 0.0) return 0;
  return (int)code;
}

// Reads one frame into frame[0 .. ninp-1]; returns its flag (0 to 255), or -1
// at the end of the input (end of file before or inside the index field).
// A frame cut short after its index ends the process (Sfread's panic); a
// partial rasta_plp frame ends it with "readFrame: only read %d channels".
inline int readFrame(float* frame, int ninp, int rasta_plp, int index8, int swap, FILE* file) {
  if (!rasta_plp) {
    int flag;
    if (index8) {
      unsigned char index;
      if (fread(&index, 1, 1, file) != 1) return -1;
      flag = index;
    } else {
      uint32_t word;
      if (fread(&word, 4, 1, file) != 1) return -1;
      if (swap) Sswab4(&word, &word, 4);
      flag = (int)(word & 0x7F) | ((word & 0x80000000u) ? 0x80 : 0);
    }
    Sfread(frame, 4, ninp, file);
    if (swap) Sswab4(frame, frame, 4 * ninp);
    return flag;
  }

  // rasta_plp: one frame of look-ahead tells whether the frame in hand is the
  // last of its utterance (the next one is a sentinel).
  static std::vector<float> current, next;
  static bool refill = true;
  auto readValues = [&](float* into) -> bool {
    int got = (int)fread(into, 4, ninp, file);
    if (got == 0 && ninp > 0) return false;
    if (got != ninp) Spanic("readFrame: only read %d channels\n", got);
    return true;
  };
  if (current.size() != (size_t)ninp) {
    current.assign(ninp, 0.0f);
    next.assign(ninp, 0.0f);
  }
  if (refill) {
    // An utterance opens with a feature frame; a sentinel here closes an
    // utterance without frames and is skipped.
    do {
      if (!readValues(current.data())) return -1;
    } while (ninp > 0 && current[0] <= RASTA_SENTINEL);
    refill = false;
  }
  if (!readValues(next.data())) return -1;
  std::memcpy(frame, current.data(), sizeof(float) * ninp);
  if (ninp > 0 && next[0] <= RASTA_SENTINEL) {
    refill = true;
    return 128;
  }
  current.swap(next);
  return 0;
}

// Normalises one frame with mean and var and writes it in the chosen layout,
// in one write so that an unbuffered stream passes it on whole. With fpout
// the normalised values replace the contents of frame.
inline void writeFrame(int flag, int ninp, int nopad, int fpout, float* frame, const float* mean,
                       const float* var, FILE* file) {
  static std::vector<unsigned char> bytes;  // grows once, reused by every frame
  if (fpout) {
    size_t size = 4 + 4 * (size_t)ninp;
    if (bytes.size() < size) bytes.resize(size);
    int32_t word = flag;
    for (int j = 0; j < ninp; j++) frame[j] = normalise(frame[j], mean[j], var[j]);
    std::memcpy(bytes.data(), &word, 4);
    std::memcpy(bytes.data() + 4, frame, 4 * (size_t)ninp);
    Sfwrite(bytes.data(), 1, (int)size, file);
    return;
  }
  size_t size = codedFrameBytes(ninp, nopad);
  if (bytes.size() < size) bytes.resize(size);
  bytes[0] = (unsigned char)flag;
  for (int j = 0; j < ninp; j++)
    bytes[1 + j] = (unsigned char)featureByte(normalise(frame[j], mean[j], var[j]));
  for (size_t j = ninp + 1; j < size; j++) bytes[j] = 0;
  Sfwrite(bytes.data(), 1, (int)size, file);
}

// Mean and population variance of each of the ninp columns over nframes rows,
// both sums in single precision in row order, the variance in a second pass.
inline void bufferMeanVar(float** rows, int nframes, int ninp, float* mean, float* var) {
  for (int j = 0; j < ninp; j++) {
    float sum = 0.0f;
    for (int i = 0; i < nframes; i++) sum += rows[i][j];
    mean[j] = sum / (float)nframes;
  }
  for (int j = 0; j < ninp; j++) {
    float sum = 0.0f;
    for (int i = 0; i < nframes; i++) {
      float d = rows[i][j] - mean[j];
      sum += d * d;
    }
    var[j] = sum / (float)nframes;
  }
}

// One step of the running statistics: the variance first, with the old mean,
// then the mean; (a d) d and a x in single precision, the rest in double.
inline void updateMeanVar(const float* frame, int ninp, float decay, float* mean, float* var) {
  double keep = 1.0 - (double)decay;
  for (int j = 0; j < ninp; j++) {
    float d = frame[j] - mean[j];
    var[j] = (float)(keep * var[j] + (double)((decay * d) * d));
    mean[j] = (float)(keep * mean[j] + (double)(decay * frame[j]));
  }
}

#endif
