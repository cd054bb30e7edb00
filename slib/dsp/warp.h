// Bilinear (first-order all-pass) frequency warping:
//     w' = w + 2 atan(alpha sin w / (1 - alpha cos w)),  |alpha| < 1,
// for normalised frequencies w in [0, pi]; positive alpha stretches the low
// frequencies. The warping matrix turns a power spectrum on a linear grid
// into the autocorrelation of the warped spectrum with one matrix product.
//
// Matrices are row-pointer float matrices made with Sfloat2d; the caller
// owns them and frees each with one Sfree. Filter states are float arrays of
// p values owned by the caller and carried from call to call.
//
// Precision: single-precision float values; the trigonometric functions,
// square roots and powers in double precision, rounded back to float, as
// noted per routine in the source.
//
// Failures: SbilinearAcfMap ends the process (Spanic) when bark != 0.
// Nothing guards |alpha| >= 1, for which the map and filters are
// meaningless.
#ifndef SLIB_DSP_WARP_H
#define SLIB_DSP_WARP_H
#include "slib/core/core.h"

// The warped frequency w'.
float SbilinearWarp(float w, float alpha);
// The slope dw'/dw = (1 - alpha^2) / (1 + alpha^2 - 2 alpha cos w).
float SbilinearWarpRate(float w, float alpha);
// Warping factor approximating the Bark scale at samFreq Hz
// (0.5666177 at 16000 Hz).
float SbilinearBarkWarp(float samFreq);

// New nOut by nIn matrix: map[k][j] = rate(w_j) cos(k w'_j), w_j = j pi / nIn,
// so that r[k] = sum_j map[k][j] P[j] is the warped autocorrelation of the
// power spectrum P[0 .. nIn-1]. bark must be 0.
float** SbilinearAcfMap(int nIn, int nOut, float alpha, float bark);
// Warped autocorrelation acf[0 .. p-1] of x[0 .. n-1] (windowed by win when
// given): power spectrum of the frame zero-padded to 2n, then map (made by
// SbilinearAcfMap(n, p, alpha, 0)). work holds 2n floats, or is null to
// allocate them for the call.
void SbilinearWav2acf(const float* x, const float* win, float* work, int n, float** map, float* acf,
                      int p);

// New n by n matrix, upper triangle filled:
// T[i][j] = C(j, i) (1 - alpha^2)^i (-alpha)^(j-i) for i <= j.
float** SbilinearTransMap(int n, float alpha);
// Warped predictor: from 1-based a[1 .. n-1] into out[1 .. n-1], normalised
// so that out[0] = 1. out[0] must hold 1 on entry; a and out may be the same
// array.
void SbilinearTransLPC(const float* a, float** T, float* out, int n);

// Warped all-pole synthesis (y = x + s) and inverse filter (y = x - s) of
// n samples, s = sum_j c[j] state[j] over the p-stage all-pass chain. The
// two are inverses of each other for the same c, alpha and starting state.
void SbilinearFilter(const float* x, float* y, int n, const float* c, float* state, int p,
                     float alpha);
void SbilinearInvFilter(const float* x, float* y, int n, const float* c, float* state, int p,
                        float alpha);

#endif
