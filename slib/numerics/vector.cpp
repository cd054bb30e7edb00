// Vector operations and statistics; see vector.h for the contracts.
//
// The sums are plain loops on purpose: with -ffp-contract=off and no
// fast-math the compiler keeps the single-precision additions in index
// order, which is what callers rely on for bit-exact output. (Unrolling by
// hand would not change a single bit, only obscure the order.)
#include "slib/numerics/vector.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

float SvectorSum(const float *x, unsigned int n) {
  float sum = 0.0f;
  for (unsigned int i = 0; i < n; i++) sum += x[i];
  return sum;
}

float SvectorSumSquare(const float *x, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; i++) sum += x[i] * x[i];
  return sum;
}

float SdotProduct(const float *a, const float *b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; i++) sum += a[i] * b[i];
  return sum;
}

void SvectorWindowInPlace(float *x, const float *w, unsigned int n) {
  for (unsigned int i = 0; i < n; i++) x[i] *= w[i];
}

void SvectorWindow(float *out, const float *in, const float *w, unsigned int n) {
  for (unsigned int i = 0; i < n; i++) out[i] = in[i] * w[i];
}

// One value to a short: clip at +-32767 (so that -32768 stays free for the
// end-of-utterance mark of sample streams), else round half away from zero.
// The rounding offset is added in double: in float, v + 0.5f can round up
// across an integer (0.49999997f + 0.5f == 1.0f).
static inline short floatToShort(float v, unsigned int *clipped) {
  if (v < -32767.0f) {
    (*clipped)++;
    return -32767;
  }
  if (v > 32767.0f) {
    (*clipped)++;
    return 32767;
  }
  if (v != v) {  // NaN: no meaningful sample; converting it would be undefined
    (*clipped)++;
    return 0;
  }
  return (short)(v >= 0.0f ? (int)((double)v + 0.5) : (int)((double)v - 0.5));
}

unsigned int SvectorFloatToShort(short *out, const float *in, unsigned int n) {
  unsigned int clipped = 0;
  for (unsigned int i = 0; i < n; i++) out[i] = floatToShort(in[i], &clipped);
  return clipped;
}

void SvectorShortToFloat(float *out, const short *in, unsigned int n) {
  for (unsigned int i = 0; i < n; i++) out[i] = (float)in[i];
}

unsigned int SvectorFloatToShortInterleaved(short *out, const float *first, const float *second,
                                            unsigned int n) {
  unsigned int clipped = 0;
  for (unsigned int i = 0; i < n; i++) {
    out[2 * i] = floatToShort(first[i], &clipped);
    out[2 * i + 1] = floatToShort(second[i], &clipped);
  }
  return clipped;
}

void SvectorShortInterleavedToFloat(float *first, float *second, const short *in, unsigned int n) {
  for (unsigned int i = 0; i < n; i++) {
    first[i] = (float)in[2 * i];
    second[i] = (float)in[2 * i + 1];
  }
}

// The 32-bit bounds are compared in double: as floats both round to 2^31,
// and the float 2^31 itself would then pass the test and overflow int32_t.
unsigned int SvectorFloatToLong(int32_t *out, const float *in, unsigned int n) {
  unsigned int clipped = 0;
  for (unsigned int i = 0; i < n; i++) {
    double v = in[i];
    if (v < -2147483647.0) {
      out[i] = -2147483647;
      clipped++;
    } else if (v > 2147483647.0) {
      out[i] = 2147483647;
      clipped++;
    } else if (v != v) {
      out[i] = 0;
      clipped++;
    } else {
      // In range, |v| <= 2147483520 (the largest float below 2^31).
      out[i] = (int32_t)(v >= 0.0 ? v + 0.5 : v - 0.5);
    }
  }
  return clipped;
}

void SvectorLongToFloat(float *out, const int32_t *in, unsigned int n) {
  for (unsigned int i = 0; i < n; i++) out[i] = (float)in[i];
}

SvectorFIRState *SvectorFIRFilterInit(unsigned int ntaps) {
  if (ntaps < 2) return NULL;
  uint32_t ncells = ntaps - 1;
  // Plain malloc: the contract is to return null, not to end the process.
  SvectorFIRState *s =
      (SvectorFIRState *)malloc(sizeof(SvectorFIRState) + (size_t)ncells * sizeof(float));
  if (s == NULL) return NULL;
  s->n = ncells;
  s->pos = 0;
  memset(s->delay, 0, (size_t)ncells * sizeof(float));
  return s;
}

