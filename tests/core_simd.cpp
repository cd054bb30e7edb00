// The vector-level switch: TARNO_SIMD caps the level, SsimdSetLevel clamps to
// the machine, unknown names end the process with a message naming them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "slib/core/simd.h"

TEST(Simd, SetLevelClampsToMachineAndNamesAreStable) {
  const int best = SsimdMachineLevel();
  EXPECT_GE(best, SSIMD_SCALAR);
  EXPECT_EQ(SsimdSetLevel(SSIMD_SCALAR), SSIMD_SCALAR);
  EXPECT_EQ(SsimdLevel(), SSIMD_SCALAR);
  EXPECT_EQ(SsimdSetLevel(SSIMD_AVX512 + 5), best);
  EXPECT_EQ(SsimdSetLevel(-3), SSIMD_SCALAR);
  EXPECT_STREQ(SsimdName(SSIMD_AVX2), "avx2");
  EXPECT_STREQ(SsimdName(9), "unknown");
}

TEST(SimdDeathTest, EnvironmentCapAndUnknownValue) {
  // Each case in a freshly started process, where the level is not yet fixed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TARNO_SIMD", "scalar", 1);
        exit(SsimdLevel() == SSIMD_SCALAR ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("TARNO_SIMD", "avx3", 1);
        SsimdLevel();
        exit(0);
      },
      ::testing::ExitedWithCode(1), "TARNO_SIMD=\"avx3\": expected scalar, sse2, avx2 or avx512");
}
