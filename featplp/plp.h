// PLP analysis of one frame: the computation behind featplp.
//
// A frame of W samples (already DC-filtered by the framed reader) becomes
// nplp values: the log energy of the Hann-windowed frame, then the cepstrum
// c1 .. c(nplp-1) of an all-pole model of order P = nplp - 1 fitted to the
// pitch-smoothed, cube-root-compressed power spectrum on a bilinearly warped
// (Bark-like) frequency axis.
//
//   window -> Hann -> log energy
//          -> real FFT -> power spectrum, mirrored to W symmetric points
//          -> real FFT again = circular autocorrelation -> pitch lag Lp
//          -> smooth the spectrum with a Hann window one harmonic spacing
//             (2 half / Lp points) wide, add 0.5, cube root -> Q[0 .. nfilt-1]
//          -> warping matrix x Q = warped autocorrelation r[0 .. P]
//          -> Levinson-Durbin -> predictor -> cepstrum
//
// Everything that does not depend on the signal (Hann window, warping matrix,
// the smoothing window of every possible pitch lag) is made once by plpInit;
// plpFrame allocates nothing. The precision of each
// step (single, or double and rounded back) is fixed so that the output is
// the same bit for bit on every host.
//
// Shared by the featplp program and its benchmark; header-only so that both
// compile the same code.
#ifndef FEATPLP_PLP_H
#define FEATPLP_PLP_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "slib/slib.h"

// The options that shape the analysis (featplp's command-line values).
struct PlpConfig {
  int frame = 256;           // frame step n in samples
  int window = 512;          // window length W in samples, a power of two
  float samFreq = 16000.0f;  // sampling frequency fs in Hz
  float maxFreq = 8000.0f;   // highest frequency analysed, Hz
  float freqWarp = 1.0f;     // scales the slope of the warp at 0 Hz
  int nplp = 13;             // values per frame, log energy included
};

// Sizes and constants derived from a PlpConfig (no allocation).
struct PlpConstants {
  int half;      // W / 2
  int nfilt;     // spectral points analysed, 0 .. nfilt-1
  float warpFs;  // sampling frequency matching the analysed band
  float alpha;   // bilinear warping factor
  int order;     // P = nplp - 1, order of the all-pole model
  int minLag;    // smallest pitch lag searched, fs / 300 Hz
};

inline PlpConstants plpConstants(const PlpConfig& cfg) {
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

// Working state of the analysis: the constants, the tables made once, and
// scratch arrays reused by every frame. Made by plpInit, never freed by the
// program (it lives until exit); plpFree exists for tests and benchmarks.
struct PlpAnalysis {
  PlpConstants k;
  int window;        // W
  int nplp;
  float* hann;       // W: Hann window
  float* windowed;   // W: windowed frame
  float* spectrum;   // W: its packed real transform
  float* power;      // W: power spectrum mirrored to a symmetric sequence
  float* acf;        // W: transform of `power` (W x circular autocorrelation)
  std::vector<float> smoothTable;          // every smoothing window a frame can use
  std::vector<const float*> smoothByWidth; // [hw]: window of 2 hw - 1 points, or null
  float* compressed; // nfilt: smoothed, compressed spectrum Q
  float* warpedAcf;  // nplp: warped autocorrelation r
  float* refl;       // P: reflection coefficients
  float* lpc;        // P + 1: predictor a1 .. aP at lpc[1 .. P] (lpc[0] unused)
  float** warpMap;   // nplp x nfilt: warping matrix
};

// Half-width hw of the smoothing window for pitch lag `lag` (>= 1): the
// harmonic spacing 2 half / lag in spectral points, rounded.
inline int plpHarmonicSpacing(int half, int lag) {
  return (int)std::floor(2.0 * half / lag + 0.5);
}

// Fills h[0 .. 2 hw - 2] with the Hann-shaped smoothing window of half-width
// hw, scaled to unit sum; its end points are not zero.
inline void plpSmoothingWindow(float* h, int hw) {
  int L = 2 * hw - 1;
  for (int i = 0; i < L; i++)
    h[i] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / L));
  SscaleToUnitSum(h, h, L);
}

