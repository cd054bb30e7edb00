// Windows, autocorrelation, linear prediction, area functions, cepstra,
// model spectra and all-pole filtering. Single precision throughout; the
// math library is called in double precision and the results rounded back
// to float where noted, so that feature values are reproducible bit for bit.
#include "slib/dsp/lpc.h"

#include <cmath>
#include <cstring>

#include "slib/dsp/kept_buffer.h"
#include "slib/numerics/matrix.h"
#include "slib/numerics/random.h"
#include "slib/numerics/vector.h"

namespace {

// Hamming windows kept with their lengths for the routines that window on
// the fly; remade when the length changes.
SkeptBuffer hammForShammWindow;
SkeptBuffer hammForSHammwindow;
SkeptBuffer hammForZeroMean;
SkeptBuffer hammForAcf;
SkeptBuffer acfWork;  // windowed frame of Swav2ham2acf

// w[i] = a - b cos(s i): the step in double rounded to float, s i in
// single precision, the cosine and the rest in double.
float* makeRaisedCosine(int n, double a, double b) {
  float* w = Sfloat1d(n);
  const float step = static_cast<float>(2.0 * M_PI / (n - 1));
  for (int i = 0; i < n; ++i) {
    const float t = step * static_cast<float>(i);
    w[i] = static_cast<float>(a - b * std::cos(static_cast<double>(t)));
  }
  return w;
}

}  // namespace

float* SmkHannWindow(int n) { return makeRaisedCosine(n, 0.5, 0.5); }
float* SmkHammWindow(int n) { return makeRaisedCosine(n, 0.54, 0.46); }

void ShammWindow(const float* in, float* out, int n) {
  const float* w = SkeptBufferGet(&hammForShammWindow, n, SmkHammWindow);
  for (int i = 0; i < n; ++i) out[i] = w[i] * in[i];
}

void SHammwindow(const int16_t* in, int n, float* out) {
  const float* w = SkeptBufferGet(&hammForSHammwindow, n, SmkHammWindow);
  for (int i = 0; i < n; ++i) out[i] = w[i] * static_cast<float>(in[i]);
}

void SzeroMean(const float* in, float* out, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += in[i];
  const float mean = sum / static_cast<float>(n);
  for (int i = 0; i < n; ++i) out[i] = in[i] - mean;
}

void SzeroMeanHammWindow(const float* in, float* out, int n) {
  const float* w = SkeptBufferGet(&hammForZeroMean, n, SmkHammWindow);
  // Integer running sum: each addition in float, truncated toward zero.
  int sum = 0;
  for (int i = 0; i < n; ++i) sum = static_cast<int>(static_cast<float>(sum) + in[i]);
  const float mean = static_cast<float>(sum) / static_cast<float>(n);
  for (int i = 0; i < n; ++i) out[i] = w[i] * (in[i] - mean);
}

void Swav2acf(const float* x, int n, float* acf, int p) {
  for (int k = 0; k < p; ++k) {
    float sum = 0.0f;
    for (int i = 0; i < n - k; ++i) sum += x[i] * x[i + k];
    acf[k] = sum;
  }
}

void Swav2ham2acf(const float* x, int n, float* acf, int p) {
  float* work = SkeptBufferGet(&acfWork, n, Sfloat1d);
  const float* w = SkeptBufferGet(&hammForAcf, n, SmkHammWindow);
  for (int i = 0; i < n; ++i) work[i] = w[i] * x[i];
  Swav2acf(work, n, acf, p);
}

