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
// Plans
//   Everything a transform of one length needs lives in its plan: one block
//   made by SmkFftPlan and freed with one Sfree. For a plan of n values
//   (complex) or n reals (real), m complex values are transformed (m = n,
//   or n/2 for a real plan; 1 for n = 1), and the block holds:
//     twiddle      m/2 + 1 complex values (m + 2 floats), in bit-reversed
//                  order; null when m < 2
//     pairs        2 pairCount ints: the bit-reversal exchanges; null when
//                  m < 4
//     reversal     m ints: the bit-reversed index of each complex value, for
//                  transforms that permute while copying; null when m < 2 or
//                  m > 2^14 (those copy, then permute in place)
//     realFix      real plans of n >= 4: max(n/4, 1) complex values
//                  exp(2 pi i j / n); otherwise null
//     chunkTables  the twiddles of the first passes in the form of the AVX2
//                  and the AVX-512 kernels (at most 256 chunks of 8 or 16
//                  complex values), each only where the processor has the
//                  instruction set; null otherwise
//     scratch      n floats (real) or 2n floats (complex): the work array of
//                  SfftPsd
//   A transform only reads its plan, so threads may share one, and a plan
//   made before a thread starts needs no warm-up. Only SfftPsd writes to
//   the plan (its scratch): one call at a time per plan.
//
//   The calls that name only a length (Scfft, Srfft, cfft, rfft, Swav2psd)
//   use a plan per length and kind made on first use and kept until exit;
//   making it is guarded, so they too may be called from any thread
//   (Swav2psd keeps its work buffer between calls: not for concurrent use).
//   A plan gives the same bits as the calls by length.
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

struct SfftPlan {
  int n;                 // values (complex plan) or reals (real plan)
  int real;              // 1: real transform, packed layout; 0: complex
  int m;                 // complex values transformed
  int level;             // log2 m
  int pairCount;         // entries of pairs
  float* twiddle;        // m + 2 floats, or null
  int* pairs;            // 2 pairCount ints, or null
  int* reversal;         // m ints, or null
  float* realFix;        // 2 max(n/4, 1) floats (real plans of n >= 4), or null
  void* chunkTables[2];  // AVX2, AVX-512 kernels' first-pass twiddles, or null
  float* scratch;        // n (real) or 2n (complex) floats
};

// A plan for transforms of n values (real = 0: n complex values, 2n
// floats; real != 0: n reals, packed output), n a power of two from 1 to
// 2^30. A bad length ends the process with SfftPanic's -1 message, no room
// for the block with its -2 message, named "SmkFftPlan(real)" or
// "SmkFftPlan(complex)". Free with Sfree.
SfftPlan* SmkFftPlan(int n, int real);
// Copies the plan's n values (2n floats complex, n floats real) from in to
// out (unless in == out), then transforms out: forward (real plans: out
// packed) or inverse (real plans: in packed). The same bits as Scfft,
// Srfft, Sicfft and Sirfft of the plan's length.
void SfftForward(const SfftPlan* plan, const float* in, float* out);
void SfftInverse(const SfftPlan* plan, const float* in, float* out);
// Power spectrum of the n samples wav through a real plan: its forward
// transform into the plan's scratch, then n/2 values into psd as Sfft2psd.
void SfftPsd(SfftPlan* plan, const float* wav, float* psd);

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
