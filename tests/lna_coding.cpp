// LNA byte code and the two integer log scales, against values worked out by
// hand from their definitions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "slib/lna/lna.h"

TEST(LnaCoding, Linear2lnaCodesByNegativeLogIn24thSteps) {
  struct Case {
    float p;
    int code;
  };
  // 24 ln 2 = 16.64 -> 16; 24 ln 4 = 33.27; 24 ln 10 = 55.26; 24 ln 100 =
  // 110.52; 1e-5 and 0 fall below code 255's lower edge.
  const Case cases[] = {
      {1.0f, 0},    {0.5f, 16},   {0.25f, 33}, {0.1f, 55},
      {0.01f, 110}, {1e-5f, 255}, {0.0f, 255}, {std::exp(-10.0f / 24.0f) * 0.9999f, 10}};
  for (const Case& c : cases) {
    unsigned char code = 99;
    Slinear2lna(&c.p, &code, 1);
    EXPECT_EQ(code, c.code) << "p = " << c.p;
  }
}

TEST(LnaCoding, Lna2linearDecodesIntervalCentresScaledToUnitSum) {
  const unsigned char same[5] = {40, 40, 40, 40, 40};
  float p[5];
  Slna2linear(same, p, 5);
  for (float v : p) EXPECT_FLOAT_EQ(v, 0.2f);

  // Codes 0 and 24: centres exp(-0.5/24) and exp(-24.5/24), ratio e.
  const unsigned char two[2] = {0, 24};
  float q[2];
  Slna2linear(two, q, 2);
  EXPECT_NEAR(q[0] + q[1], 1.0f, 1e-6);
  EXPECT_NEAR(q[0] / q[1], std::exp(1.0), 1e-5);

  // A round trip through the codes lands back within one code step.
  const float probs[4] = {0.6f, 0.3f, 0.09f, 0.01f};
  unsigned char codes[4];
  float back[4];
  Slinear2lna(probs, codes, 4);
  Slna2linear(codes, back, 4);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(std::log(back[i] / probs[i]), 0.0, 1.0 / 24 + 0.01);
}

TEST(LnaCoding, IntegerLogProbability) {
  EXPECT_EQ(SrnnintProb(1.0f), 0);
  EXPECT_EQ(SrnnintProb(0.5f), -17);  // -16.64 + 0.5 floored
  EXPECT_EQ(SrnnintProb(0.0f), -16777216);
  EXPECT_EQ(SrnnintProb(std::exp(-2.0f)), -48);
  // The logarithm is taken in double precision: in single precision this
  // value would round to -514 instead of -515.
  EXPECT_EQ(SrnnintProb(4.89566609e-10f), -515);
  EXPECT_NEAR(SrnniintProb(-48), std::exp(-2.0), 1e-7);
  EXPECT_FLOAT_EQ(SrnniintProb(0), 1.0f);
}

TEST(LnaCoding, DecoderLog10Scale) {
  EXPECT_EQ(SmurelEncodeProb(0.1f), -8192);
  EXPECT_EQ(SmurelEncodeProb(1.0f), 0);
  // log10 in double precision; single precision would give -76446.
  EXPECT_EQ(SmurelEncodeProb(4.65748717e-10f), -76447);
  EXPECT_NEAR(SmurelDecodeProb(-8192), 0.1f, 1e-8);
  EXPECT_EQ(SmurelEncodeLog10Prob(-1.5f), -12288);
  EXPECT_EQ(SmurelEncodeLog10Prob(0.5f / 8192), 1);  // half a step rounds up
  EXPECT_FLOAT_EQ(SmurelDecodeLog10Prob(-12288), -1.5f);
  // log10(0) is -inf: no undefined conversion, the lowest integer instead.
  EXPECT_EQ(SmurelEncodeProb(0.0f), INT_MIN);
}
