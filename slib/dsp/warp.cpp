// Bilinear frequency warping: the warping function, its slope, the
// Bark-approximating factor, the spectrum-to-warped-autocorrelation matrix,
// the warped predictor transformation and the warped all-pole filters.
#include "slib/dsp/warp.h"

#include <cmath>

#include "slib/dsp/fft.h"
#include "slib/numerics/vector.h"

namespace {

// w + 2 atan(alpha sin w / (1 - alpha cos w)), all in double.
double warpedFrequency(double w, double alpha) {
  return w + 2.0 * std::atan(alpha * std::sin(w) / (1.0 - alpha * std::cos(w)));
}

// The slope: squares and the sum and difference with 1 in float, the rest
// in double.
double warpSlope(float w, float alpha) {
  const float a2 = alpha * alpha;
  const float plus = 1.0f + a2;
  const float minus = 1.0f - a2;
  return minus / (plus - 2.0 * alpha * std::cos(static_cast<double>(w)));
}

}  // namespace

float SbilinearWarp(float w, float alpha) { return static_cast<float>(warpedFrequency(w, alpha)); }

float SbilinearWarpRate(float w, float alpha) { return static_cast<float>(warpSlope(w, alpha)); }

float SbilinearBarkWarp(float samFreq) {
  return static_cast<float>(1.0211 * std::sqrt((2.0 / M_PI) * std::atan(7.6e-05 * samFreq)) -
                            0.19877);
}

float** SbilinearAcfMap(int nIn, int nOut, float alpha, float bark) {
  float** map = Sfloat2d(nOut, nIn);
  if (bark != 0.0f) Spanic("SbilinearMkMap:  Sorry - bark filtering not yet implemented\n");
  // Column quantities do not depend on the row: work them out once per
  // column (same values as per element).
  for (int j = 0; j < nIn; ++j) {
    const float w = static_cast<float>(j * M_PI / nIn);
    const float warped = static_cast<float>(warpedFrequency(w, alpha));
    const float rate = static_cast<float>(warpSlope(w, alpha));
    for (int k = 0; k < nOut; ++k) {
      const float kw = static_cast<float>(k) * warped;
      map[k][j] = static_cast<float>(rate * std::cos(static_cast<double>(kw)));
    }
  }
  return map;
}

void SbilinearWav2acf(const float* x, const float* win, float* work, int n, float** map, float* acf,
                      int p) {
  float* buf = work != nullptr ? work : Sfloat1d(2 * n);
  for (int i = 0; i < n; ++i) buf[i] = win != nullptr ? win[i] * x[i] : x[i];
  // Zero padding to twice the frame keeps the implied autocorrelation from
  // wrapping round.
  for (int i = n; i < 2 * n; ++i) buf[i] = 0.0f;
  Srfft(buf, buf, 2 * n);
  Sfft2psd(buf, buf, n);
  for (int k = 0; k < p; ++k) acf[k] = SdotProduct(map[k], buf, n);
  if (work == nullptr) Sfree(buf);
}

float** SbilinearTransMap(int n, float alpha) {
  float** T = Sfloat2d(n, n);
  const float oneMinus = 1.0f - alpha * alpha;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) T[i][j] = 0.0f;  // never read
    for (int j = i; j < n; ++j) {
      const double v = static_cast<double>(SbinomialCoeff(j, i)) *
                       std::pow(static_cast<double>(oneMinus), i) *
                       std::pow(-static_cast<double>(alpha), j - i);
      T[i][j] = static_cast<float>(v);
    }
  }
  return T;
}

void SbilinearTransLPC(const float* a, float** T, float* out, int n) {
  for (int i = 1; i < n; ++i) out[i] = -a[i];
  // Row i reads only out[i .. n-1], none of which has been replaced yet.
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (int j = i; j < n; ++j) sum += T[i][j] * out[j];
    out[i] = sum;
  }
  for (int i = 1; i < n; ++i) out[i] = out[i] / out[0];
  out[0] = 1.0f;
  for (int i = 1; i < n; ++i) out[i] = -out[i];
}

namespace {

// One sample through the all-pass chain: returns s = sum c[j] d[j]; the
// caller forms the output; then the chain is advanced with input v.
inline float chainSum(const float* c, const float* d, int p) {
  float s = 0.0f;
  for (int j = 0; j < p; ++j) s += c[j] * d[j];
  return s;
}

inline void chainAdvance(float* d, int p, float v, float alpha) {
  for (int j = p - 1; j >= 1; --j) d[j] = d[j - 1] + alpha * d[j];
  if (p > 0) d[0] = v + alpha * d[0];
}

}  // namespace

void SbilinearFilter(const float* x, float* y, int n, const float* c, float* state, int p,
                     float alpha) {
  for (int i = 0; i < n; ++i) {
    const float yi = x[i] + chainSum(c, state, p);
    y[i] = yi;
    chainAdvance(state, p, yi, alpha);
  }
}

void SbilinearInvFilter(const float* x, float* y, int n, const float* c, float* state, int p,
                        float alpha) {
  for (int i = 0; i < n; ++i) {
    const float xi = x[i];
    y[i] = xi - chainSum(c, state, p);
    chainAdvance(state, p, xi, alpha);
  }
}