namespace {

// Levinson-Durbin recursion from acf[0 .. p] (p <= SLPC_MAX_ORDER): the
// predictor coefficient and the reflection coefficient of order i go to
// alp[i-1] and refl[i-1]. A non-positive prediction error stops it, the
// rest set to 0. Returns the final prediction error. Shared by the 0-based
// Sacf2alp and the 1-based Sacf2lpc, which passes its arrays one element on.
float levinson(const float* acf, float* refl, float* alp, int p) {
  float t[SLPC_MAX_ORDER];
  float E = acf[0];
  int i = 0;
  while (i < p && E > 0.0f) {
    std::memcpy(t, alp, sizeof(float) * static_cast<size_t>(i));
    float s = 0.0f;
    for (int j = 0; j < i; ++j) s += alp[j] * acf[i - j];
    const float k = (acf[i + 1] - s) / E;
    refl[i] = k;
    for (int j = 0; j < i; ++j) alp[j] = t[j] - k * t[i - 1 - j];
    alp[i] = k;
    const float kk = k * k;
    E = static_cast<float>(static_cast<double>(E) * (1.0 - static_cast<double>(kk)));
    ++i;
  }
  for (int j = i; j < p; ++j) {
    alp[j] = 0.0f;
    refl[j] = 0.0f;
  }
  return E;
}

}  // namespace

float Sacf2alp(const float* acf, float* refl, float* alp, int p) {
  if (p > SLPC_MAX_ORDER)
    Spanic("Sacf2lpc:  requested LP order(%d) is greater than hard coded maximum(%d)\n", p,
           SLPC_MAX_ORDER);
  return levinson(acf, refl, alp, p);
}

float Sacf2lpc(const float* acf, int p, float* a, float* k) {
  if (p > SLPC_MAX_ORDER)
    Spanic("Sacf2lpc:  requested ACF order(%d) is greater than hard coded maximum(%d)\n", p,
           SLPC_MAX_ORDER);
  a[0] = 1.0f;
  return levinson(acf, k + 1, a + 1, p);
}

float Swav2lpc(const float* x, int n, float* acf, int p, float* a, float* k) {
  Swav2acf(x, n, acf, p + 1);
  return Sacf2lpc(acf, p, a, k);
}

void Sref2lpc(const float* refl, float* alp, int p) {
  if (p > SLPC_MAX_ORDER)
    Spanic("Sref2lpc:  requested LP order(%d) is greater than hard coded maximum(%d)\n", p,
           SLPC_MAX_ORDER);
  float t[SLPC_MAX_ORDER];
  for (int i = 0; i < p; ++i) {
    std::memcpy(t, alp, sizeof(float) * static_cast<size_t>(i));
    for (int j = 0; j < i; ++j) alp[j] = t[j] - refl[i] * t[i - 1 - j];
    alp[i] = refl[i];
  }
}

namespace {
// (1 - k) / (1 + k) in double precision.
double areaRatio(float k) {
  return (1.0 - static_cast<double>(k)) / (1.0 + static_cast<double>(k));
}
}  // namespace

void Sref2area(const float* k, float* area, int p) {
  for (int i = 1; i <= p; ++i) area[i] = static_cast<float>(areaRatio(k[i]));
}

void Sref2logArea(const float* k, float* la, int p) {
  for (int i = 1; i <= p; ++i) {
    // Clamped in double so that |k| = 1 gives exactly ln(0.00001 / 1.99999).
    double kc = k[i];
    if (kc > 0.99999) kc = 0.99999;
    if (kc < -0.99999) kc = -0.99999;
    la[i] = static_cast<float>(std::log((1.0 - kc) / (1.0 + kc)));
  }
}

void Sref2trueArea(const float* k, float* area, int p) {
  area[1] = static_cast<float>(areaRatio(k[1]));
  for (int i = 2; i <= p; ++i) area[i] = static_cast<float>(area[i - 1] * areaRatio(k[i]));
}

void Slpc2cep(const float* a, int p, float* c, int nc) {
  const int first = p < nc ? p : nc;
  for (int m = 1; m <= first; ++m) {
    float sum = 0.0f;
    for (int j = 1; j < m; ++j) sum += (static_cast<float>(j) * c[j]) * a[m - j];
    c[m] = a[m] + sum / static_cast<float>(m);
  }
  for (int m = p + 1; m <= nc; ++m) {
    float sum = 0.0f;
    for (int j = m - p; j < m; ++j) sum += (static_cast<float>(j) * c[j]) * a[m - j];
    c[m] = sum / static_cast<float>(m);
  }
}

