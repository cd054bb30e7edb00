// The byte code and block statistics of featnorm, called in process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "featnorm/norm.h"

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

TEST(FeatnormCode, FrameSizes) {
  EXPECT_EQ(codedFrameBytes(13, 0), 16);
  EXPECT_EQ(codedFrameBytes(13, 1), 14);
  EXPECT_EQ(codedFrameBytes(15, 0), 16);
  EXPECT_EQ(codedFrameBytes(15, 1), 16);
  EXPECT_EQ(codedFrameBytes(12, 0), 16);  // 13 bytes round up to 16
}

}  // namespace
