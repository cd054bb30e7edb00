// Radix-2 transforms: bit-reversal permutation, then butterfly passes of
// increasing span whose twiddle factor depends only on the group
// (a' = a + b, b' = (a - b) w), with the twiddles stored in bit-reversed
// order so that group g of every pass reads table entry g. The real
// transform packs n reals as n/2 complex values and untangles the result
// with the real-fix table.
//
// The butterflies and the forward real fix come in a plain form (the scalar
// level, which defines the result), an SSE2 form and generic vector forms
// for AVX2 and AVX-512 (fft_kernels.inc), chosen per call by SsimdLevel.
// Every form performs the same operations on every value, so all give the
// same bits.
#include "slib/dsp/fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "slib/core/simd.h"
#include "slib/core/simd_target.h"
#include "slib/dsp/kept_buffer.h"

#if defined(__x86_64__)
#include <immintrin.h>

SSIMD_TARGET_AVX2_BEGIN
#define FFT_NS avx2
#define FFT_VF 8
namespace {  // internal to this file
#include "slib/dsp/fft_kernels.inc"
}  // namespace
#undef FFT_NS
#undef FFT_VF
SSIMD_TARGET_END

SSIMD_TARGET_AVX512_BEGIN
#define FFT_NS avx512
#define FFT_VF 16
namespace {  // internal to this file
#include "slib/dsp/fft_kernels.inc"
}  // namespace
#undef FFT_NS
#undef FFT_VF
SSIMD_TARGET_END
#endif

namespace {

// Largest log2 of a complex length the tables are built for.
constexpr int kMaxLevel = 30;
// Transforms above this many complex values run their first passes block by
// block: 512 complex values are 4 KB of floats, nine passes (spans 1 .. 256)
// stay inside one block.
constexpr int kBlock = 512;

// Bit-reversal pair list of one level (complex length 2^level). Each pair
// (i, j) stands for four exchanges; see permute().
struct BitRevList {
  bool made = false;
  int count = 0;
  int* pairs = nullptr;  // 2 * count ints: i0, j0, i1, j1, ...
};
BitRevList bitRevLists[kMaxLevel + 1];

// Butterfly twiddles for the largest complex length asked for so far:
// twiddleLength / 2 + 1 complex values in bit-reversed order.
float* twiddle = nullptr;
int twiddleLength = 0;

// Real-fix tables, one per real length 2^level: n / 4 complex values
// exp(2 pi i j / n) in natural order (one value, (1, 0), for length 2 and 4).
float* realFixTables[kMaxLevel + 1];

// Buffer of Swav2psd, kept between calls.
SkeptBuffer psdBuffer;

// log2 of n if n is a power of two not above 2^kMaxLevel, else -1.
int exactLog2(int n) {
  if (n < 1 || (n & (n - 1)) != 0) return -1;
  int b = 0;
  while ((1 << b) != n) ++b;
  return b > kMaxLevel ? -1 : b;
}

unsigned reverseBits(unsigned x, int bits) {
  unsigned r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (x & 1u);
    x >>= 1;
  }
  return r;
}

int makeBitRevList(int level) {
  BitRevList& list = bitRevLists[level];
  if (list.made) return 0;
  if (level < 2) {
    list.made = true;
    return 0;
  }
  const int n = 1 << level;
  const int room = ((1 << (level - 2)) + (1 << ((level + 1) / 2 - 1))) / 2;
  int* pairs = static_cast<int*>(std::malloc(sizeof(int) * 2 * room));
  if (pairs == nullptr) return -2;
  int count = 0;
  for (int i = 0; i < n / 2; i += 2) {
    const int j = static_cast<int>(reverseBits(static_cast<unsigned>(i), level));
    if (j >= i) {
      pairs[2 * count] = i;
      pairs[2 * count + 1] = j;
      ++count;
    }
  }
  list.pairs = pairs;
  list.count = count;
  list.made = true;
  return 0;
}

