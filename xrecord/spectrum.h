// Integer spectrogram arithmetic of the recorder, kept free of X so that it
// can be tested on its own.
//
// - `wft240`: 240-point Winograd Fourier transform in 32-bit integers.
//   in: 240 16-bit samples; re, im: 240 values each. The result is the
//   discrete Fourier transform with the positive exponent and a gain of 32:
//       re[k] + i im[k] ~= 32 * sum_n in[n] exp(+2 pi i n k / 240),
//   rounded by a division by 256 before every multiplication (for inputs of a
//   few thousand within a few per cent; for full-scale inputs within about
//   0.5 % of the largest output). All additions wrap in 32 bits.
//   The tables are built on the first call (not thread-safe; the recorder
//   has one thread).
// - `hammingWindow240`: the Hamming window in Q14 (16384 = 1.0), symmetric,
//   angle 2 i pi / 240 for i < 120; entry 0 is 1311, entry 119 is 16381.
// - `fastLog`: 3 times the number of significant bits of a positive 32-bit
//   value, 0 for zero and negative values: about 3 dB per step, 0 .. 93.
// - `computeSpectrogram`: log power of frames of 240 samples every 120, DC
//   removed with the integer mean, Hamming window, transform, power of bins
//   0 .. 119 stored with bin 119 first (row 0 is the top of the picture).
// - `greyLevel`: maps a log power onto the grey levels 0 .. 100.
#ifndef XRECORD_SPECTRUM_H
#define XRECORD_SPECTRUM_H

#include <cstdint>
#include <vector>

constexpr int kWftSize = 240;     // transform length
constexpr int kSpecBins = 120;    // bins shown: 0 .. 7933 Hz at 16 kHz
constexpr int kSpecStep = 120;    // frame step in samples
constexpr int kGreyLevels = 101;  // grey levels 0 .. 100

// 240-point transform; see above. `re` and `im` receive 240 values each.
void wft240(const int16_t* in, int32_t* re, int32_t* im);

// Fills `window` (240 values) with the Q14 Hamming window.
void hammingWindow240(int32_t* window);

// Bit-counting logarithm; see above.
int fastLog(int32_t p);

// Result of one spectrogram computation.
struct SpectrogramResult {
  int nframes = 0;  // frames computed: ceil(n / 120)
  int minLog = 0;   // smallest log power over all frames and bins
  int maxLog = 0;   // largest log power
  int scale = 0;    // grey scale: level = ((L - minLog) * scale) >> 12;
                    // 0 when every power is 0 (nothing to show)
};

// Computes the log power spectrogram of `n` samples (n > 0) into `spec`,
// resized to nframes * 120 values, frame f's row r at spec[f * 120 + r]
// (r = 0 holds bin 119). `window` is the Q14 window of hammingWindow240.
// `perFrame`, when given, is called with `context` once before each frame (a
// progress mark).
SpectrogramResult computeSpectrogram(const int16_t* samples, int n, const int32_t* window,
                                     std::vector<int16_t>& spec, void (*perFrame)(void* context),
                                     void* context);

// Grey level 0 .. 100 of log power `L` under the result's scale.
int greyLevel(int L, const SpectrogramResult& r);

#endif
