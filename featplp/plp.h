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
// Compiled once into the plpcore library, which the featplp program, its
// tests and the benchmarks link. The smoothing, the cube roots and the
// warping product have vector kernels chosen at run time (SsimdLevel); every
// kernel gives the bytes of the plain loops.
#ifndef FEATPLP_PLP_H
#define FEATPLP_PLP_H

#include <cstdint>
#include <vector>

#include "featplp/plp_config.h"
#include "slib/slib.h"

// Sizes and constants derived from a PlpConfig (no allocation).
struct PlpConstants {
  int half;      // W / 2
  int nfilt;     // spectral points analysed, 0 .. nfilt-1
  float warpFs;  // sampling frequency matching the analysed band
  float alpha;   // bilinear warping factor
  int order;     // P = nplp - 1, order of the all-pole model
  int minLag;    // smallest pitch lag searched, fs / 300 Hz
};

PlpConstants plpConstants(const PlpConfig& cfg);

// Working state of the analysis: the constants, the tables made once, and
// scratch arrays reused by every frame. Made by plpInit, never freed by the
// program (it lives until exit); plpFree exists for tests and benchmarks.
struct PlpAnalysis {
  PlpConfig cfg;  // the options it was made with
  PlpConstants k;
  int window;  // W
  int nplp;
  SfftPlan* fft;                   // the real transform of W points
  float* hann;                     // W: Hann window
  float* framed;                   // W: the window plpSamples analyses
  float* windowed;                 // W: windowed frame
  float* spectrum;                 // W: its packed real transform
  float* power;                    // W: power spectrum mirrored to a symmetric sequence
  float* acf;                      // W: transform of `power` (W x circular autocorrelation)
  std::vector<float> smoothTable;  // every smoothing window a frame can use
  std::vector<const float*> smoothByWidth;  // [hw]: window of 2 hw - 1 points, or null
  float* compressed;  // nfiltPadded: smoothed, compressed spectrum Q (nfilt used)
  float* warpedAcf;   // rowsPadded: warped autocorrelation r (nplp used)
  float* refl;        // P: reflection coefficients
  float* lpc;         // P + 1: predictor a1 .. aP at lpc[1 .. P] (lpc[0] unused)
  float** warpMap;    // nplp x nfilt: warping matrix
  // For the vector kernels: the power spectrum 0 .. half-1 between runs of
  // zeros as wide as the widest smoothing window, so that every output point
  // reads the same number of inputs (a zero adds nothing to a sum that is at
  // least 0.5); the warping matrix stored by column, each column padded with
  // zero rows to rowsPadded.
  float* paddedPower;   // padOrigin + max(half, nfiltPadded) + padOrigin
  int padOrigin;        // index of point 0 in paddedPower
  int nfiltPadded;      // nfilt rounded up to a whole number of vectors
  float* warpByColumn;  // nfilt x rowsPadded
  int rowsPadded;       // nplp rounded up to a whole number of vectors
};

// Half-width hw of the smoothing window for pitch lag `lag` (>= 1): the
// harmonic spacing 2 half / lag in spectral points, rounded.
int plpHarmonicSpacing(int half, int lag);

// Fills h[0 .. 2 hw - 2] with the Hann-shaped smoothing window of half-width
// hw, scaled to unit sum; its end points are not zero.
void plpSmoothingWindow(float* h, int hw);

// Makes the smoothing windows of every pitch lag a frame can find (minLag ..
// half-1, or minLag alone when that range is empty), so that a frame only
// looks its window up. Needs minLag >= 1. A lag above four times half gives
// a spacing of 0: an empty window, and the smoothed spectrum is just 0.5.
void plpMakeSmoothingTable(PlpAnalysis* plp);

void plpInit(PlpAnalysis* plp, const PlpConfig& cfg);
void plpFree(PlpAnalysis* plp);

// The pitch lag: the lag in minLag .. half-1 with the largest autocorrelation
// (the smallest such lag on ties), or minLag when that range is empty.
// `acf` is the packed transform of the power spectrum; lag l is element 2l.
// With the kernel of the level in force (a NaN in the range, or a range
// shorter than a vector, takes the plain search).
int plpPitchLag(const float* acf, int minLag, int half);

// Analyses one window of W samples into out[0 .. nplp-1]: log energy, then
// the cepstrum c1 .. cP. Returns the pitch lag used for the smoothing.
int plpFrame(PlpAnalysis* plp, const float* samples, float* out);

// out[i] = (float)pow((double)in[i], 1.0 / 3.0) for i < n, with the kernel of
// the level in force (in and out may be the same array). The vector kernels
// compute the root in double precision and fall back to pow for any value
// whose rounding to float they cannot settle, and for values outside
// 0.5 .. FLT_MAX (the smoothed spectrum is never below 0.5).
void plpCubeRoots(const float* in, float* out, int n);

// Analyses every utterance of `input` (the whole stream, or with
// SFTYPE_ONLINE in fileInfo each utterance ended by the mark -32768) with the
// framed reader at plp->cfg's frame, window and sampling frequency, and the
// DC filter's corner hiPassFreq. `input` is at the first sample (any header
// already read); fileInfo is the sample type of the framed reader. Writes
// one record per frame to `output`:
//   index word (32-bit, HL): 0, or 0x80000000 on the last frame of an utterance
//   nplp floats (HL): log energy, then the cepstrum c1 .. c(nplp-1)
// and flushes `output` after each utterance, so that in a live chain each
// utterance reaches the next program as soon as its end mark has been read.
// Returns the number of records written. A read error on `input` ends the
// process with a message naming `inputName`; `input` and `output` stay open.
// featplp's checks of its settings, with its messages: ends the process on
// a value the analysis cannot work with (before plpInit).
void plpCheckConfig(const PlpConfig& cfg, float hiPassFreq);
// After plpInit: ends the process, the analysis freed, when the frequency
// warping leaves no usable map of the frequency axis.
void plpCheckWarp(PlpAnalysis* plp);

long plpRunStream(PlpAnalysis* plp, FILE* input, int fileInfo, float hiPassFreq, FILE* output,
                  const char* inputName);

// The frames of one utterance of nSamples samples: the number of windows
// the framed reader cuts from a file of them (0 for none; with an overlap of
// h = (window - frame) / 2 opening samples, max(nSamples, h) / frame).
long plpFrameCount(const PlpConfig& cfg, long nSamples);

// featplp's analysis of one utterance held in memory (16-bit samples in the
// host's order): the samples pass the framed reader's DC filter of corner
// hiPassFreq and are cut into windows exactly as that reader cuts a file of
// them (slib/dsp/wave.h), and plpFrame analyses each window into
// frames[f * nplp .. f * nplp + nplp - 1]. frames holds plpFrameCount
// frames; returns that count. The values are those plpRunStream writes for
// a file of the same samples, bit for bit. Allocates nothing; the analysis
// is used as plpFrame uses it (one thread per PlpAnalysis).
long plpSamples(PlpAnalysis* plp, const int16_t* samples, long nSamples, float hiPassFreq,
                float* frames);

// Ends the process with the error of a read that failed on `input` (named
// `inputName` in the message); does nothing when the stream's error flag is
// clear.
void plpCheckRead(FILE* input, const char* inputName);

#endif