// Twiddle table for complex length m (a power of two >= 2): for k below m/4
// and j the bit reversal of k over log2(m) - 1 bits, entry j is
// exp(2 pi i k / m) and entry j + 1 that value times i; entry m/2 is 1.
// A table for a smaller length is a prefix of this one.
int makeTwiddle(int m) {
  if (m <= twiddleLength) return 0;
  const int entries = m / 2 + 1;
  float* table = static_cast<float*>(std::malloc(sizeof(float) * 2 * entries));
  if (table == nullptr) return -2;
  const int bits = exactLog2(m) - 1;
  table[0] = 1.0f;
  table[1] = 0.0f;
  for (int k = 0; k < m / 4; ++k) {
    const int j = static_cast<int>(reverseBits(static_cast<unsigned>(k), bits));
    const double t = 2.0 * M_PI * k / m;
    const float c = static_cast<float>(std::cos(t));
    const float s = static_cast<float>(std::sin(t));
    table[2 * j] = c;
    table[2 * j + 1] = s;
    table[2 * (j + 1)] = -s;
    table[2 * (j + 1) + 1] = c;
  }
  table[2 * (m / 2)] = 1.0f;
  table[2 * (m / 2) + 1] = 0.0f;
  std::free(twiddle);
  twiddle = table;
  twiddleLength = m;
  return 0;
}

int makeRealFix(int m, int level) {
  if (realFixTables[level] != nullptr) return 0;
  const int entries = m / 4 > 0 ? m / 4 : 1;
  float* table = static_cast<float*>(std::malloc(sizeof(float) * 2 * entries));
  if (table == nullptr) return -2;
  table[0] = 1.0f;
  table[1] = 0.0f;
  for (int j = 1; j < m / 4; ++j) {
    const double t = 2.0 * M_PI * j / m;
    table[2 * j] = static_cast<float>(std::cos(t));
    table[2 * j + 1] = static_cast<float>(std::sin(t));
  }
  realFixTables[level] = table;
  return 0;
}

// Bit-reversal permutation of n complex values. Pair (i, j) exchanges
// i <-> j, i+1 <-> j+n/2, i+n/2 <-> j+1 and i+n/2+1 <-> j+n/2+1 as one
// permutation; for i == j that leaves only i+1 <-> i+n/2.
void permute(float* data, int n, const BitRevList& list) {
  const int half = n / 2;
  auto swap = [data](int p, int q) {
    float* a = data + 2 * p;
    float* b = data + 2 * q;
    const float re = a[0], im = a[1];
    a[0] = b[0];
    a[1] = b[1];
    b[0] = re;
    b[1] = im;
  };
  for (int t = 0; t < list.count; ++t) {
    const int i = list.pairs[2 * t];
    const int j = list.pairs[2 * t + 1];
    if (i == j) {
      swap(i + 1, i + half);
    } else {
      swap(i, j);
      swap(i + 1, j + half);
      swap(i + half, j + 1);
      swap(i + half + 1, j + half + 1);
    }
  }
}

// One butterfly on the complex values at a and b with twiddle (wr, wi).
// The rotation is formed in double precision (the products of two floats
// are exact there) and rounded once to float: this is the rounding the
// stored feature values were made with, and the PLP cepstra of strongly
// peaked spectra depend on it in the fifth decimal.
inline void butterfly(float* a, float* b, float wr, float wi) {
  const float tr = a[0] - b[0];
  const float ti = a[1] - b[1];
  a[0] = a[0] + b[0];
  a[1] = a[1] + b[1];
  b[0] = static_cast<float>(static_cast<double>(tr) * wr - static_cast<double>(ti) * wi);
  b[1] = static_cast<float>(static_cast<double>(tr) * wi + static_cast<double>(ti) * wr);
}

inline void butterflyUnit(float* a, float* b) {
  const float tr = a[0] - b[0];
  const float ti = a[1] - b[1];
  a[0] = a[0] + b[0];
  a[1] = a[1] + b[1];
  b[0] = tr;
  b[1] = ti;
}

namespace plain {

// The pass of span 1 over groups g0 .. g1-1 (the adjacent pairs 2g, 2g+1),
// unrolled by four. sign is +1 forward, -1 inverse (conjugate twiddles).
void passSpan1(float* data, int g0, int g1, float sign) {
  int g = g0;
  if (g == 0 && g < g1) {
    butterflyUnit(data, data + 2);
    ++g;
  }
  for (; g + 4 <= g1; g += 4) {
    float* d = data + 4 * g;
    const float* w = twiddle + 2 * g;
    butterfly(d, d + 2, w[0], sign * w[1]);
    butterfly(d + 4, d + 6, w[2], sign * w[3]);
    butterfly(d + 8, d + 10, w[4], sign * w[5]);
    butterfly(d + 12, d + 14, w[6], sign * w[7]);
  }
  for (; g < g1; ++g) {
    float* d = data + 4 * g;
    butterfly(d, d + 2, twiddle[2 * g], sign * twiddle[2 * g + 1]);
  }
}

// A pass of span s (> 1) over groups g0 .. g1-1; group g covers the 2s
// complex values from 2sg.
void passSpan(float* data, int s, int g0, int g1, float sign) {
  for (int g = g0; g < g1; ++g) {
    float* a = data + 4 * s * g;
    float* b = a + 2 * s;
    if (g == 0) {
      for (int p = 0; p < s; ++p) butterflyUnit(a + 2 * p, b + 2 * p);
    } else {
      const float wr = twiddle[2 * g];
      const float wi = sign * twiddle[2 * g + 1];
      for (int p = 0; p < s; ++p) butterfly(a + 2 * p, b + 2 * p, wr, wi);
    }
  }
}

}  // namespace plain

