// PLP analysis of one frame (see plp.h), with the smoothing, the cube roots
// and the warping product in a plain form (the scalar level, and the
// definition every vector kernel must reproduce bit for bit) and in vector
// kernels for SSE2, AVX2 and AVX-512 chosen per frame by SsimdLevel.
#include "featplp/plp.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "slib/core/simd.h"
#include "slib/core/simd_target.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define PLP_NS sse2
#define PLP_VF 4
namespace {  // internal to this file
#include "featplp/plp_kernels.inc"
}  // namespace
#undef PLP_NS
#undef PLP_VF

SSIMD_TARGET_AVX2_BEGIN
#define PLP_NS avx2
#define PLP_VF 8
namespace {  // internal to this file
#include "featplp/plp_kernels.inc"
}  // namespace
#undef PLP_NS
#undef PLP_VF
SSIMD_TARGET_END

SSIMD_TARGET_AVX512_BEGIN
#define PLP_NS avx512
#define PLP_VF 16
namespace {  // internal to this file
#include "featplp/plp_kernels.inc"
}  // namespace
#undef PLP_NS
#undef PLP_VF
SSIMD_TARGET_END
#endif

namespace {

// Floats per vector of the widest kernel: the padded sizes suit every level.
constexpr int kWidest = 16;

int roundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

// The plain loops. Centred on point i (h[hw-1] weighs S[i]); points outside
// 0 .. half-1 are left out without renormalising; then the cube root.
void smoothAndCompressPlain(const float* S, int half, const float* h, int hw, float* Q, int nfilt) {
  const double third = 1.0 / 3.0;
  for (int i = 0; i < nfilt; i++) {
    int lo = std::max(0, i - hw + 1);
    int hi = std::min(half, i + hw);
    float acc = 0.5f;
    for (int j = lo; j < hi; j++) acc += S[j] * h[i - j + hw - 1];
    Q[i] = (float)std::pow((double)acc, third);
  }
}

int pitchLagPlain(const float* acf, int minLag, int half) {
  if (minLag >= half) return minLag;
  // The best value is kept beside its lag so that each step compares with a
  // register instead of reloading through the lag found so far.
  int best = minLag;
  float bestValue = acf[2 * minLag];
  for (int l = minLag + 1; l < half; l++) {
    const float v = acf[2 * l];
    if (v > bestValue) {
      bestValue = v;
      best = l;
    }
  }
  return best;
}

void cubeRootsPlain(const float* in, float* out, int n) {
  const double third = 1.0 / 3.0;
  for (int i = 0; i < n; i++) out[i] = (float)std::pow((double)in[i], third);
}

}  // namespace

PlpConstants plpConstants(const PlpConfig& cfg) {
  PlpConstants k;
  k.half = cfg.window / 2;
  // Product and quotient in single precision, rounding in double.
  float points = (float)cfg.window * cfg.maxFreq / cfg.samFreq;
  k.nfilt = (int)std::floor((double)points + 0.5);
  k.warpFs = cfg.samFreq * (float)k.nfilt / (float)k.half;
  float alpha0 = SbilinearBarkWarp(k.warpFs);
  float rate = cfg.freqWarp * SbilinearWarpRate(0.0f, alpha0);
  k.alpha = (float)(((double)rate - 1.0) / ((double)rate + 1.0));
  k.order = cfg.nplp - 1;
  k.minLag = (int)(cfg.samFreq / 300.0);
  return k;
}

int plpHarmonicSpacing(int half, int lag) { return (int)std::floor(2.0 * half / lag + 0.5); }

void plpSmoothingWindow(float* h, int hw) {
  int L = 2 * hw - 1;
  for (int i = 0; i < L; i++) h[i] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / L));
  SscaleToUnitSum(h, h, L);
}

void plpMakeSmoothingTable(PlpAnalysis* plp) {
  const PlpConstants& k = plp->k;
  int lastLag = std::max(k.minLag, k.half - 1);
  int widest = plpHarmonicSpacing(k.half, k.minLag);  // spacing falls with the lag
  std::vector<bool> used(widest + 1, false);
  size_t total = 0;
  for (int lag = k.minLag; lag <= lastLag; lag++) {
    int hw = plpHarmonicSpacing(k.half, lag);
    if (!used[hw] && hw > 0) total += 2 * hw - 1;
    used[hw] = true;
  }
  plp->smoothTable.assign(std::max<size_t>(total, 1), 0.0f);
  plp->smoothByWidth.assign(widest + 1, nullptr);
  float* next = plp->smoothTable.data();
  for (int hw = 0; hw <= widest; hw++) {
    if (!used[hw]) continue;
    plp->smoothByWidth[hw] = next;
    if (hw > 0) {
      plpSmoothingWindow(next, hw);
      next += 2 * hw - 1;
    }
  }
}

