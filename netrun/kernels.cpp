// Dispatch of the forward-pass kernels, the plain versions and the weight
// blocking.
#include "netrun/kernels.h"

#include <cmath>
#include <cstring>

#include "slib/core/simd.h"

extern const NetKernels sse2Kernels, avx2Kernels, avx512Kernels;

namespace {

void plainProduct(const float* panel, int nPanel, int k, const float* x, float* y) {
  for (int p = 0; p < nPanel; p++) {
    const float* block = panel + static_cast<long>(p) * k * kPanelRows;
    for (int lane = 0; lane < kPanelRows; lane++) {
      float s = 0.0f;
      for (int t = 0; t < k; t++) s += block[t * kPanelRows + lane] * x[t];
      y[p * kPanelRows + lane] = s;
    }
  }
}

float widen(uint16_t upper) {
  const uint32_t bits = static_cast<uint32_t>(upper) << 16;
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

void plainProductHalf(const uint16_t* panel, int nPanel, int k, const float* x, float* y) {
  for (int p = 0; p < nPanel; p++) {
    const uint16_t* block = panel + static_cast<long>(p) * k * kPanelRows;
    for (int lane = 0; lane < kPanelRows; lane++) {
      float s = 0.0f;
      for (int t = 0; t < k; t++) s += widen(block[t * kPanelRows + lane]) * x[t];
      y[p * kPanelRows + lane] = s;
    }
  }
}

void plainLogistic(const float* x, float* y, int n) {
  for (int i = 0; i < n; i++) y[i] = logisticOf(x[i]);
}

const NetKernels plainKernels = {plainProduct, plainProductHalf, plainLogistic};

}  // namespace

float logisticOf(float x) {
  if (x < -32.0f) x = -32.0f;
  if (x > 32.0f) x = 32.0f;
  return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
}

const NetKernels& netKernels(int level) {
#if defined(__x86_64__)
  if (level >= SSIMD_AVX512) {
    // The weight product over float panels waits on memory, not on
    // arithmetic: its 512-bit version measured slower than the 256-bit one
    // on the development machine (bench/netrun_frame), so the AVX-512 level
    // pairs the AVX2 float product with the 512-bit logistic. Half-width
    // panels fit the cache, and there the 512-bit product measured about
    // 1.6 times as fast as the 256-bit one. All the products give the same bits.
    static const NetKernels mixed = {avx2Kernels.product, avx512Kernels.productHalf,
                                     avx512Kernels.logistic};
    return mixed;
  }
  if (level >= SSIMD_AVX2) return avx2Kernels;
  if (level >= SSIMD_SSE2) return sse2Kernels;
#endif
  return plainKernels;
}

int panelCount(int rows) { return (rows + kPanelRows - 1) / kPanelRows; }

namespace {

// The blocked layout of kernels.h, each weight stored as `store` makes it.
template <typename T, typename Store>
void blockInto(const float* weight, int rows, int k, T* panel, Store store) {
  const int nPanel = panelCount(rows);
  memset(panel, 0, sizeof(T) * static_cast<size_t>(nPanel) * kPanelRows * k);
  for (int r = 0; r < rows; r++) {
    T* block = panel + static_cast<size_t>(r / kPanelRows) * k * kPanelRows;
    const float* row = weight + static_cast<size_t>(r) * k;
    for (int t = 0; t < k; t++)
      block[static_cast<size_t>(t) * kPanelRows + r % kPanelRows] = store(row[t]);
  }
}

}  // namespace

void blockWeights(const float* weight, int rows, int k, float* panel) {
  blockInto(weight, rows, k, panel, [](float w) { return w; });
}

bool weightsAreBfloat16(const float* weight, long n) {
  for (long i = 0; i < n; i++) {
    uint32_t bits;
    memcpy(&bits, weight + i, 4);
    if (bits & 0xFFFF) return false;
  }
  return true;
}

void blockWeightsHalf(const float* weight, int rows, int k, uint16_t* panel) {
  blockInto(weight, rows, k, panel, [](float w) {
    uint32_t bits;
    memcpy(&bits, &w, 4);
    return static_cast<uint16_t>(bits >> 16);
  });
}