#if defined(__x86_64__)
namespace sse2 {
// Two-lane forms of the butterflies (SSE2, part of every x86-64). They give
// the same bits as the scalar forms: the float sums and differences are the
// same operations, and the rotation (tr wr - ti wi, tr wi + ti wr) is formed
// from the same exact double products, the subtraction being the addition
// of the negated product.

// Rotates the complex value in the low two lanes of t by (wr, wi), where
// wr = (wr, wr) and wi = (-wi, wi) as doubles; returns it as two floats in
// the low lanes.
inline __m128 rotate(__m128 t, __m128d wr, __m128d wi) {
  const __m128d d = _mm_cvtps_pd(t);                // (tr, ti)
  const __m128d swapped = _mm_shuffle_pd(d, d, 1);  // (ti, tr)
  const __m128d r = _mm_add_pd(_mm_mul_pd(d, wr), _mm_mul_pd(swapped, wi));
  return _mm_cvtpd_ps(r);
}

// One group of the span-1 pass: the adjacent pair 2g, 2g+1.
inline void span1Group(float* data, int g, float sign) {
  float* d = data + 4 * g;
  const double wi = static_cast<double>(sign * twiddle[2 * g + 1]);
  const __m128d wrv = _mm_set1_pd(static_cast<double>(twiddle[2 * g]));
  const __m128d wiv = _mm_set_pd(wi, -wi);
  const __m128 x = _mm_loadu_ps(d);                                // a, b
  const __m128 y = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 3, 2));  // b, a
  const __m128 sum = _mm_add_ps(x, y);
  const __m128 diff = _mm_sub_ps(x, y);
  _mm_storeu_ps(d, _mm_movelh_ps(sum, rotate(diff, wrv, wiv)));
}

// The pass of span 1 over groups g0 .. g1-1, unrolled by four. sign is +1
// forward, -1 inverse (conjugate twiddles).
void passSpan1(float* data, int g0, int g1, float sign) {
  int g = g0;
  if (g == 0 && g < g1) {
    butterflyUnit(data, data + 2);
    ++g;
  }
  for (; g + 4 <= g1; g += 4) {
    span1Group(data, g, sign);
    span1Group(data, g + 1, sign);
    span1Group(data, g + 2, sign);
    span1Group(data, g + 3, sign);
  }
  for (; g < g1; ++g) span1Group(data, g, sign);
}

void passSpan(float* data, int s, int g0, int g1, float sign) {
  for (int g = g0; g < g1; ++g) {
    float* a = data + 4 * s * g;
    float* b = a + 2 * s;
    if (g == 0) {
      for (int p = 0; p < 2 * s; p += 4) {
        const __m128 x = _mm_loadu_ps(a + p);
        const __m128 y = _mm_loadu_ps(b + p);
        _mm_storeu_ps(a + p, _mm_add_ps(x, y));
        _mm_storeu_ps(b + p, _mm_sub_ps(x, y));
      }
    } else {
      const double wi = static_cast<double>(sign * twiddle[2 * g + 1]);
      const __m128d wrv = _mm_set1_pd(static_cast<double>(twiddle[2 * g]));
      const __m128d wiv = _mm_set_pd(wi, -wi);
      for (int p = 0; p < 2 * s; p += 4) {  // two complex values at a time (s is even)
        const __m128 x = _mm_loadu_ps(a + p);
        const __m128 y = _mm_loadu_ps(b + p);
        const __m128 diff = _mm_sub_ps(x, y);
        _mm_storeu_ps(a + p, _mm_add_ps(x, y));
        const __m128 lo = rotate(diff, wrv, wiv);
        const __m128 hi = rotate(_mm_movehl_ps(diff, diff), wrv, wiv);
        _mm_storeu_ps(b + p, _mm_movelh_ps(lo, hi));
      }
    }
  }
}

}  // namespace sse2
#endif

