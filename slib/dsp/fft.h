// Fast Fourier transforms of single-precision data whose length is a power
// of two, in place, radix 2.
//
// Conventions
//   Forward transforms (Scfft, Srfft; cfft/rfft with dir >= 0):
//       X[k] = sum over m of x[m] * exp(+2 pi i k m / n)
//   (note the positive exponent), no scaling. Inverse transforms (Sicfft,
//   Sirfft; dir < 0) use the negative exponent and no scaling either, so an
//   inverse after a forward transform gives n times the input.
//
// Layouts
//   Complex arrays: n complex values as 2n floats, re/im interleaved.
//   Real transform (packed): n real inputs give n floats out:
//       [0]          X[0]   (real)
//       [1]          X[n/2] (real; the value at half the sampling frequency)
//       [2k], [2k+1] re and im of X[k], k = 1 .. n/2-1
//   The real inverse reads the same packed layout.
//
// Precision
//   Single-precision data. Twiddles are computed in double and stored as
//   float. Each butterfly rotation (a - b) w and each real-fix product is
//   formed in double precision and rounded once to float; sums and
//   differences of the butterflies are single precision. The result is the
//   same bit for bit whatever the length's blocking or the host's vector
//   unit, and feature values computed from it are reproducible.
//
// Tables
//   The twiddle table is built on first use for the largest length asked
//   for so far; bit-reversal, real-fix and (for the vector kernels)
//   double-precision twiddle tables per length. All are kept for later calls
//   (process-wide, never freed, not thread-safe). The buffer of Swav2psd is
//   kept likewise.
//
// Vector kernels
//   The butterflies, the forward real fix and the permuting copy run plain,
//   SSE2, AVX2 or AVX-512 code as SsimdLevel() says at each call; every
//   level gives the same bits (a NaN stays a NaN, its sign and payload as
//   the processor passes them on).
//
// Failures
//   cfft and rfft return 0 on success, -1 for a length that is not a positive
//   power of two (or above 2^30), -2 when a table cannot be allocated.
//   The S wrappers end the process on any non-zero code through SfftPanic,
//   naming themselves ("Scfft", "Sicfft", "Srfft", "Sirfft"):
//     -1    "<name>: bad size for an fft; non-positive, or not a power of two"
//     -2    "<name>: insufficient store for workspaces"
//     other "<name>: unknown error"
#ifndef SLIB_DSP_FFT_H
#define SLIB_DSP_FFT_H
#include "slib/core/core.h"

// Complex transform of n complex values (2n floats) in place.
int cfft(float* data, int n, int dir);
// Real transform of n floats in place, result (or input when dir < 0) packed.
int rfft(float* data, int n, int dir);

// Copy 2n floats from in to out (unless in == out), then transform out.
void Scfft(const float* in, float* out, int n);   // forward
void Sicfft(const float* in, float* out, int n);  // inverse
// Copy n floats from in to out (unless in == out), then transform out.
void Srfft(const float* in, float* out, int n);   // forward, out packed
void Sirfft(const float* in, float* out, int n);  // inverse of packed out

// Ends the process with the message for `code`, naming `name`.
[[noreturn]] void SfftPanic(const char* name, int code);

// Power spectrum from a packed real transform: psd[0] = spec[0]^2,
// psd[k] = spec[2k]^2 + spec[2k+1]^2 for k = 1 .. nOut-1. The value at half
// the sampling frequency (spec[1]) is not used. psd may be spec itself.
// Returns spec.
float* Sfft2psd(float* spec, float* psd, int nOut);

// Power spectrum of n samples: forward real transform of a copy of wav (in a
// buffer kept between calls), then n/2 values into psd as Sfft2psd. A bad
// length ends the process as "Srfft". Returns the transform's status (0).
int Swav2psd(const float* wav, float* psd, int n);

// Not available: always ends the process.
[[noreturn]] void Swav2fftacf(const float* wav, float* acf, int n, int p);

#endif
