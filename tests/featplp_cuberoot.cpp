// The vector cube roots of the PLP frame give the float that pow(x, 1/3) in
// double gives, for every float the smoothed spectrum can hold (0.5 ..
// FLT_MAX; every one of them in the release build, a sample under the
// sanitizers), and go to pow itself for everything else.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "featplp/plp.h"
#include "slib/core/simd.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kStride = 4099;  // a prime: every mantissa pattern is met
#else
constexpr uint32_t kStride = 1;
#endif

float fromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
float reference(float x) { return static_cast<float>(std::pow(static_cast<double>(x), 1.0 / 3.0)); }

std::vector<int> vectorLevels() {
  std::vector<int> levels;
  for (int level = SSIMD_SSE2; level <= SsimdMachineLevel(); level++) levels.push_back(level);
  return levels;
}

TEST(FeatplpCubeRoot, EveryFloatOfTheSmoothedRangeMatchesPow) {
  const std::vector<int> levels = vectorLevels();
  if (levels.empty()) GTEST_SKIP() << "no vector level on this machine";
  const uint32_t first = bitsOf(0.5f), last = bitsOf(FLT_MAX);
  constexpr int kBlock = 1 << 16;
  std::vector<float> in(kBlock), want(kBlock), got(kBlock);
  uint64_t checked = 0, wrong = 0;
  for (uint64_t start = first; start <= last; start += static_cast<uint64_t>(kBlock) * kStride) {
    int count = 0;
    for (uint64_t b = start; b <= last && count < kBlock; b += kStride)
      in[count++] = fromBits(static_cast<uint32_t>(b));
    for (int i = 0; i < count; i++) want[i] = reference(in[i]);
    for (int level : levels) {
      SsimdSetLevel(level);
      plpCubeRoots(in.data(), got.data(), count);
      for (int i = 0; i < count; i++)
        if (bitsOf(got[i]) != bitsOf(want[i]) && ++wrong <= 5)
          ADD_FAILURE() << SsimdName(level) << ": x = " << in[i] << " (0x" << std::hex
                        << bitsOf(in[i]) << std::dec << ") gives " << got[i] << ", pow gives "
                        << want[i];
    }
    checked += count;
  }
  SsimdSetLevel(SSIMD_AVX512);
  EXPECT_EQ(wrong, 0u);
  EXPECT_GE(checked, (last - first) / kStride);
}

// Values outside the range, and lengths that leave a tail after the last
// whole vector: pow's own results, NaN for NaN.
TEST(FeatplpCubeRoot, OutsideTheRangeAndTailsArePowsResults) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> special = {0.0f,  -0.0f,   0.4999999f, 1e-40f,       FLT_MIN,
                                      -1.0f, -8.0f,   inf,        -inf,         27.0f,
                                      0.5f,  FLT_MAX, 0.125f,     1.0f - 1e-7f, 3.0f};
  for (int level = SSIMD_SCALAR; level <= SsimdMachineLevel(); level++) {
    SsimdSetLevel(level);
    for (size_t n = 1; n <= special.size(); n++) {
      std::vector<float> out(n);
      plpCubeRoots(special.data(), out.data(), static_cast<int>(n));
      for (size_t i = 0; i < n; i++)
        EXPECT_EQ(bitsOf(out[i]), bitsOf(reference(special[i])))
            << SsimdName(level) << " n " << n << " x " << special[i];
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> nans(9, nan);
    std::vector<float> out(9);
    plpCubeRoots(nans.data(), out.data(), 9);
    for (float v : out) EXPECT_TRUE(std::isnan(v)) << SsimdName(level);
  }
  SsimdSetLevel(SSIMD_AVX512);
}

}  // namespace
