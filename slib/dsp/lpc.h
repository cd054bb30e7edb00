// Frame-level speech analysis: analysis windows, mean removal,
// autocorrelation, Levinson-Durbin, reflection coefficients and area
// functions, predictor to cepstrum, model spectrum, inverse filtering and
// all-pole synthesis, the covariance method and zero crossings.
//
// Sign convention: the model predicts x[m] from sum_{j=1..p} a_j x[m-j];
// the inverse filter is A(z) = 1 - sum a_j z^-j, the model spectrum
// g / |A|^2. Reflection coefficients k_i equal a_i of the order-i model.
//
// Indexing
//   0-based (element j holds a_(j+1) or k_(j+1)): Sacf2alp, Sref2lpc,
//     Slpc2psd, Swav2clp.
//   1-based (element 0 of a predictor array is not read; coefficient i is
//     element i): Sacf2lpc (sets a[0] = 1.0), Slpc2cep, Silpc, Slpc2wav,
//     Sref2area, Sref2logArea, Sref2trueArea. A caller with 0-based storage
//     passes the address one element before its first coefficient.
//
// Precision: single-precision float throughout; sums run from 0 in index
// order; calls into the math library are made in double precision and
// rounded back to float, as noted per routine in the source.
//
// Ownership: all arrays belong to the caller. SmkHannWindow and
// SmkHammWindow return new arrays (free with Sfree). ShammWindow,
// SHammwindow, SzeroMeanHammWindow and Swav2ham2acf keep their own Hamming
// window (and work buffer) in static storage, remade when the length
// changes: not for concurrent use.
//
// Failures end the process through Spanic: an order above 64 for Sacf2alp,
// Sacf2lpc, Sref2lpc (and more than 64 coefficients for Swav2cep), and a
// filter order above the frame length for Silpc and Slpc2wav. A non-positive
// prediction error stops a recursion early, leaving the remaining
// coefficients 0.
#ifndef SLIB_DSP_LPC_H
#define SLIB_DSP_LPC_H
#include <cstdint>

#include "slib/core/core.h"

// Largest order of the recursions (their work vectors are fixed arrays).
#define SLPC_MAX_ORDER 64

// New window of n floats: 0.5 - 0.5 cos(2 pi i / (n-1)) (Hann) or
// 0.54 - 0.46 cos(2 pi i / (n-1)) (Hamming); symmetric.
float* SmkHannWindow(int n);
float* SmkHammWindow(int n);

// out[i] = w[i] * in[i] with the cached Hamming window of length n.
void ShammWindow(const float* in, float* out, int n);
// The same from 16-bit samples.
void SHammwindow(const int16_t* in, int n, float* out);
// out[i] = in[i] - mean(in).
void SzeroMean(const float* in, float* out, int n);
// out[i] = w[i] * (in[i] - mean), the mean taken with an integer running sum
// (each partial sum truncated toward zero).
void SzeroMeanHammWindow(const float* in, float* out, int n);

// acf[k] = sum_{i=0..n-1-k} x[i] x[i+k], k = 0 .. p-1.
void Swav2acf(const float* x, int n, float* acf, int p);
// The same on the Hamming-windowed x.
void Swav2ham2acf(const float* x, int n, float* acf, int p);

// Levinson-Durbin from acf[0 .. p] to refl[0 .. p-1] and alp[0 .. p-1];
// returns the final prediction error.
float Sacf2alp(const float* acf, float* refl, float* alp, int p);
// Levinson-Durbin, 1-based: a[0] = 1, a[1 .. p], k[1 .. p] (k[0] untouched);
// returns the final prediction error.
float Sacf2lpc(const float* acf, int p, float* a, float* k);
// acf of p+1 lags of x[0 .. n-1], then Sacf2lpc(acf, p, a, k).
float Swav2lpc(const float* x, int n, float* acf, int p, float* a, float* k);
// Step-up recursion, 0-based: refl[0 .. p-1] to alp[0 .. p-1].
void Sref2lpc(const float* refl, float* alp, int p);

// 1-based area functions of k[1 .. p] into element 1 .. p:
// (1 - k) / (1 + k); its log with k clamped to +-0.99999; running product.
void Sref2area(const float* k, float* area, int p);
void Sref2logArea(const float* k, float* la, int p);
void Sref2trueArea(const float* k, float* area, int p);

// Cepstrum c[1 .. nc] of the model 1/A(z) with a[1 .. p] (no c[0]).
void Slpc2cep(const float* a, int p, float* c, int nc);
// cep[0] = ln acf[0], cep[1 .. ncep-1] the cepstrum of the order ncep-1 model
// of x[0 .. n-1]. ncep at most 65.
void Swav2cep(const float* x, int n, float* cep, int ncep);
// psd[i] = g / |A(exp(i w))|^2 at w = i pi / n, i = 0 .. n-1, a 0-based;
// nothing is written when n is not a power of two.
void Slpc2psd(const float* a, int p, float g, float* psd, int n);

// Inverse filter: e[i] = x[i] - sum_{j=1..p} a[j] x[i-j] over n samples;
// history from prev[0 .. n-1] (the previous frame) if given, else zero.
void Silpc(const float* a, int p, const float* prev, const float* x, float* e, int n);
// All-pole synthesis of n samples from a pulse of height g (voicing >= 0.5)
// or uniform noise of energy g^2 per frame; history from prev if given.
void Slpc2wav(const float* a, int p, float g, float voicing, const float* prev, int n, float* out);
// Covariance method: x holds p history samples then the n frame samples;
// a[0 .. p-1] receives the predictor (0-based). p >= 1.
void Swav2clp(const float* x, int n, float* a, int p);
// Number of sign changes in x[0 .. n-1] (0 counts as negative).
int Swav2zc(const float* x, int n);

#endif
