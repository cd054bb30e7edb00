// Bilinear warping: the worked values, the unwarped limit, the warped
// autocorrelation from samples against a directly computed autocorrelation,
// the predictor transformation and the filter round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "slib/dsp/warp.h"

namespace {

// The PLP front end turns the Bark factor at 16000 Hz into a slope at 0 and
// back: alpha = (rate - 1) / (rate + 1) in double, stored as float.
float plpAlpha() {
  const float rate = 1.0f * SbilinearWarpRate(0, SbilinearBarkWarp(16000));
  return static_cast<float>((rate - 1.0) / (rate + 1.0));
}

TEST(Warp, FunctionSlopeAndBarkFactor) {
  EXPECT_FLOAT_EQ(SbilinearWarpRate(0, 0.5f), 3.0f);
  EXPECT_FLOAT_EQ(SbilinearWarp(M_PI / 2, 0.5f), static_cast<float>(M_PI / 2 + 2 * std::atan(0.5)));
  for (float w : {0.0f, 0.3f, 2.0f, 3.1f}) {
    EXPECT_FLOAT_EQ(SbilinearWarp(w, 0), w);
    EXPECT_EQ(SbilinearWarpRate(w, 0), 1.0f);
  }
  // The slope is the derivative of the warping function.
  const float alpha = 0.45f, w = 1.1f, h = 1e-3f;
  EXPECT_NEAR(SbilinearWarpRate(w, alpha),
              (SbilinearWarp(w + h, alpha) - SbilinearWarp(w - h, alpha)) / (2 * h), 2e-3);
  EXPECT_FLOAT_EQ(SbilinearWarp(static_cast<float>(M_PI), alpha), static_cast<float>(M_PI));

  // The stated seven decimals of each value.
  EXPECT_NEAR(SbilinearBarkWarp(16000), 0.5666177, 5e-8);
  EXPECT_NEAR(SbilinearBarkWarp(10000), 0.4580127, 5e-8);
  EXPECT_NEAR(SbilinearBarkWarp(8000), 0.4033963, 5e-8);
  EXPECT_NEAR(plpAlpha(), 0.5666175, 5e-8);
}

TEST(Warp, AcfMapRowsAndUnwarpedLimit) {
  const float alpha = plpAlpha();
  float** map = SbilinearAcfMap(256, 13, alpha, 0);
  EXPECT_EQ(map[0][0], 3.6148624f);  // the squares in single precision show here
  for (int j = 0; j < 256; ++j)
    ASSERT_FLOAT_EQ(map[0][j], SbilinearWarpRate(static_cast<float>(j * M_PI / 256), alpha)) << j;
  EXPECT_NEAR(map[0][255], (1 - alpha) / (1 + alpha), 1e-3);
  for (int k = 1; k < 13; ++k) {
    const float w = static_cast<float>(40 * M_PI / 256);
    const float warped = SbilinearWarp(w, alpha);
    EXPECT_NEAR(map[k][40], map[0][40] * std::cos(k * warped), 1e-5) << k;
  }
  Sfree(map);

  float** flat = SbilinearAcfMap(16, 5, 0, 0);
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 16; ++j) ASSERT_NEAR(flat[k][j], std::cos(k * j * M_PI / 16), 1e-6);
  Sfree(flat);
}

TEST(WarpDeathTest, BarkFilteringRefused) {
  EXPECT_EXIT(SbilinearAcfMap(16, 4, 0.5f, 1), testing::ExitedWithCode(1),
              "^SbilinearMkMap:  Sorry - bark filtering not yet implemented\n$");
}