// The plain passes over the blocks of kBlock values, then whole passes
// (the group index continues across blocks, so the result is that of the
// unblocked passes). PassSpan1 and PassSpan are the span-1 and general passes
// of one level.
template <void (*PassSpan1)(float*, int, int, float),
          void (*PassSpan)(float*, int, int, int, float)>
void blockedButterflies(float* data, int n, float sign) {
  int firstWholePass = 1;
  if (n > kBlock) {
    for (int q = 0; q < n / kBlock; ++q) {
      PassSpan1(data, q * (kBlock / 2), (q + 1) * (kBlock / 2), sign);
      for (int s = 2; s < kBlock; s *= 2) {
        const int groups = kBlock / (2 * s);
        PassSpan(data, s, q * groups, (q + 1) * groups, sign);
      }
    }
    firstWholePass = kBlock;
  } else {
    PassSpan1(data, 0, n / 2, sign);
    firstWholePass = 2;
  }
  for (int s = firstWholePass; s < n; s *= 2) PassSpan(data, s, 0, n / (2 * s), sign);
}

void butterflies(float* data, int n, float sign) {
  switch (SsimdLevel()) {
#if defined(__x86_64__)
    case SSIMD_AVX512:
      if (n >= 16) return avx512::butterflies(data, n, twiddle, sign, kBlock);
      [[fallthrough]];
    case SSIMD_AVX2:
      if (n >= 8) return avx2::butterflies(data, n, twiddle, sign, kBlock);
      [[fallthrough]];
    case SSIMD_SSE2:
      return blockedButterflies<sse2::passSpan1, sse2::passSpan>(data, n, sign);
#endif
    default:
      return blockedButterflies<plain::passSpan1, plain::passSpan>(data, n, sign);
  }
}

// Complex transform of n values, n a power of two >= 2, tables made.
void complexTransform(float* data, int n, int level, int dir) {
  permute(data, n, bitRevLists[level]);
  butterflies(data, n, dir >= 0 ? 1.0f : -1.0f);
}

// Bit-reversed index of every complex value, per level up to
// kMaxGatherLevel, for the transforms that read their input from another
// array: the permutation is then done while copying.
constexpr int kMaxGatherLevel = 14;
int* reversals[kMaxGatherLevel + 1];

const int* reversalTable(int level) {
  if (level > kMaxGatherLevel) return nullptr;
  if (reversals[level] == nullptr) {
    const int n = 1 << level;
    int* table = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(n)));
    if (table == nullptr) return nullptr;
    for (int i = 0; i < n; ++i)
      table[i] = static_cast<int>(reverseBits(static_cast<unsigned>(i), level));
    reversals[level] = table;
  }
  return reversals[level];
}

bool overlap(const float* a, const float* b, int count) { return a < b + count && b < a + count; }

// The complex transform of the n values at src into dst (both n complex
// values), tables made: the same values in the same places before the
// butterflies as copying, then permuting in place.
void complexTransformFrom(const float* src, float* dst, int n, int level, int dir) {
  const int* reversal = src != dst && !overlap(src, dst, 2 * n) ? reversalTable(level) : nullptr;
  if (reversal == nullptr) {
    if (src != dst) std::memmove(dst, src, sizeof(float) * 2 * static_cast<size_t>(n));
    complexTransform(dst, n, level, dir);
    return;
  }
  switch (SsimdLevel()) {
#if defined(__x86_64__)
    case SSIMD_AVX512:
      if (n >= 8) {
        avx512::permuteFrom(src, dst, n, reversal);
        break;
      }
      [[fallthrough]];
    case SSIMD_AVX2:
      if (n >= 4) {
        avx2::permuteFrom(src, dst, n, reversal);
        break;
      }
      [[fallthrough]];
#endif
    default:
      for (int i = 0; i < n; ++i)
        std::memcpy(dst + 2 * i, src + 2 * reversal[i], 2 * sizeof(float));
  }
  butterflies(dst, n, dir >= 0 ? 1.0f : -1.0f);
}

int prepareComplex(int n, int level) {
  int code = makeBitRevList(level);
  if (code == 0) code = makeTwiddle(n);
  return code;
}

