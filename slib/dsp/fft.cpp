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

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// Pairs of the bit-reversal list of complex length 2^level (level >= 2).
int bitRevPairCount(int level) { return ((1 << (level - 2)) + (1 << ((level + 1) / 2 - 1))) / 2; }

// Fills pairs with the bit-reversal pair list of complex length 2^level;
// returns the number of pairs. Each pair (i, j) stands for four exchanges;
// see permute().
int makeBitRevList(int level, int* pairs) {
  if (level < 2) return 0;
  const int n = 1 << level;
  int count = 0;
  for (int i = 0; i < n / 2; i += 2) {
    const int j = static_cast<int>(reverseBits(static_cast<unsigned>(i), level));
    if (j >= i) {
      pairs[2 * count] = i;
      pairs[2 * count + 1] = j;
      ++count;
    }
  }
  return count;
}

// Twiddle table for complex length m (a power of two >= 2), m/2 + 1
// complex values: for k below m/4 and j the bit reversal of k over
// log2(m) - 1 bits, entry j is exp(2 pi i k / m) and entry j + 1 that value
// times i; entry m/2 is 1. A table for a smaller length is a prefix of this
// one (the same values, bit for bit).
void makeTwiddle(int m, float* table) {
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
}

// Real-fix table of real length n (>= 4): max(n/4, 1) complex values
// exp(2 pi i j / n) in natural order.
void makeRealFix(int n, float* table) {
  table[0] = 1.0f;
  table[1] = 0.0f;
  for (int j = 1; j < n / 4; ++j) {
    const double t = 2.0 * M_PI * j / n;
    table[2 * j] = static_cast<float>(std::cos(t));
    table[2 * j + 1] = static_cast<float>(std::sin(t));
  }
}