void plpInit(PlpAnalysis* plp, const PlpConfig& cfg) {
  PlpConstants k = plpConstants(cfg);
  int W = cfg.window;
  plp->cfg = cfg;
  plp->k = k;
  plp->window = W;
  plp->nplp = cfg.nplp;
  plp->fft = SmkFftPlan(W, 1);
  plp->hann = SmkHannWindow(W);
  plp->framed = Sfloat1d(W);
  plp->windowed = Sfloat1d(W);
  plp->spectrum = Sfloat1d(W);
  plp->power = Sfloat1d(W);
  plp->acf = Sfloat1d(W);
  plp->nfiltPadded = roundUp(std::max(k.nfilt, 1), kWidest);
  plp->rowsPadded = roundUp(cfg.nplp, kWidest);
  plp->compressed = Sfloat1d(plp->nfiltPadded);
  plp->warpedAcf = Sfloat1d(plp->rowsPadded);
  plp->refl = Sfloat1d(k.order);
  plp->lpc = Sfloat1d(k.order + 1);
  plp->lpc[0] = 1.0f;
  plp->warpMap = SbilinearAcfMap(k.nfilt, cfg.nplp, k.alpha, 0.0f);
  plpMakeSmoothingTable(plp);

  // The widest smoothing window reaches hw - 1 points either side.
  plp->padOrigin = roundUp((int)plp->smoothByWidth.size(), kWidest);
  int padded = plp->padOrigin + std::max(k.half, plp->nfiltPadded) + plp->padOrigin;
  plp->paddedPower = Sfloat1d(padded);
  std::fill(plp->paddedPower, plp->paddedPower + padded, 0.0f);
  plp->warpByColumn = Sfloat1d(std::max(k.nfilt, 1) * plp->rowsPadded);
  std::fill(plp->warpByColumn, plp->warpByColumn + std::max(k.nfilt, 1) * plp->rowsPadded, 0.0f);
  for (int j = 0; j < k.nfilt; j++)
    for (int i = 0; i < cfg.nplp; i++)
      plp->warpByColumn[j * plp->rowsPadded + i] = plp->warpMap[i][j];
}

void plpFree(PlpAnalysis* plp) {
  for (float* p :
       {plp->hann, plp->framed, plp->windowed, plp->spectrum, plp->power, plp->acf, plp->compressed,
        plp->warpedAcf, plp->refl, plp->lpc, plp->paddedPower, plp->warpByColumn})
    Sfree(p);
  Sfree(plp->warpMap);
  Sfree(plp->fft);
}

int plpPitchLag(const float* acf, int minLag, int half) {
  int lag = -1;
  switch (SsimdLevel()) {
#if defined(__x86_64__)
    case SSIMD_AVX512:
      lag = avx512::pitchLag(acf, minLag, half);
      break;
    case SSIMD_AVX2:
      lag = avx2::pitchLag(acf, minLag, half);
      break;
    case SSIMD_SSE2:
      lag = sse2::pitchLag(acf, minLag, half);
      break;
#endif
    default:
      break;
  }
  return lag >= 0 ? lag : pitchLagPlain(acf, minLag, half);
}

void plpCubeRoots(const float* in, float* out, int n) {
  switch (SsimdLevel()) {
#if defined(__x86_64__)
    case SSIMD_AVX512:
      avx512::cubeRoots(in, out, n);
      return;
    case SSIMD_AVX2:
      avx2::cubeRoots(in, out, n);
      return;
    case SSIMD_SSE2:
      sse2::cubeRoots(in, out, n);
      return;
#endif
    default:
      cubeRootsPlain(in, out, n);
  }
}