// Without warping the matrix applied to the half spectrum of the
// zero-padded frame gives n times the linear autocorrelation, plus half the
// end points of the spectrum: sum_j<n P_j cos(pi j k / n)
//   = n r[k] + (P_0 - (-1)^k P_n) / 2.
TEST(Warp, Wav2acfUnwarpedIsLinearAutocorrelation) {
  const int n = 64, p = 6;
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> x(n), win(n);
  for (int i = 0; i < n; ++i) {
    x[i] = u(gen);
    win[i] = 0.5f + 0.01f * i;
  }
  float** map = SbilinearAcfMap(n, p, 0, 0);
  std::vector<float> acf(p), acf2(p), work(2 * n);
  SbilinearWav2acf(x.data(), win.data(), nullptr, n, map, acf.data(), p);
  SbilinearWav2acf(x.data(), win.data(), work.data(), n, map, acf2.data(), p);
  EXPECT_EQ(acf, acf2);
  std::vector<double> y(n);
  double sum = 0, alt = 0;
  for (int i = 0; i < n; ++i) {
    y[i] = static_cast<double>(win[i]) * x[i];
    sum += y[i];
    alt += (i % 2 ? -1 : 1) * y[i];
  }
  for (int k = 0; k < p; ++k) {
    double r = 0;
    for (int i = 0; i + k < n; ++i) r += y[i] * y[i + k];
    const double want = n * r + (sum * sum - (k % 2 ? -1 : 1) * alt * alt) / 2;
    EXPECT_NEAR(acf[k], want, 1e-4 * std::fabs(n * r) + 1e-3) << k;
  }
  // Without a window the frame is used as it is.
  SbilinearWav2acf(x.data(), nullptr, work.data(), n, map, acf2.data(), p);
  double r0 = 0, s = 0, a = 0;
  for (int i = 0; i < n; ++i) {
    r0 += static_cast<double>(x[i]) * x[i];
    s += x[i];
    a += (i % 2 ? -1 : 1) * x[i];
  }
  EXPECT_NEAR(acf2[0], n * r0 + (s * s - a * a) / 2, 1e-3);
  Sfree(map);
}

TEST(Warp, TransMapAndWarpedPredictor) {
  float** T = SbilinearTransMap(3, 0.5f);
  EXPECT_EQ(T[0][0], 1.0f);
  EXPECT_EQ(T[0][1], -0.5f);
  EXPECT_EQ(T[0][2], 0.25f);
  EXPECT_EQ(T[1][1], 0.75f);
  EXPECT_EQ(T[1][2], -0.75f);
  EXPECT_EQ(T[2][2], 0.5625f);
  float a[3] = {1, 0.5f, -0.3f};
  SbilinearTransLPC(a, T, a, 3);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_FLOAT_EQ(a[1], 0.4528302f);
  EXPECT_FLOAT_EQ(a[2], -0.12735848f);
  Sfree(T);

  // alpha = 0 leaves a predictor unchanged.
  float** I = SbilinearTransMap(4, 0);
  const float b[4] = {1, 0.3f, -0.2f, 0.1f};
  float out[4] = {1, 0, 0, 0};
  SbilinearTransLPC(b, I, out, 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], b[i]) << i;
  Sfree(I);
}

TEST(Warp, InverseFilterThenFilterReturnsInput) {
  const int n = 200, p = 4;
  const float c[p] = {0.3f, -0.2f, 0.1f, 0.05f};  // a stable synthesis filter
  std::vector<float> x(n), e(n), y(n);
  for (int i = 0; i < n; ++i) x[i] = std::sin(0.2f * i) + (i == 7 ? 3.0f : 0.0f);
  float d1[p] = {}, d2[p] = {};
  // Two blocks each, so that the states carry across calls.
  SbilinearInvFilter(x.data(), e.data(), 120, c, d1, p, 0.42f);
  SbilinearInvFilter(x.data() + 120, e.data() + 120, n - 120, c, d1, p, 0.42f);
  SbilinearFilter(e.data(), y.data(), 50, c, d2, p, 0.42f);
  SbilinearFilter(e.data() + 50, y.data() + 50, n - 50, c, d2, p, 0.42f);
  for (int i = 0; i < n; ++i) ASSERT_NEAR(y[i], x[i], 2e-6) << i;
  double diff = 0;
  for (int i = 0; i < n; ++i) diff += std::fabs(e[i] - x[i]);
  EXPECT_GT(diff, 1.0);  // the inverse filter did change the signal

  // With alpha = 0 the chain is a plain delay line: y[i] = x[i] + c0 y[i-1].
  float d[1] = {0};
  const float c1[1] = {0.5f};
  const float in[3] = {1, 0, 0};
  float out[3];
  SbilinearFilter(in, out, 3, c1, d, 1, 0);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.25f);
}

}  // namespace