void Swav2cep(const float* x, int n, float* cep, int ncep) {
  if (ncep - 1 > SLPC_MAX_ORDER)
    Spanic("Sacf2lpc:  requested ACF order(%d) is greater than hard coded maximum(%d)\n", ncep - 1,
           SLPC_MAX_ORDER);
  float acf[SLPC_MAX_ORDER + 1], a[SLPC_MAX_ORDER + 1], k[SLPC_MAX_ORDER + 1];
  Swav2acf(x, n, acf, ncep);
  Sacf2lpc(acf, ncep - 1, a, k);
  cep[0] = static_cast<float>(std::log(static_cast<double>(acf[0])));
  // The cepstrum of the order ncep-1 model: c[1 .. ncep-1] written into cep.
  Slpc2cep(a, ncep - 1, cep, ncep - 1);
}

void Slpc2psd(const float* a, int p, float g, float* psd, int n) {
  if (Sintlog2(n) == -1) return;
  for (int i = 0; i < n; ++i) {
    const float w = static_cast<float>(i * M_PI / n);
    float re = 1.0f, im = 0.0f;
    for (int j = 1; j <= p; ++j) {
      const double jw = static_cast<double>(static_cast<float>(j) * w);
      re = static_cast<float>(re - std::cos(jw) * a[j - 1]);
      im = static_cast<float>(im - std::sin(jw) * a[j - 1]);
    }
    psd[i] = g / (im * im + re * re);
  }
}

void Silpc(const float* a, int p, const float* prev, const float* x, float* e, int n) {
  if (p > n) Spanic("Silpc: filter order (%d) greater than framelength (%d)\n", p, n);
  for (int i = 0; i < n; ++i) {
    float s = 0.0f;
    const int direct = i < p ? i : p;
    for (int j = 1; j <= direct; ++j) s += a[j] * x[i - j];
    if (prev != nullptr && i < p)
      for (int j = i + 1; j <= p; ++j) s += a[j] * prev[n + i - j];
    e[i] = x[i] - s;
  }
}

void Slpc2wav(const float* a, int p, float g, float voicing, const float* prev, int n, float* out) {
  if (p > n) Spanic("Slpc2wav: filter order (%d) greater than framelength (%d)\n", p, n);
  const bool voiced = voicing >= 0.5f;
  const float noiseScale = static_cast<float>(g * std::sqrt(3.0 / n));
  for (int i = 0; i < n; ++i) {
    float s;
    if (voiced)
      s = i == 0 ? g : 0.0f;
    else
      s = noiseScale * (2.0f * SrandFloat() - 1.0f);
    const int direct = i < p ? i : p;
    for (int j = 1; j <= direct; ++j) s += a[j] * out[i - j];
    if (prev != nullptr && i < p)
      for (int j = i + 1; j <= p; ++j) s += a[j] * prev[n + i - j];
    out[i] = s;
  }
}

void Swav2clp(const float* x, int n, float* a, int p) {
  float** phi = Sfloat2d(p + 1, p + 1);
  for (int i = 0; i <= p; ++i) {
    for (int j = 0; j <= i; ++j) {
      float sum = 0.0f;
      for (int m = p; m < p + n; ++m) sum += x[m - i] * x[m - j];
      phi[i][j] = sum;
      phi[j][i] = sum;
    }
  }
  float** A = Sfloat2d(p, p);
  float* b = Sfloat1d(p);
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) A[i][j] = phi[i + 1][j + 1];
    b[i] = phi[i + 1][0];
  }
  SlinSolve(A, b, p, a);
  Sfree(b);
  Sfree(A);
  Sfree(phi);
}

int Swav2zc(const float* x, int n) {
  int count = 0;
  for (int i = 1; i < n; ++i) {
    const bool pos = x[i] > 0.0f;
    const bool prevPos = x[i - 1] > 0.0f;
    if (pos != prevPos) ++count;
  }
  return count;
}