// One step of the forward real fix on the pair k, n/2 - k; the plain form
// that every vector form reproduces.
inline void realFixPair(float* d, int n, int k, const float* fix) {
  float* a = d + 2 * k;
  float* b = d + 2 * (n / 2 - k);
  const float wr = fix[2 * k];
  const float wi = fix[2 * k + 1];
  const float sr = a[0] + b[0];
  const float dr = b[0] - a[0];
  const float si = a[1] + b[1];
  const float di = a[1] - b[1];
  // Products and sums in double, each result rounded once (see butterfly).
  const double tr = static_cast<double>(wr) * si - static_cast<double>(wi) * dr;
  const double ti = static_cast<double>(wr) * dr + static_cast<double>(wi) * si;
  a[0] = static_cast<float>((sr + tr) * 0.5);
  a[1] = static_cast<float>((di + ti) * 0.5);
  b[0] = static_cast<float>((sr - tr) * 0.5);
  b[1] = static_cast<float>((ti - di) * 0.5);
}

#if defined(__x86_64__)
// The pairs k0 .. n/4-1 two lanes at a time (SSE2); the same operations as
// realFixPair.
void realFixSse2(float* d, int n, int k0, const float* fix) {
  const __m128d negHigh = _mm_set_pd(-0.0, 0.0);
  const __m128d negLow = _mm_set_pd(0.0, -0.0);
  const __m128d half = _mm_set1_pd(0.5);
  for (int k = k0; k < n / 4; ++k) {
    float* a = d + 2 * k;
    float* b = d + 2 * (n / 2 - k);
    const double wr = fix[2 * k];
    const double wi = fix[2 * k + 1];
    const __m128 va = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
    const __m128 vb = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(b));
    const __m128d sum = _mm_cvtps_pd(_mm_add_ps(va, vb));   // (sr, si)
    const __m128d diff = _mm_cvtps_pd(_mm_sub_ps(vb, va));  // (dr, -di)
    const __m128d v = _mm_shuffle_pd(sum, diff, 1);         // (si, dr)
    const __m128d t =
        _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(wr)),
                   _mm_mul_pd(_mm_shuffle_pd(v, v, 1), _mm_set_pd(wi, -wi)));  // (tr, ti)
    const __m128d x = _mm_shuffle_pd(sum, diff, 2);                            // (sr, -di)
    const __m128d outA = _mm_mul_pd(_mm_add_pd(_mm_xor_pd(x, negHigh), t), half);
    const __m128d outB = _mm_mul_pd(_mm_add_pd(x, _mm_xor_pd(t, negLow)), half);
    _mm_storel_pi(reinterpret_cast<__m64*>(a), _mm_cvtpd_ps(outA));
    _mm_storel_pi(reinterpret_cast<__m64*>(b), _mm_cvtpd_ps(outB));
  }
}
#endif

// Untangles the transform Z of the n/2 complex values packed from n reals
// into the packed real spectrum X.
void realFixForward(float* d, int n, int level) {
  const float* fix = realFixTables[level];
  const float z0r = d[0], z0i = d[1];
  d[0] = z0r + z0i;
  d[1] = z0r - z0i;
  int k = 1;
  switch (SsimdLevel()) {
#if defined(__x86_64__)
    case SSIMD_AVX512:
      k = avx512::realFixForward(d, n, fix);
      break;
    case SSIMD_AVX2:
      k = avx2::realFixForward(d, n, fix);
      break;
    case SSIMD_SSE2:
      realFixSse2(d, n, 1, fix);
      return;
#endif
    default:
      break;
  }
  for (; k < n / 4; ++k) realFixPair(d, n, k, fix);
}

// The inverse of realFixForward, without the halving: gives twice the
// complex spectrum, which the complex inverse turns into n times the reals.
void realFixInverse(float* d, int n, int level) {
  const float* fix = realFixTables[level];
  const float x0 = d[0], xh = d[1];
  d[0] = x0 + xh;
  d[1] = x0 - xh;
  for (int k = 1; k < n / 4; ++k) {
    float* a = d + 2 * k;
    float* b = d + 2 * (n / 2 - k);
    const float wr = fix[2 * k];
    const float wi = fix[2 * k + 1];
    const float sr = a[0] + b[0];
    const float dr = a[0] - b[0];
    const float si = a[1] + b[1];
    const float di = a[1] - b[1];
    const double tr = static_cast<double>(wi) * dr - static_cast<double>(wr) * si;
    const double ti = static_cast<double>(wr) * dr + static_cast<double>(wi) * si;
    a[0] = static_cast<float>(sr + tr);
    a[1] = static_cast<float>(di + ti);
    b[0] = static_cast<float>(sr - tr);
    b[1] = static_cast<float>(ti - di);
  }
  float* mid = d + 2 * (n / 4);
  mid[0] = 2.0f * mid[0];
  mid[1] = 2.0f * mid[1];
}