// Walks the ring from the newest cell (tap 1) to the oldest (tap n); the
// oldest cell then takes the new input and becomes the newest, so pos moves
// back by one cell per call.
float SvectorFIRFilter(float x, const float *h, SvectorFIRState *state) {
  uint32_t n = state->n;
  float *delay = state->delay;
  float acc = x * h[0];
  uint32_t p = state->pos;
  for (uint32_t k = 1; k < n; k++) {
    acc += delay[p] * h[k];
    if (++p == n) p = 0;
  }
  acc += delay[p] * h[n];
  delay[p] = x;
  state->pos = p;
  return acc;
}

void SvectorFIRFilterTerm(SvectorFIRState *state) { free(state); }

void SscaleToUnitSum(const float *in, float *out, int n) {
  if (n <= 0) return;
  float sum = 0.0f;
  for (int i = 0; i < n; i++) sum += in[i];
  float factor = (float)(1.0 / (double)sum);
  for (int i = 0; i < n; i++) out[i] = in[i] * factor;
}

int SvecMax(const float *x, int n) {
  if (n <= 1) return 0;
  int best = 0;
  float value = x[0];
  for (int i = 1; i < n; i++)
    if (x[i] > value) {
      value = x[i];
      best = i;
    }
  return best;
}

int SvecMin(const float *x, int n) {
  if (n <= 1) return 0;
  int best = 0;
  float value = x[0];
  for (int i = 1; i < n; i++)
    if (x[i] < value) {
      value = x[i];
      best = i;
    }
  return best;
}

void Sfloat2dMeanVar(float **m, float *mean, float *var, float *sdev, int nrows, int ncols) {
  if (ncols <= 0) return;
  for (int j = 0; j < ncols; j++) mean[j] = var[j] = 0.0f;
  for (int i = 0; i < nrows; i++) {
    const float *row = m[i];
    for (int j = 0; j < ncols; j++) {
      mean[j] += row[j];
      var[j] += row[j] * row[j];
    }
  }
  float count = (float)nrows;
  for (int j = 0; j < ncols; j++) {
    mean[j] = mean[j] / count;
    var[j] = var[j] / count - mean[j] * mean[j];
    // E[x^2] - E[x]^2 can come out a hair below zero for a constant column.
    if (sdev != NULL) sdev[j] = var[j] > 0.0f ? (float)sqrt((double)var[j]) : 0.0f;
  }
}

int Sintlog2(int n) {
  if (n < 1) return -1;
  if (n == 1) return 0;
  if (n & 1) return -1;
  int k = 0;
  while ((n & 1) == 0) {
    n >>= 1;
    k++;
  }
  return n == 1 ? k : -1;
}

float SbinomialCoeff(int n, int k) {
  if (k < 0 || k > n) return 0.0f;
  int a = k > n - k ? k : n - k;
  int b = k > n - k ? n - k : k;
  double d = 1.0;
  for (int i = 2; i <= b; i++) d *= i;
  double r = 1.0 / d;
  for (int i = a + 1; i <= n; i++) r *= i;
  return (float)floor(r + 0.5);
}

float Sierf(float y) {
  // Outside (-1, 1) Newton has no root to find and would never stop.
  if (!(y > -1.0f && y < 1.0f)) {
    if (y == 1.0f) return HUGE_VALF;
    if (y == -1.0f) return -HUGE_VALF;
    return NAN;
  }
  const double h = 0.0009765625;                // 2^-10, slope step
  const double tolerance = 9.5367431640625e-7;  // 2^-20
  double target = y;
  double x = 0.0;
  double dx;
  do {
    double fx = erf(x);
    double slope = (erf(x + h) - fx) / h;
    dx = (target - fx) / slope;
    x = x + dx;
  } while (fabs(dx) > tolerance);
  return (float)x;
}

float *SmkIerfTab(void) {
  float *tab = Sfloat1d(256);
  for (int i = 0; i < 256; i++) {
    float y = (float)(((i + 0.5) * 2.0) * 0.00390625 - 1.0);
    float t = Sierf(y);
    tab[i] = (float)(sqrt(2.0) * (double)t);
  }
  return tab;
}