namespace {

// The kernels of one vector level.
struct PlpKernels {
  void (*window)(const float*, const float*, float*, int);
  void (*power)(const float*, float*, float*, int, int);
  int (*pitchLag)(const float*, int, int);
  void (*smooth)(const float*, int, const float*, int, float*, int);
  void (*cubeRoots)(const float*, float*, int);
  void (*warp)(const float*, int, const float*, int, float*);
};

#if defined(__x86_64__)
#define PLP_KERNELS(ns) \
  PlpKernels { ns::window, ns::power, ns::pitchLag, ns::smooth, ns::cubeRoots, ns::warp }
const PlpKernels kSse2 = PLP_KERNELS(sse2);
const PlpKernels kAvx2 = PLP_KERNELS(avx2);
const PlpKernels kAvx512 = PLP_KERNELS(avx512);
#undef PLP_KERNELS
#endif

// The plain steps: the scalar level, and the definition of the others.
int plainFrameMiddle(PlpAnalysis* plp, float* Q, float* r) {
  const PlpConstants& k = plp->k;
  const int W = plp->window;
  const int half = k.half;
  float* X = plp->spectrum;
  float* S = plp->power;
  float* R = plp->acf;

  // Power spectrum at 0 .. half-1, mirrored into W points with the value at
  // half the sampling frequency in the middle, so that its transform is the
  // (real) circular autocorrelation of the windowed frame.
  SfftForward(plp->fft, plp->windowed, X);
  Sfft2psd(X, S, half);
  for (int i = 1; i < half; i++) S[W - i] = S[i];
  S[half] = X[1] * X[1];
  SfftForward(plp->fft, S, R);

  // Smooth over one harmonic spacing so that the pitch harmonics of voiced
  // speech do not reach the all-pole model; then the cube-root compression
  // and the warped autocorrelation.
  int lag = pitchLagPlain(R, k.minLag, half);
  int hw = plpHarmonicSpacing(half, lag);
  smoothAndCompressPlain(S, half, plp->smoothByWidth[hw], hw, Q, k.nfilt);
  for (int i = 0; i < plp->nplp; i++) r[i] = SdotProduct(plp->warpMap[i], Q, k.nfilt);
  return lag;
}

// The same steps with the kernels of one level (the smoothing over the
// zero-padded copy of the spectrum).
int vectorFrameMiddle(PlpAnalysis* plp, const PlpKernels& kern, float* Q, float* r) {
  const PlpConstants& k = plp->k;
  const int W = plp->window;
  float* X = plp->spectrum;
  float* R = plp->acf;
  SfftForward(plp->fft, plp->windowed, X);
  kern.power(X, plp->power, plp->paddedPower + plp->padOrigin, k.half, W);
  SfftForward(plp->fft, plp->power, R);
  int lag = kern.pitchLag(R, k.minLag, k.half);
  if (lag < 0) lag = pitchLagPlain(R, k.minLag, k.half);
  int hw = plpHarmonicSpacing(k.half, lag);
  kern.smooth(plp->paddedPower, plp->padOrigin, plp->smoothByWidth[hw], hw, Q, plp->nfiltPadded);
  kern.cubeRoots(Q, Q, plp->nfiltPadded);
  kern.warp(plp->warpByColumn, plp->rowsPadded, Q, k.nfilt, r);
  return lag;
}

}  // namespace

int plpFrame(PlpAnalysis* plp, const float* samples, float* out) {
  const int W = plp->window;
  float* x = plp->windowed;
  const PlpKernels* kern = nullptr;
#if defined(__x86_64__)
  switch (SsimdLevel()) {
    case SSIMD_AVX512:
      kern = &kAvx512;
      break;
    case SSIMD_AVX2:
      kern = &kAvx2;
      break;
    case SSIMD_SSE2:
      kern = &kSse2;
      break;
  }
#endif
  if (kern != nullptr)
    kern->window(plp->hann, samples, x, W);
  else
    for (int i = 0; i < W; i++) x[i] = plp->hann[i] * samples[i];

  // Log energy per sample, floored by the 0.5 so that silence stays finite.
  float energy = SvectorSumSquare(x, W) / (float)W;
  out[0] = (float)std::log((double)energy + 0.5);

  const PlpConstants& k = plp->k;
  float* Q = plp->compressed;
  float* r = plp->warpedAcf;
  const int lag =
      kern != nullptr ? vectorFrameMiddle(plp, *kern, Q, r) : plainFrameMiddle(plp, Q, r);

  // All-pole model and its cepstrum.
  Sacf2alp(r, plp->refl, plp->lpc + 1, k.order);
  Slpc2cep(plp->lpc, k.order, out, k.order);  // 1-based: writes out[1 .. P]
  return lag;
}