void copyIn(const float* in, float* out, int count) {
  if (in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(count));
}

}  // namespace

namespace {

// The real transform of the n floats at src into data (src may be data).
int realTransformFrom(const float* src, float* data, int n, int dir) {
  const int level = exactLog2(n);
  if (level < 0) return -1;
  if (n <= 2 || dir < 0) copyIn(src, data, n);
  if (n == 1) return 0;
  if (n == 2) {
    const float x0 = data[0], x1 = data[1];
    data[0] = x0 + x1;
    data[1] = x0 - x1;
    return 0;
  }
  int code = prepareComplex(n / 2, level - 1);
  if (code == 0) code = makeRealFix(n, level);
  if (code != 0) return code;
  if (dir >= 0) {
    complexTransformFrom(src, data, n / 2, level - 1, 1);
    realFixForward(data, n, level);
  } else {
    realFixInverse(data, n, level);
    complexTransform(data, n / 2, level - 1, -1);
  }
  return 0;
}

int complexTransformChecked(const float* src, float* data, int n, int dir) {
  const int level = exactLog2(n);
  if (level < 0) return -1;
  if (n == 1) {
    copyIn(src, data, 2);
    return 0;
  }
  const int code = prepareComplex(n, level);
  if (code != 0) return code;
  complexTransformFrom(src, data, n, level, dir);
  return 0;
}

}  // namespace

int cfft(float* data, int n, int dir) { return complexTransformChecked(data, data, n, dir); }

int rfft(float* data, int n, int dir) { return realTransformFrom(data, data, n, dir); }

void SfftPanic(const char* name, int code) {
  if (code == -1) Spanic("%s: bad size for an fft; non-positive, or not a power of two\n", name);
  if (code == -2) Spanic("%s: insufficient store for workspaces\n", name);
  Spanic("%s: unknown error\n", name);
}

// The wrappers check the length before copying, so that a bad length never
// reaches the copy. The forward transforms copy while permuting when in and
// out are apart.
void Scfft(const float* in, float* out, int n) {
  if (exactLog2(n) < 0) SfftPanic("Scfft", -1);
  const int code = complexTransformChecked(in, out, n, 1);
  if (code != 0) SfftPanic("Scfft", code);
}

void Sicfft(const float* in, float* out, int n) {
  if (exactLog2(n) < 0) SfftPanic("Sicfft", -1);
  const int code = complexTransformChecked(in, out, n, -1);
  if (code != 0) SfftPanic("Sicfft", code);
}

void Srfft(const float* in, float* out, int n) {
  if (exactLog2(n) < 0) SfftPanic("Srfft", -1);
  const int code = realTransformFrom(in, out, n, 1);
  if (code != 0) SfftPanic("Srfft", code);
}

void Sirfft(const float* in, float* out, int n) {
  if (exactLog2(n) < 0) SfftPanic("Sirfft", -1);
  const int code = realTransformFrom(in, out, n, -1);
  if (code != 0) SfftPanic("Sirfft", code);
}

float* Sfft2psd(float* spec, float* psd, int nOut) {
  if (nOut < 1) return spec;
  psd[0] = spec[0] * spec[0];
  for (int k = 1; k < nOut; ++k)
    psd[k] = spec[2 * k] * spec[2 * k] + spec[2 * k + 1] * spec[2 * k + 1];
  return spec;
}

int Swav2psd(const float* wav, float* psd, int n) {
  if (exactLog2(n) < 0) SfftPanic("Srfft", -1);
  float* buffer = SkeptBufferGet(&psdBuffer, n, Sfloat1d);
  std::memcpy(buffer, wav, sizeof(float) * static_cast<size_t>(n));
  const int code = rfft(buffer, n, 1);
  if (code != 0) SfftPanic("Srfft", code);
  Sfft2psd(buffer, psd, n / 2);
  return code;
}

void Swav2fftacf(const float*, float*, int, int) {
  Spanic("Swav2fftacf: code broken - need to consider wraparound\n");
}