// Bit-reversal permutation of n complex values. Pair (i, j) exchanges
// i <-> j, i+1 <-> j+n/2, i+n/2 <-> j+1 and i+n/2+1 <-> j+n/2+1 as one
// permutation; for i == j that leaves only i+1 <-> i+n/2.
void permute(float* data, int n, const int* pairs, int pairCount) {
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
  for (int t = 0; t < pairCount; ++t) {
    const int i = pairs[2 * t];
    const int j = pairs[2 * t + 1];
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
void passSpan1(float* data, int g0, int g1, const float* twiddle, float sign) {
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
void passSpan(float* data, int s, int g0, int g1, const float* twiddle, float sign) {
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
inline void span1Group(float* data, int g, const float* twiddle, float sign) {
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
void passSpan1(float* data, int g0, int g1, const float* twiddle, float sign) {
  int g = g0;
  if (g == 0 && g < g1) {
    butterflyUnit(data, data + 2);
    ++g;
  }
  for (; g + 4 <= g1; g += 4) {
    span1Group(data, g, twiddle, sign);
    span1Group(data, g + 1, twiddle, sign);
    span1Group(data, g + 2, twiddle, sign);
    span1Group(data, g + 3, twiddle, sign);
  }
  for (; g < g1; ++g) span1Group(data, g, twiddle, sign);
}

void passSpan(float* data, int s, int g0, int g1, const float* twiddle, float sign) {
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
template <void (*PassSpan1)(float*, int, int, const float*, float),
          void (*PassSpan)(float*, int, int, int, const float*, float)>
void blockedButterflies(float* data, int n, const float* twiddle, float sign) {
  int firstWholePass = 1;
  if (n > kBlock) {
    for (int q = 0; q < n / kBlock; ++q) {
      PassSpan1(data, q * (kBlock / 2), (q + 1) * (kBlock / 2), twiddle, sign);
      for (int s = 2; s < kBlock; s *= 2) {
        const int groups = kBlock / (2 * s);
        PassSpan(data, s, q * groups, (q + 1) * groups, twiddle, sign);
      }
    }
    firstWholePass = kBlock;
  } else {
    PassSpan1(data, 0, n / 2, twiddle, sign);
    firstWholePass = 2;
  }
  for (int s = firstWholePass; s < n; s *= 2) PassSpan(data, s, 0, n / (2 * s), twiddle, sign);
}

void butterflies(float* data, const SfftPlan* plan, float sign) {
  const int n = plan->m;
  const float* twiddle = plan->twiddle;
  switch (SsimdLevel()) {
#if defined(__x86_64__)
    case SSIMD_AVX512:
      if (n >= 16 && plan->chunkTables[1] != nullptr)
        return avx512::butterflies(data, n, twiddle, plan->chunkTables[1], sign, kBlock);
      [[fallthrough]];
    case SSIMD_AVX2:
      if (n >= 8 && plan->chunkTables[0] != nullptr)
        return avx2::butterflies(data, n, twiddle, plan->chunkTables[0], sign, kBlock);
      [[fallthrough]];
    case SSIMD_SSE2:
      return blockedButterflies<sse2::passSpan1, sse2::passSpan>(data, n, twiddle, sign);
#endif
    default:
      return blockedButterflies<plain::passSpan1, plain::passSpan>(data, n, twiddle, sign);
  }
}

// Complex transform of the plan's m values (m >= 2) in place.
void complexTransform(float* data, const SfftPlan* plan, int dir) {
  permute(data, plan->m, plan->pairs, plan->pairCount);
  butterflies(data, plan, dir >= 0 ? 1.0f : -1.0f);
}

// Levels up to this one keep the bit-reversed index of every complex value,
// for the transforms that read their input from another array: the
// permutation is then done while copying.
constexpr int kMaxGatherLevel = 14;

bool overlap(const float* a, const float* b, int count) { return a < b + count && b < a + count; }

// The complex transform of the plan's m values at src into dst: the same
// values in the same places before the butterflies as copying, then
// permuting in place.
void complexTransformFrom(const float* src, float* dst, const SfftPlan* plan, int dir) {
  const int n = plan->m;
  const int* reversal = src != dst && !overlap(src, dst, 2 * n) ? plan->reversal : nullptr;
  if (reversal == nullptr) {
    if (src != dst) std::memmove(dst, src, sizeof(float) * 2 * static_cast<size_t>(n));
    complexTransform(dst, plan, dir);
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
  butterflies(dst, plan, dir >= 0 ? 1.0f : -1.0f);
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
void realFixForward(float* d, int n, const float* fix) {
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
void realFixInverse(float* d, int n, const float* fix) {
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

// ---------------------------------------------------------------- plans

// Buffer of Swav2psd, kept between calls.
SkeptBuffer psdBuffer;

// Offsets of a plan's tables in its block, each aligned to kAlign bytes.
constexpr size_t kAlign = 64;
size_t alignUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

struct PlanLayout {
  size_t twiddle, pairs, reversal, realFix, chunks[2], scratch, total;
};

PlanLayout planLayout(int n, int real, int m, int level) {
  PlanLayout at;
  size_t next = alignUp(sizeof(SfftPlan));
  auto take = [&next](size_t bytes) {
    const size_t here = bytes > 0 ? next : 0;
    next += alignUp(bytes);
    return here;
  };
  at.twiddle = take(m >= 2 ? sizeof(float) * (static_cast<size_t>(m) + 2) : 0);
  at.pairs = take(level >= 2 ? sizeof(int) * 2 * static_cast<size_t>(bitRevPairCount(level)) : 0);
  at.reversal = take(m >= 2 && level <= kMaxGatherLevel ? sizeof(int) * static_cast<size_t>(m) : 0);
  at.realFix =
      take(real && n >= 4 ? sizeof(float) * 2 * static_cast<size_t>(n >= 8 ? n / 4 : 1) : 0);
  at.chunks[0] = at.chunks[1] = 0;
#if defined(__x86_64__)
  if (SsimdMachineLevel() >= SSIMD_AVX2 && m >= 8) at.chunks[0] = take(avx2::chunkTableBytes(m));
  if (SsimdMachineLevel() >= SSIMD_AVX512 && m >= 16)
    at.chunks[1] = take(avx512::chunkTableBytes(m));
#endif
  at.scratch = take(sizeof(float) * static_cast<size_t>(real ? n : 2 * n));
  at.total = next;
  return at;
}

// A plan in one block from aligned_alloc (freed by free, so by Sfree), or
// null when there is no room for it.
SfftPlan* makePlan(int n, int real) {
  const int m = real ? (n >= 2 ? n / 2 : 1) : n;
  const int level = exactLog2(m);
  const PlanLayout at = planLayout(n, real, m, level);
  char* block = static_cast<char*>(std::aligned_alloc(kAlign, at.total));
  if (block == nullptr) return nullptr;
  SfftPlan* plan = reinterpret_cast<SfftPlan*>(block);
  auto part = [block](size_t offset) { return offset != 0 ? block + offset : nullptr; };
  plan->n = n;
  plan->real = real;
  plan->m = m;
  plan->level = level;
  plan->twiddle = reinterpret_cast<float*>(part(at.twiddle));
  plan->pairs = reinterpret_cast<int*>(part(at.pairs));
  plan->reversal = reinterpret_cast<int*>(part(at.reversal));
  plan->realFix = reinterpret_cast<float*>(part(at.realFix));
  plan->chunkTables[0] = part(at.chunks[0]);
  plan->chunkTables[1] = part(at.chunks[1]);
  plan->scratch = reinterpret_cast<float*>(part(at.scratch));
  if (plan->twiddle != nullptr) makeTwiddle(m, plan->twiddle);
  plan->pairCount = plan->pairs != nullptr ? makeBitRevList(level, plan->pairs) : 0;
  if (plan->reversal != nullptr)
    for (int i = 0; i < m; ++i)
      plan->reversal[i] = static_cast<int>(reverseBits(static_cast<unsigned>(i), level));
  if (plan->realFix != nullptr) makeRealFix(n, plan->realFix);
#if defined(__x86_64__)
  if (plan->chunkTables[0] != nullptr) avx2::fillChunkTable(plan->twiddle, m, plan->chunkTables[0]);
  if (plan->chunkTables[1] != nullptr)
    avx512::fillChunkTable(plan->twiddle, m, plan->chunkTables[1]);
#endif
  return plan;
}

// The plans of the calls that name only a length, one per kind and level,
// made on first use and kept until exit. A plan is published whole through
// the atomic pointer, so threads may call these transforms at any time.
std::atomic<SfftPlan*> keptPlans[2][kMaxLevel + 1];
std::mutex keptPlansMaking;

// The kept plan of length n (a power of two, level its log2), or null when
// there is no room for it.
const SfftPlan* keptPlan(int n, int level, int real) {
  std::atomic<SfftPlan*>& slot = keptPlans[real][level];
  SfftPlan* plan = slot.load(std::memory_order_acquire);
  if (plan != nullptr) return plan;
  std::lock_guard<std::mutex> lock(keptPlansMaking);
  plan = slot.load(std::memory_order_relaxed);
  if (plan == nullptr) {
    plan = makePlan(n, real);
    slot.store(plan, std::memory_order_release);
  }
  return plan;
}

// The real transform of the plan's n floats at src into data (src may be
// data).
void realTransformFrom(const SfftPlan* plan, const float* src, float* data, int dir) {
  const int n = plan->n;
  if (n <= 2 || dir < 0) copyIn(src, data, n);
  if (n == 1) return;
  if (n == 2) {
    const float x0 = data[0], x1 = data[1];
    data[0] = x0 + x1;
    data[1] = x0 - x1;
    return;
  }
  if (dir >= 0) {
    complexTransformFrom(src, data, plan, 1);
    realFixForward(data, n, plan->realFix);
  } else {
    realFixInverse(data, n, plan->realFix);
    complexTransform(data, plan, -1);
  }
}

// The complex transform of the plan's n values at src into data.
void complexTransformFromPlan(const SfftPlan* plan, const float* src, float* data, int dir) {
  if (plan->n == 1) {
    copyIn(src, data, 2);
    return;
  }
  complexTransformFrom(src, data, plan, dir);
}

// A transform through the kept plan of its length: 0, or the failure code.
int keptTransform(const float* src, float* data, int n, int dir, int real) {
  const int level = exactLog2(n);
  if (level < 0) return -1;
  const SfftPlan* plan = keptPlan(n, level, real);
  if (plan == nullptr) return -2;
  if (real)
    realTransformFrom(plan, src, data, dir);
  else
    complexTransformFromPlan(plan, src, data, dir);
  return 0;
}

}  // namespace

SfftPlan* SmkFftPlan(int n, int real) {
  const char* name = real ? "SmkFftPlan(real)" : "SmkFftPlan(complex)";
  if (exactLog2(n) < 0) SfftPanic(name, -1);
  SfftPlan* plan = makePlan(n, real ? 1 : 0);
  if (plan == nullptr) SfftPanic(name, -2);
#ifdef TARNO_FUZZ
  SfuzzNoteAlloc(plan);
#endif
  return plan;
}

void SfftForward(const SfftPlan* plan, const float* in, float* out) {
  if (plan->real)
    realTransformFrom(plan, in, out, 1);
  else
    complexTransformFromPlan(plan, in, out, 1);
}

void SfftInverse(const SfftPlan* plan, const float* in, float* out) {
  if (plan->real)
    realTransformFrom(plan, in, out, -1);
  else
    complexTransformFromPlan(plan, in, out, -1);
}

int cfft(float* data, int n, int dir) { return keptTransform(data, data, n, dir, 0); }

int rfft(float* data, int n, int dir) { return keptTransform(data, data, n, dir, 1); }

void SfftPanic(const char* name, int code) {
  if (code == -1) Spanic("%s: bad size for an fft; non-positive, or not a power of two\n", name);
  if (code == -2) Spanic("%s: insufficient store for workspaces\n", name);
  Spanic("%s: unknown error\n", name);
}

// The wrappers check the length before copying, so that a bad length never
// reaches the copy. The forward transforms copy while permuting when in and
// out are apart.
void Scfft(const float* in, float* out, int n) {
  const int code = keptTransform(in, out, n, 1, 0);
  if (code != 0) SfftPanic("Scfft", code);
}

void Sicfft(const float* in, float* out, int n) {
  const int code = keptTransform(in, out, n, -1, 0);
  if (code != 0) SfftPanic("Sicfft", code);
}

void Srfft(const float* in, float* out, int n) {
  const int code = keptTransform(in, out, n, 1, 1);
  if (code != 0) SfftPanic("Srfft", code);
}

void Sirfft(const float* in, float* out, int n) {
  const int code = keptTransform(in, out, n, -1, 1);
  if (code != 0) SfftPanic("Sirfft", code);
}

float* Sfft2psd(float* spec, float* psd, int nOut) {
  if (nOut < 1) return spec;
  psd[0] = spec[0] * spec[0];
  for (int k = 1; k < nOut; ++k)
    psd[k] = spec[2 * k] * spec[2 * k] + spec[2 * k + 1] * spec[2 * k + 1];
  return spec;
}

void SfftPsd(SfftPlan* plan, const float* wav, float* psd) {
  SfftForward(plan, wav, plan->scratch);
  Sfft2psd(plan->scratch, psd, plan->n / 2);
}

int Swav2psd(const float* wav, float* psd, int n) {
  const int level = exactLog2(n);
  if (level < 0) SfftPanic("Srfft", -1);
  const SfftPlan* plan = keptPlan(n, level, 1);
  if (plan == nullptr) SfftPanic("Srfft", -2);
  float* copy = SkeptBufferGet(&psdBuffer, n, Sfloat1d);
  realTransformFrom(plan, wav, copy, 1);
  Sfft2psd(copy, psd, n / 2);
  return 0;
}

void Swav2fftacf(const float*, float*, int, int) {
  Spanic("Swav2fftacf: code broken - need to consider wraparound\n");
}