void plpCheckRead(FILE* input, const char* inputName) {
  if (!ferror(input)) return;
  // The reader takes a failed read for the end of the samples; the stream's
  // error flag says otherwise. The read is made once more so that the
  // message carries that error's own number, not whatever came later.
  clearerr(input);
  errno = 0;
  if (getc(input) == EOF && ferror(input) && errno != 0) Sperror("fread(\"%s\")", inputName);
  Spanic("fread(\"%s\"): read error\n", inputName);
}

// Writes one record: the index word, then the frame's values.
static void writeRecord(uint32_t index, float* values, int nplp, FILE* out) {
  SfwriteHL(&index, 4, 1, out);
  SfwriteHL(values, 4, nplp, out);
}

long plpRunStream(PlpAnalysis* plp, FILE* input, int fileInfo, float hiPassFreq, FILE* output,
                  const char* inputName) {
  const PlpConfig& cfg = plp->cfg;
  const bool online = (fileInfo & SFTYPE_ONLINE) != 0;
  float* samples = Sfloat1d(cfg.window);
  // Output runs one frame behind the analysis so that the last frame of an
  // utterance can carry the end mark.
  float* held = Sfloat1d(cfg.nplp);   // the record waiting to be written
  float* fresh = Sfloat1d(cfg.nplp);  // the frame just computed
  long written = 0;
  SfreadSamplesState* reader =
      SfreadSamplesInit(input, fileInfo, cfg.samFreq, hiPassFreq, cfg.frame, cfg.window);
  while (reader) {
    int frames = 0;
    while (SfreadSamples(reader, samples) >= 0) {
      plpFrame(plp, samples, fresh);
      if (frames != 0) writeRecord(0, held, cfg.nplp, output);
      std::swap(held, fresh);
      frames++;
    }
    if (frames != 0) writeRecord(0x80000000u, held, cfg.nplp, output);
    written += frames;
    // A full disk or a reader that has gone shows here first when the
    // utterance fitted the stream's buffer: no point analysing more.
    if (fflush(output) != 0) Sperror("write error on the PLP output");
    SfreadSamplesFree(reader);
    plpCheckRead(input, inputName);
    reader =
        online ? SfreadSamplesInit(input, fileInfo, cfg.samFreq, hiPassFreq, cfg.frame, cfg.window)
               : nullptr;
  }
  plpCheckRead(input, inputName);
  Sfree(samples);
  Sfree(held);
  Sfree(fresh);
  return written;
}

long plpFrameCount(const PlpConfig& cfg, long nSamples) {
  if (nSamples <= 0) return 0;
  // The reader's count starts at the h opening samples (read or padded)
  // and moves by what each step reads less the step: a window is made while
  // it stays at or above 0.
  const long opening = cfg.window > cfg.frame ? (cfg.window - cfg.frame) / 2 : 0;
  return std::max(nSamples, opening) / cfg.frame;
}

long plpSamples(PlpAnalysis* plp, const int16_t* samples, long nSamples, float hiPassFreq,
                float* frames) {
  const PlpConfig& cfg = plp->cfg;
  const int step = cfg.frame;
  const int overlap = cfg.window - step;
  float* window = plp->framed;
  // The framed reader's DC filter, s = a s + c x, y = g x - s, with its
  // coefficients computed as it computes them.
  const float a = static_cast<float>(std::exp(-2.0 * M_PI * hiPassFreq / cfg.samFreq));
  const float g = static_cast<float>(1.0 / std::sqrt(static_cast<double>(a)));
  const float c = static_cast<float>((1.0 - static_cast<double>(a)) * g);
  float s = 0.0f;
  long next = 0;  // the next sample to read
  // The opening: h samples (zeros past the end) less their mean, unfiltered,
  // behind overlap - h zeros; the mean starts the filter.
  const int opening = overlap > 0 ? overlap / 2 : 0;
  if (overlap > 0) {
    const int zeros = overlap - opening;
    for (int i = 0; i < zeros; i++) window[i] = 0.0f;
    if (opening > 0 && nSamples > 0) {
      const int got = static_cast<int>(std::min<long>(opening, nSamples));
      float sum = 0.0f;
      for (int i = 0; i < got; i++) sum += static_cast<float>(samples[i]);
      s = sum / static_cast<float>(got);
      for (int i = 0; i < opening; i++)
        window[zeros + i] = (i < got ? static_cast<float>(samples[i]) : 0.0f) - s;
      next = got;
    }
  }
  const long count = plpFrameCount(cfg, nSamples);
  for (long f = 0; f < count; f++) {
    const int k = static_cast<int>(std::min<long>(step, nSamples - next));
    float* fresh = window + overlap;
    for (int i = 0; i < k; i++) {
      const float x = static_cast<float>(samples[next + i]);
      s = a * s + c * x;
      fresh[i] = g * x - s;
    }
    for (int i = k; i < step; i++) fresh[i] = 0.0f;
    next += k;
    plpFrame(plp, window, frames + f * cfg.nplp);
    // The last `overlap` values open the next window.
    if (overlap > 0) std::memmove(window, window + step, sizeof(float) * overlap);
  }
  return count;
}

