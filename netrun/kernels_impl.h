// The body of one vector version of the forward-pass kernels, included once
// per instruction set by kernels_<set>.cpp with KERNEL_NS (its namespace)
// and KERNEL_FLOATS (floats per vector register) defined, and compiled with
// that set's flags. Written with the compiler's generic vector types, so that
// the three versions are one text. Only plain arithmetic (and one empty asm
// that keeps a value in a register): no header that could bring a shared
// inline function compiled for a higher set into the program.
#include "netrun/kernels.h"

namespace KERNEL_NS {

constexpr int kFloats = KERNEL_FLOATS;
constexpr int kDoubles = KERNEL_FLOATS / 2;
typedef float VecF __attribute__((vector_size(kFloats * 4), aligned(4)));
typedef float HalfF __attribute__((vector_size(kDoubles * 4), aligned(4)));
typedef double VecD __attribute__((vector_size(kDoubles * 8), aligned(8)));
typedef long long VecL __attribute__((vector_size(kDoubles * 8), aligned(8)));
typedef unsigned int VecU __attribute__((vector_size(kFloats * 4), aligned(4)));

template <typename V>
inline V load(const float* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <typename V>
inline void store(float* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Eight accumulators per pass keep the adders busy while the loads stream
// (each accumulator is a chain of dependent additions). A pass covers part
// of a panel when a panel holds more than eight vectors, or two panels side
// by side when it holds fewer.
constexpr int kAcc = 8;
constexpr int kPerPanel = kPanelRows / kFloats;
static_assert(kPerPanel % kAcc == 0 || kAcc % kPerPanel == 0, "passes must tile panels");

// One pass: kVec vectors of rows. Vector a reads panel a / kPerPanel (panels
// are `stride` floats apart) at lane offset (a % kPerPanel) * kFloats.
template <int kVec>
inline void pass(const float* w, long stride, int k, const float* x, float* y) {
  VecF acc[kVec];
#pragma GCC unroll 16
  for (int a = 0; a < kVec; a++) acc[a] = VecF{};
  for (int t = 0; t < k; t++, w += kPanelRows) {
    const float xt = x[t];
#pragma GCC unroll 16
    for (int a = 0; a < kVec; a++) {
      const VecF wa = load<VecF>(w + (a / kPerPanel) * stride + (a % kPerPanel) * kFloats);
      acc[a] += wa * xt;
    }
  }
#pragma GCC unroll 16
  for (int a = 0; a < kVec; a++)
    store(y + (a / kPerPanel) * kPanelRows + (a % kPerPanel) * kFloats, acc[a]);
}

// The same pass over half-width panels, the same kVec vectors of rows read
// two at a time: kFloats 32-bit words hold 2 * kFloats weights, word j the
// rows 2j (low half) and 2j + 1 (high half) on this little-endian machine.
// Shifted up by 16 bits the words are the even rows' floats; with their low
// halves cleared, the odd rows'. Each row's terms and sums are those of the
// float pass; the lanes go back to row order when stored.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words hold row pairs low first");
template <int kVec>
inline void pass(const uint16_t* w, long stride, int k, const float* x, float* y) {
  constexpr int kPairs = kVec / 2;  // word vectors per step
  constexpr int kPairsPerPanel = kPerPanel / 2;
  constexpr int kRowsPerPair = 2 * kFloats;
  constexpr int kPairsPerLine = sizeof(VecU) < 64 ? 64 / sizeof(VecU) : 1;  // 64-byte lines
  constexpr int kAhead = 8;                                                 // steps (t)
  VecF even[kPairs], odd[kPairs];
#pragma GCC unroll 16
  for (int b = 0; b < kPairs; b++) even[b] = odd[b] = VecF{};
  for (int t = 0; t < k; t++, w += kPanelRows) {
    const float xt = x[t];
    // Asking for the weights a few steps ahead measured faster (512-bit
    // vectors: by 5-10%) than leaving the stream to the hardware.
#pragma GCC unroll 16
    for (int b = 0; b < kPairs; b += kPairsPerLine)
      __builtin_prefetch(w + kAhead * kPanelRows + (b / kPairsPerPanel) * stride +
                         (b % kPairsPerPanel) * kRowsPerPair);
#pragma GCC unroll 16
    for (int b = 0; b < kPairs; b++) {
      VecU u;
      __builtin_memcpy(&u, w + (b / kPairsPerPanel) * stride + (b % kPairsPerPanel) * kRowsPerPair,
                       sizeof u);
      // Held in a register: left alone, the compiler reads each word vector
      // twice (for the shift and for the mask), and with 512-bit vectors the
      // loads then bound the pass (once: measured about 25% faster).
      __asm__("" : "+v"(u));
      even[b] += (VecF)(u << 16) * xt;
      odd[b] += (VecF)(u & 0xFFFF0000u) * xt;
    }
  }
  for (int b = 0; b < kPairs; b++) {
    float* yb = y + (b / kPairsPerPanel) * kPanelRows + (b % kPairsPerPanel) * kRowsPerPair;
    for (int l = 0; l < kFloats; l++) {
      yb[2 * l] = even[b][l];
      yb[2 * l + 1] = odd[b][l];
    }
  }
}

template <typename W>
inline void productOf(const W* panel, int nPanel, int k, const float* x, float* y) {
  const long stride = static_cast<long>(k) * kPanelRows;
  if constexpr (kPerPanel >= kAcc) {
    for (int p = 0; p < nPanel; p++)
      for (int s = 0; s < kPanelRows; s += kAcc * kFloats)
        pass<kAcc>(panel + p * stride + s, stride, k, x, y + p * kPanelRows + s);
  } else {
    constexpr int kSpan = kAcc / kPerPanel;  // panels per pass
    int p = 0;
    for (; p + kSpan <= nPanel; p += kSpan)
      pass<kAcc>(panel + p * stride, stride, k, x, y + p * kPanelRows);
    for (; p < nPanel; p++) pass<kPerPanel>(panel + p * stride, stride, k, x, y + p * kPanelRows);
  }
}

void product(const float* panel, int nPanel, int k, const float* x, float* y) {
  productOf(panel, nPanel, k, x, y);
}

void productHalf(const uint16_t* panel, int nPanel, int k, const float* x, float* y) {
  productOf(panel, nPanel, k, x, y);
}

// exp(x) for |x| <= 32 (every lane): 2^n exp(r) with n the nearest integer
// to x / ln 2 and |r| <= ln 2 / 2, exp(r) by its Taylor series to r^13
// (truncation below 1e-17), 2^n put into the exponent field. A few units in
// the last place from the true value.
inline VecD expSmall(VecD x) {
  const double kLog2e = 1.4426950408889634;
  const double kRound = 6755399441055744.0;          // 1.5 * 2^52: adds and rounds
  const double kLn2Hi = 6.93147180369123816490e-01;  // n * kLn2Hi is exact
  const double kLn2Lo = 1.90821492927058770002e-10;
  const VecD shifted = x * kLog2e + kRound;
  const VecD n = shifted - kRound;
  const VecD r = (x - n * kLn2Hi) - n * kLn2Lo;
  VecD p = r * (1.0 / 6227020800.0) + (1.0 / 479001600.0);
  p = p * r + (1.0 / 39916800.0);
  p = p * r + (1.0 / 3628800.0);
  p = p * r + (1.0 / 362880.0);
  p = p * r + (1.0 / 40320.0);
  p = p * r + (1.0 / 5040.0);
  p = p * r + (1.0 / 720.0);
  p = p * r + (1.0 / 120.0);
  p = p * r + (1.0 / 24.0);
  p = p * r + (1.0 / 6.0);
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // The low bits of `shifted` hold n; (n + 1023) << 52 is the double 2^n.
  const VecL bits = ((VecL)shifted + 1023) << 52;
  return p * (VecD)bits;
}

void logistic(const float* x, float* y, int n) {
  int i = 0;
  for (; i + kDoubles <= n; i += kDoubles) {
    HalfF v = load<HalfF>(x + i);
    v = v < -32.0f ? -32.0f : v;
    v = v > 32.0f ? 32.0f : v;
    const auto isNan = v != v;
    const VecL nan = __builtin_convertvector(isNan, VecL);
    const HalfF safe = isNan ? HalfF{} : v;  // NaN is left to the library
    const VecD r = 1.0 / (1.0 + expSmall(-__builtin_convertvector(safe, VecD)));
    // Bits of r dropped by the rounding to float; the halfway point is the
    // rounding boundary.
    const VecL dropped = ((VecL)r & 0x1FFFFFFF) - 0x10000000;
    const VecL risky = (dropped < kLogisticGuard && dropped > -kLogisticGuard) | nan;
    store(y + i, __builtin_convertvector(r, HalfF));
    // v, not x: y may be x, and logisticOf limits v to the same value again.
    for (int l = 0; l < kDoubles; l++)
      if (risky[l]) y[i + l] = logisticOf(v[l]);
  }
  for (; i < n; i++) y[i] = logisticOf(x[i]);
}

}  // namespace KERNEL_NS
