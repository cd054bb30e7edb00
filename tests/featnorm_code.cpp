// The byte code and block statistics of featnorm, called in process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "featnorm/norm.h"
#include "slib/slib.h"

namespace {

TEST(FeatnormCode, KnownValuesAndLimits) {
  EXPECT_EQ(featureByte(0.0f), 128);
  EXPECT_EQ(featureByte(1.0f), 215);
  EXPECT_EQ(featureByte(-1.0f), 40);
  EXPECT_EQ(featureByte(40.0f), 255);  // erf gives exactly 1: 256 is written as 255
  EXPECT_EQ(featureByte(std::numeric_limits<float>::infinity()), 255);
  EXPECT_EQ(featureByte(-40.0f), 0);
  EXPECT_EQ(featureByte(-std::numeric_limits<float>::infinity()), 0);
}

// The decoder's value for code c is the normal quantile at (c + 0.5) / 256,
// the centre of the code's bin: coding it again must give c back.
TEST(FeatnormCode, DecoderTableCodesBackToItsIndex) {
  float* table = SmkIerfTab();
  for (int c = 0; c < 256; c++) EXPECT_EQ(featureByte(table[c]), c) << "code " << c;
  Sfree(table);
}

TEST(FeatnormCode, NormaliseHandlesDegenerateChannels) {
  EXPECT_FLOAT_EQ(normalise(3.0f, 1.0f, 4.0f), 1.0f);
  EXPECT_FLOAT_EQ(normalise(-1.0f, 1.0f, 4.0f), -1.0f);
  // No variance in the block: the value sits at the mean.
  EXPECT_EQ(normalise(7.0f, 7.0f, 0.0f), 0.0f);
  EXPECT_EQ(featureByte(normalise(7.0f, 7.0f, 0.0f)), 128);
  // A value that is not a number codes like the mean rather than as garbage.
  float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(featureByte(normalise(nan, 0.0f, 1.0f)), 128);
  EXPECT_EQ(featureByte(normalise(1.0f, nan, nan)), 128);
}

TEST(FeatnormCode, BlockMeanAndPopulationVariance) {
  float** rows = Sfloat2d(4, 2);
  const float col0[4] = {1, 2, 3, 4};
  for (int i = 0; i < 4; i++) {
    rows[i][0] = col0[i];
    rows[i][1] = 5.0f;
  }
  float mean[2], var[2];
  bufferMeanVar(rows, 4, 2, mean, var);
  EXPECT_FLOAT_EQ(mean[0], 2.5f);
  EXPECT_FLOAT_EQ(var[0], 1.25f);  // divided by 4, not 3
  EXPECT_FLOAT_EQ(mean[1], 5.0f);
  EXPECT_EQ(var[1], 0.0f);
  Sfree(rows);
}

TEST(FeatnormCode, RunningUpdateUsesOldMeanForVariance) {
  float mean = 0.0f, var = 1.0f, x = 1.0f;
  updateMeanVar(&x, 1, 0.5f, &mean, &var);
  EXPECT_FLOAT_EQ(var, 1.0f);  // 0.5 * 1 + 0.5 * (1 - 0)^2
  EXPECT_FLOAT_EQ(mean, 0.5f);
  updateMeanVar(&x, 1, 0.5f, &mean, &var);
  EXPECT_FLOAT_EQ(var, 0.625f);  // 0.5 * 1 + 0.5 * 0.5^2
  EXPECT_FLOAT_EQ(mean, 0.75f);
}

// The precision of each step decides the output bits. Each reference below
// is the formula with its stated precision; the all-single (or all-double)
// form must differ for some of the values, or the check would prove nothing.
TEST(FeatnormCode, PrecisionOfEachStep) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;  // [0, 1)
  };
  int updateDiffers = 0, normaliseDiffers = 0;
  for (int n = 0; n < 2000; n++) {
    float x = 40.0f * next() - 20.0f, mean0 = 10.0f * next() - 5.0f, var0 = 9.0f * next() + 0.01f;
    float a = 0.2f * next();
    // Running statistics: (a d) d and a x in single, the rest in double, the
    // variance first with the old mean.
    float d = x - mean0;
    float var1 = static_cast<float>((1.0 - a) * var0 + static_cast<double>((a * d) * d));
    float mean1 = static_cast<float>((1.0 - a) * mean0 + static_cast<double>(a * x));
    float mean = mean0, var = var0;
    updateMeanVar(&x, 1, a, &mean, &var);
    ASSERT_EQ(var, var1) << "case " << n;
    ASSERT_EQ(mean, mean1) << "case " << n;
    if ((1.0f - a) * var0 + (a * d) * d != var1 || (1.0f - a) * mean0 + a * x != mean1)
      updateDiffers++;
    // z: difference in single, square root and division in double.
    float z = static_cast<float>(static_cast<double>(d) / std::sqrt(static_cast<double>(var0)));
    ASSERT_EQ(normalise(x, mean0, var0), z) << "case " << n;
    if (d / std::sqrt(var0) != z) normaliseDiffers++;
  }
  EXPECT_GT(updateDiffers, 0);
  EXPECT_GT(normaliseDiffers, 0);

  // Block statistics: sums in single precision in row order, divided in
  // single; the variance about the single-precision mean.
  const int rows = 1000;
  float** block = Sfloat2d(rows, 1);
  for (int i = 0; i < rows; i++) block[i][0] = 1000.0f + 3.0f * next();
  float sum = 0.0f;
  double sumD = 0.0;
  for (int i = 0; i < rows; i++) {
    sum += block[i][0];
    sumD += block[i][0];
  }
  float mean1 = sum / rows;
  float sq = 0.0f;
  for (int i = 0; i < rows; i++) sq += (block[i][0] - mean1) * (block[i][0] - mean1);
  float mean, var;
  bufferMeanVar(block, rows, 1, &mean, &var);
  EXPECT_EQ(mean, mean1);
  EXPECT_EQ(var, sq / rows);
  EXPECT_NE(static_cast<float>(sumD / rows), mean1);
  Sfree(block);
}

TEST(FeatnormCode, FrameSizes) {
  EXPECT_EQ(codedFrameBytes(13, 0), 16);
  EXPECT_EQ(codedFrameBytes(13, 1), 14);
  EXPECT_EQ(codedFrameBytes(15, 0), 16);
  EXPECT_EQ(codedFrameBytes(15, 1), 16);
  EXPECT_EQ(codedFrameBytes(12, 0), 16);  // 13 bytes round up to 16
}

}  // namespace