// The longest analysis window taken, in samples.
static const int kMaxWindow = 65536;

void plpCheckConfig(const PlpConfig& cfg, float hiPassFreq) {
  if (cfg.frame % 2 != 0) Spanic("frame length must be even: %d\n", cfg.frame);
  if (Sintlog2(cfg.window) == -1) Spanic("window length must be a power of two: %d\n", cfg.window);
  // Four seconds at 16 kHz, far more than any analysis window needs; the
  // time and memory of a frame grow with the window.
  if (cfg.window > kMaxWindow)
    Spanic("window length must be at most %d: %d\n", kMaxWindow, cfg.window);
  if (cfg.window < cfg.frame)
    Spanic("window length (%d) < frame length (%d)\n", cfg.window, cfg.frame);
  if ((double)cfg.maxFreq > 0.5 * (double)cfg.samFreq)
    Spanic("maximum frequency (%.1f) > half sample frequency (%.1f)\n", cfg.maxFreq,
           0.5 * (double)cfg.samFreq);
  // The blank line after this message is kept from the program's first
  // release: scripts may match the whole of its output.
  if (cfg.freqWarp < 0.0f) Spanic("frequency warping is less than zero: %.1f\n\n", cfg.freqWarp);
  // Values the analysis cannot work with at all: a step of 0 would never
  // advance through the input, and the rest would index outside the arrays,
  // divide by a pitch lag of 0 or overflow it (fs / 300 must fit an int).
  // The comparisons are written so that a value that is not a number fails.
  if (cfg.frame < 1) Spanic("frame length must be positive: %d\n", cfg.frame);
  if (cfg.nplp < 1) Spanic("number of PLP coefficients must be at least 1: %d\n", cfg.nplp);
  // The linear prediction takes models of order SLPC_MAX_ORDER at most.
  if (cfg.nplp > SLPC_MAX_ORDER + 1)
    Spanic("number of PLP coefficients must be at most %d: %d\n", SLPC_MAX_ORDER + 1, cfg.nplp);
  if (!(cfg.samFreq >= 300.0f))
    Spanic("sampling frequency must be at least 300 Hz: %.1f\n", cfg.samFreq);
  if (!((double)cfg.samFreq / 300.0 < 2147483648.0))
    Spanic("sampling frequency is too high: %.1f\n", cfg.samFreq);
  if (!(cfg.maxFreq > 0.0f)) Spanic("maximum frequency must be positive: %.1f\n", cfg.maxFreq);
  // A negative corner puts the DC filter's pole outside the unit circle (the
  // samples grow without bound); far above half the sampling frequency the
  // pole underflows to 0 and the filter's gain is infinite.
  if (!(hiPassFreq >= 0.0f && (double)hiPassFreq <= 0.5 * (double)cfg.samFreq))
    Spanic("high pass frequency (%.1f) not between 0 and half sample frequency\n", hiPassFreq);
}

void plpCheckWarp(PlpAnalysis* plp) {
  // The bilinear warp is a map of the frequency axis only for |alpha| < 1:
  // freqWarp 0 gives alpha -1 (every cepstrum 0), and a very large freqWarp
  // an alpha so close to 1 that the slope, and so the matrix, is infinite.
  bool warpUsable = std::fabs(plp->k.alpha) < 1.0f;
  for (int i = 0; i < plp->cfg.nplp && warpUsable; i++)
    for (int j = 0; j < plp->k.nfilt; j++)
      if (!std::isfinite(plp->warpMap[i][j])) warpUsable = false;
  if (!warpUsable) {
    const float freqWarp = plp->cfg.freqWarp;
    plpFree(plp);
    Spanic("frequency warping out of range: %.1f\n", freqWarp);
  }
}
