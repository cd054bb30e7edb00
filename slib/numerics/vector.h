// Vector operations and statistics on plain arrays.
//
// Small routines over caller-owned arrays of float (32-bit IEEE), short
// (16-bit signed) and int32_t (32-bit signed) values, each passed with an
// element count:
//   - sums, sums of squares and dot products;
//   - elementwise windowing;
//   - float <-> 16/32-bit integer conversion with saturation (mono and
//     interleaved stereo: element 2i is the first channel, 2i+1 the second);
//   - a finite-impulse-response filter that keeps its own delay line;
//   - scaling to unit sum, index of the largest/smallest element;
//   - per-column mean and variance of a float matrix (rows from Sfloat2d);
//   - exact base-2 logarithm, binomial coefficients;
//   - the inverse error function and the 256-entry table of normal
//     quantiles that decodes byte-coded features.
//
// Counts: the `Svector...` routines take an unsigned count; a count of 0 does
// nothing and returns 0. SvecMax, SvecMin, SdotProduct, SvectorSumSquare and
// SscaleToUnitSum take a signed count; 0 or less yields 0 / does nothing.
//
// Precision: every sum is accumulated in single precision, starting at 0,
// strictly in index order, so the results are exactly those of a plain
// single-precision loop. Calls into the math library are made in double and
// rounded back to float.
//
// Ownership and failures: nothing here allocates except
// SvectorFIRFilterInit (freed with SvectorFIRFilterTerm) and SmkIerfTab (a
// Sfloat1d array, freed by the caller with one Sfree; running out of memory
// there ends the process). Pointers are not checked. SscaleToUnitSum on a
// vector summing to zero and Sfloat2dMeanVar with no rows give non-finite
// values: callers pass a positive sum and at least one row.
#ifndef SLIB_NUMERICS_VECTOR_H
#define SLIB_NUMERICS_VECTOR_H

#include <stdint.h>

#include "slib/core/core.h"

// Sum of x[0..n-1].
float SvectorSum(const float *x, unsigned int n);
// Sum of x[i]*x[i].
float SvectorSumSquare(const float *x, int n);
// Sum of a[i]*b[i].
float SdotProduct(const float *a, const float *b, int n);

// x[i] *= w[i].
void SvectorWindowInPlace(float *x, const float *w, unsigned int n);
// out[i] = in[i] * w[i].
void SvectorWindow(float *out, const float *in, const float *w, unsigned int n);

// Float to integer with saturation. Values below -32767 become -32767 (not
// -32768), values above 32767 become 32767; anything else is rounded half
// away from zero. The 32-bit form clips at -2147483647 and 2147483647.
// A NaN input becomes 0 and counts as clipped. Each returns the number of
// clipped outputs (both channels counted for the interleaved form).
unsigned int SvectorFloatToLong(int32_t *out, const float *in, unsigned int n);
void SvectorLongToFloat(float *out, const int32_t *in, unsigned int n);
unsigned int SvectorFloatToShort(short *out, const float *in, unsigned int n);
void SvectorShortToFloat(float *out, const short *in, unsigned int n);
// out has 2n shorts: out[2i] from first[i], out[2i+1] from second[i].
unsigned int SvectorFloatToShortInterleaved(short *out, const float *first, const float *second,
                                            unsigned int n);
// first[i] = in[2i], second[i] = in[2i+1]; in has 2n shorts.
void SvectorShortInterleavedToFloat(float *first, float *second, const short *in, unsigned int n);

// FIR filter state: one allocation holding the number of delay cells
// n = ntaps - 1, the ring index pos of the most recent input, and the n
// delay cells. Cell (pos + k) mod n holds the input of k calls ago.
typedef struct {
  uint32_t n;
  uint32_t pos;
  float delay[];
} SvectorFIRState;

// New state with a zeroed delay line for a filter of ntaps taps; null when
// ntaps < 2 or memory runs out (nothing is printed).
SvectorFIRState *SvectorFIRFilterInit(unsigned int ntaps);
// One output sample y = h[0]*x + sum_{k=1..n} h[k]*(input of k calls ago),
// accumulated in single precision from h[0]*x on, oldest tap last. h has
// ntaps floats. The new input replaces the oldest cell.
float SvectorFIRFilter(float x, const float *h, SvectorFIRState *state);
// Frees a state made by SvectorFIRFilterInit (null is ignored).
void SvectorFIRFilterTerm(SvectorFIRState *state);

// out[i] = in[i] * f with f = 1/sum(in): the sum in single precision in index
// order, its reciprocal in double rounded to float. in may equal out.
void SscaleToUnitSum(const float *in, float *out, int n);

// Index of the largest (smallest) element; ties keep the earliest index;
// 0 for n <= 1.
int SvecMax(const float *x, int n);
int SvecMin(const float *x, int n);

// Per-column statistics of an nrows x ncols matrix (row pointers):
// mean[j] = sum_i m[i][j] / nrows and var[j] = sum_i m[i][j]^2 / nrows -
// mean[j]^2, all in single precision (population variance). If sdev is not
// null, sdev[j] = sqrt(var[j]) (double, stored as float); a variance that
// rounding left slightly negative gives a deviation of 0, not NaN.
void Sfloat2dMeanVar(float **m, float *mean, float *var, float *sdev, int nrows, int ncols);

// k with 2^k == n, else -1 (also for n < 1). Sintlog2(1024) == 10.
int Sintlog2(int n);

// n over k as a float, computed in double as (1/b!) * (a+1)(a+2)...n with
// a = max(k, n-k), b = min(k, n-k), rounded to the nearest integer.
// 0 when k < 0 or k > n.
float SbinomialCoeff(int n, int k);

// x with erf(x) == y, by Newton steps in double with a forward-difference
// slope (step 2^-10) from x = 0 until a step is no larger than 2^-20.
// y = 1 (-1) gives +infinity (-infinity); |y| > 1 or NaN gives NaN.
float Sierf(float y);

// New array of 256 floats (Sfloat1d, caller frees): entry i is the standard
// normal quantile at cumulative probability (i + 0.5)/256, i.e.
// sqrt(2) * Sierf((2i+1)/256 - 1). Entry 0 is about -2.886, entry 255 about
// 2.886.
float *SmkIerfTab(void);

#endif