// Makes the smoothing windows of every pitch lag a frame can find (minLag ..
// half-1, or minLag alone when that range is empty), so that a frame only
// looks its window up. Needs minLag >= 1. A lag above four times half gives
// a spacing of 0: an empty window, and the smoothed spectrum is just 0.5.
inline void plpMakeSmoothingTable(PlpAnalysis* plp) {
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

inline void plpInit(PlpAnalysis* plp, const PlpConfig& cfg) {
  PlpConstants k = plpConstants(cfg);
  int W = cfg.window;
  plp->k = k;
  plp->window = W;
  plp->nplp = cfg.nplp;
  plp->hann = SmkHannWindow(W);
  plp->windowed = Sfloat1d(W);
  plp->spectrum = Sfloat1d(W);
  plp->power = Sfloat1d(W);
  plp->acf = Sfloat1d(W);
  plp->compressed = Sfloat1d(k.nfilt);
  plp->warpedAcf = Sfloat1d(cfg.nplp);
  plp->refl = Sfloat1d(k.order);
  plp->lpc = Sfloat1d(k.order + 1);
  plp->lpc[0] = 1.0f;
  plp->warpMap = SbilinearAcfMap(k.nfilt, cfg.nplp, k.alpha, 0.0f);
  plpMakeSmoothingTable(plp);
}

inline void plpFree(PlpAnalysis* plp) {
  for (float* p : {plp->hann, plp->windowed, plp->spectrum, plp->power, plp->acf,
                   plp->compressed, plp->warpedAcf, plp->refl, plp->lpc})
    Sfree(p);
  Sfree(plp->warpMap);
}

// The pitch lag: the lag in minLag .. half-1 with the largest autocorrelation
// (the smallest such lag on ties), or minLag when that range is empty.
// `acf` is the packed transform of the power spectrum; lag l is element 2l.
inline int plpPitchLag(const float* acf, int minLag, int half) {
  if (minLag >= half) return minLag;
  int best = minLag;
  for (int l = minLag + 1; l < half; l++)
    if (acf[2 * l] > acf[2 * best]) best = l;
  return best;
}

// Analyses one window of W samples into out[0 .. nplp-1]: log energy, then
// the cepstrum c1 .. cP. Returns the pitch lag used for the smoothing.
inline int plpFrame(PlpAnalysis* plp, const float* samples, float* out) {
  const PlpConstants& k = plp->k;
  const int W = plp->window;
  const int half = k.half;
  float* x = plp->windowed;
  float* X = plp->spectrum;
  float* S = plp->power;
  float* R = plp->acf;

  for (int i = 0; i < W; i++) x[i] = plp->hann[i] * samples[i];

  // Log energy per sample, floored by the 0.5 so that silence stays finite.
  float energy = SvectorSumSquare(x, W) / (float)W;
  out[0] = (float)std::log((double)energy + 0.5);

  // Power spectrum at 0 .. half-1, mirrored into W points with the value at
  // half the sampling frequency in the middle, so that its transform is the
  // (real) circular autocorrelation of the windowed frame.
  Srfft(x, X, W);
  Sfft2psd(X, S, half);
  for (int i = 1; i < half; i++) S[W - i] = S[i];
  S[half] = X[1] * X[1];
  Srfft(S, R, W);

  // Smooth over one harmonic spacing so that the pitch harmonics of voiced
  // speech do not reach the all-pole model.
  int lag = plpPitchLag(R, k.minLag, half);
  int hw = plpHarmonicSpacing(half, lag);
  const float* h = plp->smoothByWidth[hw];

  // Centred on point i (h[hw-1] weighs S[i]); points outside 0 .. half-1
  // are left out without renormalising. Then the cube-root compression.
  const double third = 1.0 / 3.0;
  float* Q = plp->compressed;
  for (int i = 0; i < k.nfilt; i++) {
    int lo = std::max(0, i - hw + 1);
    int hi = std::min(half, i + hw);
    float acc = 0.5f;
    for (int j = lo; j < hi; j++) acc += S[j] * h[i - j + hw - 1];
    Q[i] = (float)std::pow((double)acc, third);
  }

  // Warped autocorrelation, all-pole model, its cepstrum.
  for (int i = 0; i < plp->nplp; i++)
    plp->warpedAcf[i] = SdotProduct(plp->warpMap[i], Q, k.nfilt);
  Sacf2alp(plp->warpedAcf, plp->refl, plp->lpc + 1, k.order);
  Slpc2cep(plp->lpc, k.order, out, k.order);  // 1-based: writes out[1 .. P]
  return lag;
}

#endif
