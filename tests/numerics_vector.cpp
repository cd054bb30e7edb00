// Vector operations, statistics, the inverse error function and the normal
// quantile table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "slib/numerics/vector.h"

namespace {

// The sums must be plain single-precision loops in index order: these inputs
// give a different result under any other order or a wider accumulator.
TEST(VectorSums, AccumulateInSinglePrecisionInIndexOrder) {
  // 1e8 + 1 == 1e8 in float; pairwise or reversed summation gives 0 or 2.
  const float x[] = {1e8f, 1.0f, -1e8f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const float ones[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(SvectorSum(x, 9), 1.0f);
  EXPECT_EQ(SdotProduct(x, ones, 9), 1.0f);
  EXPECT_EQ(SdotProduct(ones, x, 9), 1.0f);

  // 4096^2 == 2^24, where float spacing is 2: each added 0.25 is lost.
  // A double accumulator would give 2^24 + 2.
  std::vector<float> y(9, 0.5f);
  y[0] = 4096.0f;
  EXPECT_EQ(SvectorSumSquare(y.data(), 9), 16777216.0f);
  // Only the tail beyond the last group of four.
  EXPECT_EQ(SvectorSumSquare(y.data() + 1, 3), 0.75f);
}

TEST(VectorSums, EmptyOrNegativeCountsGiveZero) {
  const float x[] = {1, 2, 3};
  EXPECT_EQ(SvectorSum(x, 0), 0.0f);
  EXPECT_EQ(SvectorSumSquare(x, 0), 0.0f);
  EXPECT_EQ(SvectorSumSquare(x, -3), 0.0f);
  EXPECT_EQ(SdotProduct(x, x, -1), 0.0f);
}

TEST(VectorWindow, MultipliesElementwise) {
  const float w[] = {0.5f, 2.0f, -1.0f, 0.0f, 3.0f};
  float x[] = {2, 3, 4, 5, 6};
  float out[5] = {};
  SvectorWindow(out, x, w, 5);
  SvectorWindowInPlace(x, w, 4);  // last element untouched
  const float expectOut[] = {1, 6, -4, 0, 18};
  const float expectX[] = {1, 6, -4, 0, 6};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(out[i], expectOut[i]) << i;
    EXPECT_EQ(x[i], expectX[i]) << i;
  }
}

TEST(VectorConversion, FloatToShortSaturatesAndRoundsHalfAwayFromZero) {
  struct Case {
    float in;
    short out;
    bool clipped;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {-40000.0f, -32767, true},  // never -32768: that value marks utterance ends
      {-32767.6f, -32767, true},
      {2.5f, 3, false},
      {-2.5f, -3, false},
      {32767.4f, 32767, true},
      {1e9f, 32767, true},
      {-32767.0f, -32767, false},
      {32767.0f, 32767, false},
      {-32768.0f, -32767, true},
      {0.49999997f, 0, false},
      {-0.49999997f, 0, false},
      {1.4999999f, 1, false},
      {0.0f, 0, false},
      {nan, 0, true},
  };
  std::vector<float> in;
  for (const Case& c : cases) in.push_back(c.in);
  std::vector<short> out(cases.size(), 99);
  unsigned int expectClipped = 0;
  for (const Case& c : cases) expectClipped += c.clipped;
  EXPECT_EQ(SvectorFloatToShort(out.data(), in.data(), in.size()), expectClipped);
  for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(out[i], cases[i].out) << cases[i].in;

  // Every value beyond the bounds counts, 32767.4 as much as -32767.6.
  const float example[] = {-40000, -32767.6f, 2.5f, -2.5f, 32767.4f, 1e9f};
  const short expect[] = {-32767, -32767, 3, -3, 32767, 32767};
  short got[6];
  EXPECT_EQ(SvectorFloatToShort(got, example, 6), 4u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(got[i], expect[i]) << i;
  EXPECT_EQ(SvectorFloatToShort(got, example, 0), 0u);
}

TEST(VectorConversion, FloatToLongSaturatesAtTheSymmetricBounds) {
  struct Case {
    float in;
    int32_t out;
    bool clipped;
  };
  const std::vector<Case> cases = {
      {-3e9f, -2147483647, true},
      {3e9f, 2147483647, true},
      // 2^31 is the float nearest to both bounds; it lies outside them.
      {2147483648.0f, 2147483647, true},
      {-2147483648.0f, -2147483647, true},
      {2147483520.0f, 2147483520, false},  // largest float below 2^31
      {-2147483520.0f, -2147483520, false},
      {1.5f, 2, false},
      {-1.5f, -2, false},
      {123456.4f, 123456, false},
      {std::numeric_limits<float>::quiet_NaN(), 0, true},
  };
  std::vector<float> in;
  for (const Case& c : cases) in.push_back(c.in);
  std::vector<int32_t> out(cases.size(), 99);
  unsigned int expectClipped = 0;
  for (const Case& c : cases) expectClipped += c.clipped;
  EXPECT_EQ(SvectorFloatToLong(out.data(), in.data(), in.size()), expectClipped);
  for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(out[i], cases[i].out) << cases[i].in;
}

TEST(VectorConversion, InterleavedStereoCountsBothChannels) {
  const float first[] = {1.2f, -40000.0f, 7.5f};
  const float second[] = {40000.0f, -3.5f, -32768.0f};
  short out[6];
  EXPECT_EQ(SvectorFloatToShortInterleaved(out, first, second, 3), 3u);
  const short expect[] = {1, 32767, -32767, -4, 8, -32767};
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], expect[i]) << i;

  float a[3], b[3];
  SvectorShortInterleavedToFloat(a, b, expect, 3);
  const float expectA[] = {1, -32767, 8};
  const float expectB[] = {32767, -4, -32767};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(a[i], expectA[i]);
    EXPECT_EQ(b[i], expectB[i]);
  }
}

TEST(VectorConversion, IntegerToFloatIsPlain) {
  const short s[] = {-32768, -1, 0, 32767};
  float f[4];
  SvectorShortToFloat(f, s, 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(f[i], (float)s[i]);
  const int32_t l[] = {-2147483647 - 1, 16777217, 7};
  float g[3];
  SvectorLongToFloat(g, l, 3);
  EXPECT_EQ(g[0], -2147483648.0f);
  EXPECT_EQ(g[1], 16777216.0f);  // nearest float, ties to even
  EXPECT_EQ(g[2], 7.0f);
}

TEST(VectorFIR, ImpulseResponseIsTheTaps) {
  EXPECT_EQ(SvectorFIRFilterInit(1), nullptr);
  EXPECT_EQ(SvectorFIRFilterInit(0), nullptr);
  const float h[] = {1, 2, 3};
  SvectorFIRState* s = SvectorFIRFilterInit(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->n, 2u);
  const float in[] = {1, 0, 0, 0};
  const float expect[] = {1, 2, 3, 0};
  for (int t = 0; t < 4; t++) EXPECT_EQ(SvectorFIRFilter(in[t], h, s), expect[t]) << t;
  SvectorFIRFilterTerm(s);
}

// Against the direct convolution y[t] = h0 x[t] + h1 x[t-1] + ... in float,
// summed in that order, for ring sizes 1 (two taps) and up.
TEST(VectorFIR, MatchesDirectConvolutionAndKeepsTheRingLayout) {
  const std::vector<float> x = {0.3f,   -1.7f, 2.25f, 1e3f,  -0.001f, 5.5f,  -7.0f,
                                0.125f, 3.3f,  -2.2f, 1e-3f, 9.0f,    -4.4f, 0.7f};
  for (unsigned int ntaps : {2u, 3u, 5u, 8u}) {
    std::vector<float> h(ntaps);
    for (unsigned int k = 0; k < ntaps; k++) h[k] = 0.1f * (float)(k + 1) * (k % 2 ? -1.0f : 1.0f);
    SvectorFIRState* s = SvectorFIRFilterInit(ntaps);
    ASSERT_NE(s, nullptr);
    for (size_t t = 0; t < x.size(); t++) {
      float expect = x[t] * h[0];
      for (unsigned int k = 1; k < ntaps; k++) expect += (t >= k ? x[t - k] : 0.0f) * h[k];
      ASSERT_EQ(SvectorFIRFilter(x[t], h.data(), s), expect) << "ntaps " << ntaps << " t " << t;
      // Cell (pos + k) mod n holds the input of k calls ago.
      for (unsigned int k = 0; k < s->n && k <= t; k++)
        ASSERT_EQ(s->delay[(s->pos + k) % s->n], x[t - k]) << "ntaps " << ntaps << " t " << t;
      ASSERT_LT(s->pos, s->n);
    }
    SvectorFIRFilterTerm(s);
  }
}

TEST(VectorScale, ScalesToUnitSumInPlace) {
  float x[] = {1, 2, 5};
  SscaleToUnitSum(x, x, 3);
  EXPECT_EQ(x[0], 0.125f);
  EXPECT_EQ(x[1], 0.25f);
  EXPECT_EQ(x[2], 0.625f);

  // The factor is the float nearest 1/3, applied to each element.
  const float in[] = {1, 1, 1};
  float out[3];
  SscaleToUnitSum(in, out, 3);
  for (float v : out) EXPECT_EQ(v, 0.333333343f);

  float untouched[] = {4, 4};
  SscaleToUnitSum(untouched, untouched, 0);
  EXPECT_EQ(untouched[0], 4.0f);
}

TEST(VectorExtremum, FirstOfTiedExtremaWins) {
  struct Case {
    std::vector<float> x;
    int n;
    int max, min;
  };
  const std::vector<Case> cases = {
      {{1, 3, 3, 2}, 4, 1, 0},
      {{2, 1, 1, 3}, 4, 3, 1},
      {{5}, 1, 0, 0},
      {{5, 9}, 0, 0, 0},
      {{5, 9}, -2, 0, 0},
      {{-1, -1, -1}, 3, 0, 0},
      {{0, -4, 7, -4, 7}, 5, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SvecMax(c.x.data(), c.n), c.max);
    EXPECT_EQ(SvecMin(c.x.data(), c.n), c.min);
  }
}

TEST(VectorMeanVar, PerColumnPopulationStatistics) {
  float** m = Sfloat2d(3, 3);
  const float rows[3][3] = {{1, 5, 0.1f}, {2, 5, 0.1f}, {3, 5, 0.1f}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = rows[i][j];
  float mean[3], var[3], sdev[3];
  Sfloat2dMeanVar(m, mean, var, sdev, 3, 3);
  EXPECT_EQ(mean[0], 2.0f);
  EXPECT_FLOAT_EQ(var[0], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(sdev[0], std::sqrt(2.0f / 3.0f));
  EXPECT_EQ(mean[1], 5.0f);
  EXPECT_EQ(var[1], 0.0f);
  EXPECT_EQ(sdev[1], 0.0f);
  // A constant column whose E[x^2] - E[x]^2 need not come out as exactly 0:
  // the deviation must still be a small non-negative number.
  EXPECT_NEAR(mean[2], 0.1f, 1e-7f);
  EXPECT_NEAR(var[2], 0.0f, 1e-8f);
  EXPECT_TRUE(std::isfinite(sdev[2]));
  EXPECT_GE(sdev[2], 0.0f);
  EXPECT_LT(sdev[2], 1e-4f);

  // Without sdev.
  float mean2[3], var2[3];
  Sfloat2dMeanVar(m, mean2, var2, nullptr, 2, 3);
  EXPECT_EQ(mean2[0], 1.5f);
  EXPECT_EQ(var2[0], 0.25f);
  Sfree(m);

  // Five rows of 0.7: in single precision E[x^2] - E[x]^2 comes out as
  // -2^-25. The variance is reported as computed; the deviation is 0.
  float** c = Sfloat2d(5, 1);
  for (int i = 0; i < 5; i++) c[i][0] = 0.7f;
  float cm, cv, cs = -1.0f;
  Sfloat2dMeanVar(c, &cm, &cv, &cs, 5, 1);
  EXPECT_EQ(cv, -0x1p-25f);
  EXPECT_EQ(cs, 0.0f);
  Sfree(c);
}

TEST(VectorIntlog2, ExactPowersOfTwoOnly) {
  const std::vector<std::pair<int, int>> cases = {
      {0, -1}, {-4, -1},   {1, 0},     {2, 1},   {6, -1},       {12, -1},
      {3, -1}, {1024, 10}, {1025, -1}, {512, 9}, {1 << 30, 30}, {-2147483647 - 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Sintlog2(c.first), c.second) << c.first;
}

TEST(VectorBinomial, MatchesPascalsTriangle) {
  // Pascal's triangle, built by additions, is the independent reference.
  std::vector<std::vector<double>> pascal(31);
  for (int n = 0; n <= 30; n++) {
    pascal[n].assign(n + 1, 1.0);
    for (int k = 1; k < n; k++) pascal[n][k] = pascal[n - 1][k - 1] + pascal[n - 1][k];
  }
  for (int n = 0; n <= 30; n++)
    for (int k = 0; k <= n; k++)
      ASSERT_EQ(SbinomialCoeff(n, k), (float)pascal[n][k]) << n << " over " << k;
  EXPECT_EQ(SbinomialCoeff(5, 2), 10.0f);
  EXPECT_EQ(SbinomialCoeff(5, 3), 10.0f);
  EXPECT_EQ(SbinomialCoeff(7, 0), 1.0f);
  EXPECT_EQ(SbinomialCoeff(2, 5), 0.0f);
  EXPECT_EQ(SbinomialCoeff(5, -1), 0.0f);
}

TEST(VectorIerf, InvertsErf) {
  EXPECT_EQ(Sierf(0.0f), 0.0f);
  // Reference values of the inverse error function.
  const std::vector<std::pair<float, double>> cases = {
      {0.5f, 0.4769362762044699},    {-0.5f, -0.4769362762044699}, {0.9f, 1.1630871536766743},
      {-0.99f, -1.8213863677184496}, {0.1f, 0.08885599049425769},  {0.75f, 0.8134198475976185},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(Sierf(c.first), c.second, 2e-6 * (1 + std::fabs(c.second))) << c.first;
  // The float nearest 1 from below still converges to a finite root.
  float nearOne = std::nextafter(1.0f, 0.0f);
  float x = Sierf(nearOne);
  EXPECT_TRUE(std::isfinite(x));
  EXPECT_NEAR(std::erf((double)x), (double)nearOne, 1e-9);
}

TEST(VectorIerf, OutsideTheOpenIntervalReturnsInsteadOfLooping) {
  EXPECT_EQ(Sierf(1.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(Sierf(-1.0f), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(Sierf(1.5f)));
  EXPECT_TRUE(std::isnan(Sierf(-2.0f)));
  EXPECT_TRUE(std::isnan(Sierf(std::numeric_limits<float>::quiet_NaN())));
}

// Root of erf(x) = y by bisection in double: a reference independent of the
// Newton iteration.
double erfRootByBisection(double y) {
  double lo = -10, hi = 10;
  for (int i = 0; i < 200; i++) {
    double mid = 0.5 * (lo + hi);
    (std::erf(mid) < y ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(VectorIerfTab, EntriesAreTheQuantilesAtBinCentres) {
  float* tab = SmkIerfTab();
  for (int i = 0; i < 256; i++) {
    double quantile = std::sqrt(2.0) * erfRootByBisection((2.0 * i + 1.0) / 256.0 - 1.0);
    ASSERT_NEAR(tab[i], quantile, 3e-6) << i;
  }
  EXPECT_NEAR(tab[0], -2.886, 1e-3);
  EXPECT_NEAR(tab[255], 2.886, 1e-3);
  EXPECT_NEAR(tab[127], -0.0049, 1e-4);
  EXPECT_NEAR(tab[128], -tab[127], 1e-5);
  for (int i = 0; i < 128; i++) {
    EXPECT_NEAR(tab[255 - i], -tab[i], 1e-5) << i;
    EXPECT_LT(tab[i], tab[i + 1]) << i;
  }
  Sfree(tab);
}

// Decoding a byte code through the table and coding the value again (the
// feature coder's floor(128 * (1 + erf(z / sqrt 2)))) gives the same byte.
TEST(VectorIerfTab, EveryEntryCodesBackToItsOwnByte) {
  float* tab = SmkIerfTab();
  for (int c = 0; c < 256; c++) {
    double code = std::floor(128.0 * (1.0 + std::erf((double)tab[c] * 0.7071067811865476)));
    ASSERT_EQ(code, (double)c) << c;
  }
  Sfree(tab);
}

}  // namespace
