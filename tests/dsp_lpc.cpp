// Windows, mean removal, autocorrelation, Levinson-Durbin, area functions,
// cepstra, model spectra, inverse filtering and synthesis, covariance method
// and zero crossings: worked values, closed forms and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "slib/dsp/lpc.h"
#include "slib/numerics/random.h"

namespace {

using Vec = std::vector<float>;

// Compares only the first want.size() values of got, so got must hold at least that many; each
// failure names the array and the index.
void expectNear(const float* got, const Vec& want, double tol, const char* what) {
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol) << what << "[" << i << "]";
}

// Length 5 puts the centre at i = 2. Following the formula checked below with N - 1 = 4, Hann at i
// = 1 is 0.5 - 0.5 cos(pi/2) = 0.5. Hamming at i = 0 is 0.54 - 0.46 = 0.08.
TEST(LpcWindows, HannAndHammingValues) {
  float* hann = SmkHannWindow(5);
  float* hamm = SmkHammWindow(5);
  expectNear(hann, {0, 0.5f, 1, 0.5f, 0}, 1e-7, "hann");
  expectNear(hamm, {0.08f, 0.54f, 1, 0.54f, 0.08f}, 1e-7, "hamm");
  Sfree(hann);
  Sfree(hamm);
  // At i = 511, cos(2 pi * 511/511) = 1, so the last value is zero only up to rounding, while the
  // first is exactly zero.
  float* big = SmkHannWindow(512);
  EXPECT_EQ(big[0], 0.0f);
  EXPECT_NEAR(big[511], 0.0f, 1e-7);
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(big[i], big[511 - i], 1e-6) << i;
  EXPECT_NEAR(big[100], 0.5 - 0.5 * std::cos(2 * M_PI * 100 / 511), 1e-6);
  Sfree(big);
}

TEST(LpcWindows, CachedHammingRoutinesFollowLengthChanges) {
  // The order 8, 5, 8 makes the cached window change length and then return to an earlier length;
  // a stale cache would show up on the second or third pass.
  for (int n : {8, 5, 8}) {
    float* w = SmkHammWindow(n);
    Vec in(n);
    std::vector<int16_t> shorts(n);
    for (int i = 0; i < n; ++i) {
      // Values 3i - 7 are small integers, exact in both float and int16, so both windowing
      // routines see identical samples and must match bit for bit.
      in[i] = static_cast<float>(3 * i - 7);
      shorts[i] = static_cast<int16_t>(3 * i - 7);
    }
    Vec out(n), out2(n), acf(3), acfWant(3), windowed(n);
    ShammWindow(in.data(), out.data(), n);
    SHammwindow(shorts.data(), n, out2.data());
    for (int i = 0; i < n; ++i) {
      windowed[i] = w[i] * in[i];
      ASSERT_EQ(out[i], windowed[i]);
      ASSERT_EQ(out2[i], windowed[i]);
    }
    // The combined routine must equal, bit for bit, the autocorrelation of the separately windowed
    // signal.
    Swav2ham2acf(in.data(), n, acf.data(), 3);
    Swav2acf(windowed.data(), n, acfWant.data(), 3);
    EXPECT_EQ(acf, acfWant);
    Sfree(w);
  }
}

TEST(LpcWindows, MeanRemovalIntegerSumTruncates) {
  const Vec in(5, 0.6f);
  Vec out(5);
  SzeroMean(in.data(), out.data(), 5);
  expectNear(out.data(), Vec(5, 0.0f), 1e-7, "zeroMean");
  // With the mean at zero, the output is just the Hamming window times 0.6, for example 0.08 * 0.6
  // = 0.048 at the ends.
  SzeroMeanHammWindow(in.data(), out.data(), 5);  // each partial sum truncates to 0
  expectNear(out.data(), {0.048f, 0.324f, 0.6f, 0.324f, 0.048f}, 1e-7, "zeroMeanHamm");
  const Vec neg = {-2.5f, -2.5f, 4.0f, 9.0f};  // sums -2, -4, 0, 9: mean 2.25
  SzeroMeanHammWindow(neg.data(), out.data(), 4);
  float* w = SmkHammWindow(4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], w[i] * (neg[i] - 2.25f));
  Sfree(w);
}

TEST(LpcAcf, ValuesAndZeroCrossings) {
  const Vec x = {1, 2, 3, 4};
  Vec acf(6, -1.0f);
  Swav2acf(x.data(), 4, acf.data(), 6);
  // Lag 0 is 1+4+9+16 = 30, lag 1 is 2+6+12 = 20, lag 2 is 3+8 = 11 and lag 3 is 4. Lags at or
  // past the signal length must be written as zero, over the -1 fill.
  EXPECT_EQ(acf, (Vec{30, 20, 11, 4, 0, 0}));
  // The pairs 1 to -1 and 0 to 2 cross. The pair -1 to 0 does not, because 0 is on the negative
  // side.
  EXPECT_EQ(Swav2zc(Vec{1, -1, 0, 2}.data(), 4), 2);
  EXPECT_EQ(Swav2zc(Vec{0, 0, -3}.data(), 3), 0);  // 0 counts as negative
  EXPECT_EQ(Swav2zc(Vec{5}.data(), 1), 0);
}

TEST(Levinson, WorkedExampleAndZeroEnergy) {
  const Vec acf = {1, 0.5f, 0.25f};
  Vec refl(2, 9.0f), alp(2, 9.0f);
  // k1 = 0.5 gives error 1 - 0.25 = 0.75. Then k2 = (0.25 - 0.5*0.5) / 0.75 = 0, so the error
  // stays 0.75 and the second coefficient is 0.
  EXPECT_FLOAT_EQ(Sacf2alp(acf.data(), refl.data(), alp.data(), 2), 0.75f);
  EXPECT_EQ(alp, (Vec{0.5f, 0}));
  EXPECT_EQ(refl, (Vec{0.5f, 0}));

  const Vec silent = {0, 0, 0, 0};
  Vec r(3, 9.0f), a(3, 9.0f);
  // With zero energy at lag 0 there is nothing to divide by. The outputs must come back all zero
  // and the returned error zero.
  EXPECT_EQ(Sacf2alp(silent.data(), r.data(), a.data(), 3), 0.0f);
  EXPECT_EQ(r, Vec(3, 0.0f));
  EXPECT_EQ(a, Vec(3, 0.0f));

  Vec a1(4, 9.0f), k1(4, 9.0f);
  // This form indexes from one: a[0] is set to 1 and entries 1..p follow. The k array is also
  // shifted, so k[0] is never written.
  Sacf2lpc(silent.data(), 3, a1.data(), k1.data());
  EXPECT_EQ(a1, (Vec{1, 0, 0, 0}));
  EXPECT_EQ(k1, (Vec{9, 0, 0, 0}));  // k[0] untouched
}

// Normal equations of the order-p predictor solved in double precision.
std::vector<double> solveToeplitz(const Vec& acf, int p) {
  // Augmented matrix [R | r] with R[i][j] = acf[|i-j|] and right side acf[i+1].
  std::vector<std::vector<double>> m(p, std::vector<double>(p + 1));
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) m[i][j] = acf[std::abs(i - j)];
    m[i][p] = acf[i + 1];
  }
  // Forward elimination with no pivoting, then back substitution from the last row.
  for (int c = 0; c < p; ++c)
    for (int r = c + 1; r < p; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int j = c; j <= p; ++j) m[r][j] -= f * m[c][j];
    }
  std::vector<double> x(p);
  for (int r = p - 1; r >= 0; --r) {
    double s = m[r][p];
    for (int j = r + 1; j < p; ++j) s -= m[r][j] * x[j];
    x[r] = s / m[r][r];
  }
  return x;
}

// Both Levinson forms solve the normal equations; their indexing differs by
// one; the step-up recursion rebuilds the predictor from the reflections.
TEST(Levinson, AgreesWithNormalEquationsAndStepUp) {
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  Vec x(400);
  float y1 = 0, y2 = 0;
  // The characteristic roots of z^2 - 1.3z + 0.6 are complex with squared modulus 0.6, so the
  // recursion stays bounded.
  for (auto& v : x) {  // a resonant AR(2) signal
    v = 1.3f * y1 - 0.6f * y2 + noise(gen);
    y2 = y1;
    y1 = v;
  }
  const int p = 12;
  Vec acf(p + 1);
  Swav2acf(x.data(), 400, acf.data(), p + 1);
  Vec refl(p), alp(p), a(p + 1), k(p + 1), stepUp(p);
  const float e0 = Sacf2alp(acf.data(), refl.data(), alp.data(), p);
  const float e1 = Sacf2lpc(acf.data(), p, a.data(), k.data());
  // Both forms must return the same prediction error bits, and their coefficients must agree
  // exactly, offset by one.
  EXPECT_EQ(e0, e1);
  EXPECT_EQ(a[0], 1.0f);
  const std::vector<double> want = solveToeplitz(acf, p);
  for (int j = 0; j < p; ++j) {
    EXPECT_NEAR(alp[j], want[j], 1e-4) << j;
    EXPECT_EQ(a[j + 1], alp[j]) << j;
    EXPECT_EQ(k[j + 1], refl[j]) << j;
  }
  // Rebuilding the predictor from the reflections rounds differently, so only closeness is
  // required here.
  Sref2lpc(refl.data(), stepUp.data(), p);
  for (int j = 0; j < p; ++j) EXPECT_NEAR(stepUp[j], alp[j], 1e-5) << j;

  Vec acf2(p + 1), a2(p + 1), k2(p + 1);
  EXPECT_EQ(Swav2lpc(x.data(), 400, acf2.data(), p, a2.data(), k2.data()), e1);
  EXPECT_EQ(acf2, acf);
  EXPECT_EQ(a2, a);
}

TEST(LevinsonDeathTest, OrderLimits) {
  Vec buf(200, 1.0f);
  // The limit is 64. Each message below is matched exactly as printed, including the routine name
  // it shows.
  EXPECT_EXIT(
      Sacf2alp(buf.data(), buf.data(), buf.data(), 65), testing::ExitedWithCode(1),
      "^Sacf2lpc:  requested LP order\\(65\\) is greater than hard coded maximum\\(64\\)\n$");
  EXPECT_EXIT(
      Sacf2lpc(buf.data(), 65, buf.data(), buf.data()), testing::ExitedWithCode(1),
      "^Sacf2lpc:  requested ACF order\\(65\\) is greater than hard coded maximum\\(64\\)\n$");
  EXPECT_EXIT(
      Sref2lpc(buf.data(), buf.data(), 65), testing::ExitedWithCode(1),
      "^Sref2lpc:  requested LP order\\(65\\) is greater than hard coded maximum\\(64\\)\n$");
  // Asking for 66 cepstral values is reported as ACF order 65, one less than the count.
  EXPECT_EXIT(Swav2cep(buf.data(), 200, buf.data(), 66), testing::ExitedWithCode(1),
              "requested ACF order\\(65\\)");
  EXPECT_EXIT(Silpc(buf.data(), 5, nullptr, buf.data(), buf.data(), 4), testing::ExitedWithCode(1),
              "^Silpc: filter order \\(5\\) greater than framelength \\(4\\)\n$");
  EXPECT_EXIT(Slpc2wav(buf.data(), 5, 1, 1, nullptr, 4, buf.data()), testing::ExitedWithCode(1),
              "^Slpc2wav: filter order \\(5\\) greater than framelength \\(4\\)\n$");
}

TEST(LpcAreas, RatiosLogsAndProducts) {
  const Vec k = {99, 0.5f, -0.5f, 1.0f, -1.0f};
  Vec area(5, 7), la(5, 7), trueArea(5, 7);
  // The ratio is (1-k)/(1+k): k = 0.5 gives 0.5/1.5 = 1/3, and k = -0.5 gives 3. Index 0 is left
  // at 7.
  Sref2area(k.data(), area.data(), 2);
  expectNear(area.data() + 1, {1.0f / 3, 3}, 1e-7, "area");
  EXPECT_EQ(area[0], 7);
  Sref2trueArea(k.data(), trueArea.data(), 2);
  // True areas are running products of the ratios: 1/3, then 1/3 * 3 = 1.
  expectNear(trueArea.data() + 1, {1.0f / 3, 1}, 1e-7, "trueArea");
  Sref2logArea(k.data(), la.data(), 4);
  EXPECT_NEAR(la[1], std::log(1.0 / 3), 1e-6);
  // k = ±1 is clamped to ±0.99999, which keeps both logs finite.
  EXPECT_FLOAT_EQ(la[3], std::log(0.00001 / 1.99999));  // clamped: finite
  EXPECT_FLOAT_EQ(la[4], std::log(1.99999 / 0.00001));
  EXPECT_TRUE(std::isfinite(la[3]) && std::isfinite(la[4]));
}

// -ln A(z) = sum c_m z^-m, the cepstrum of 1/A(z), by series in double.
std::vector<double> cepstrumSeries(const std::vector<double>& a, int nc) {
  // ln(1 - sum a_j z^-j) = -sum_n (sum a_j z^-j)^n / n; power series.
  std::vector<double> base(nc + 1, 0.0), power(nc + 1, 0.0), c(nc + 1, 0.0);
  // a[0] is ignored, and terms past nc are dropped.
  for (size_t j = 1; j < a.size() && static_cast<int>(j) <= nc; ++j) base[j] = a[j];
  power = base;
  // Each power of the series starts at z^-n, so n up to nc covers every coefficient through c[nc].
  for (int n = 1; n <= nc; ++n) {
    for (int m = 1; m <= nc; ++m) c[m] += power[m] / n;
    std::vector<double> next(nc + 1, 0.0);
    for (int i = 1; i <= nc; ++i)
      for (int j = 1; i + j <= nc; ++j) next[i + j] += power[i] * base[j];
    power = next;
  }
  return c;
}

TEST(LpcCepstrum, SeriesOfTheModel) {
  const Vec a = {0, 0.5f};
  Vec c(4, 9);
  // With a1 = 0.5 the series is 0.5^m / m: 0.5, 0.125, then 0.125/3.
  Slpc2cep(a.data(), 1, c.data(), 3);
  EXPECT_EQ(c[0], 9);  // no gain term
  EXPECT_FLOAT_EQ(c[1], 0.5f);
  EXPECT_FLOAT_EQ(c[2], 0.125f);
  EXPECT_FLOAT_EQ(c[3], 0.041666668f);

  const std::vector<double> ad = {0, 0.9, -0.5, 0.2, 0.1};
  const Vec af(ad.begin(), ad.end());
  const std::vector<double> want = cepstrumSeries(ad, 8);
  Vec c4(9), c8(9);
  Slpc2cep(af.data(), 4, c4.data(), 4);  // nc = p, as the PLP front end calls it
  Slpc2cep(af.data(), 4, c8.data(), 8);  // continues past the order
  for (int m = 1; m <= 8; ++m) {
    if (m <= 4) {
      EXPECT_NEAR(c4[m], want[m], 1e-6) << m;
    }
    EXPECT_NEAR(c8[m], want[m], 1e-6) << m;
  }
}

TEST(LpcCepstrum, FromSamples) {
  Vec x(64);
  for (int i = 0; i < 64; ++i) x[i] = std::sin(0.3f * i) + 0.2f * std::cos(1.7f * i);
  Vec cep(6), acf(6), a(6), k(6), c(6);
  Swav2cep(x.data(), 64, cep.data(), 6);
  Swav2acf(x.data(), 64, acf.data(), 6);
  Sacf2lpc(acf.data(), 5, a.data(), k.data());
  Slpc2cep(a.data(), 5, c.data(), 5);
  // The zeroth coefficient is the log of lag-0 energy. Coefficients 1..5 must equal, bit for bit,
  // the three-step chain of autocorrelation, order-5 Levinson and cepstrum.
  EXPECT_EQ(cep[0], static_cast<float>(std::log(static_cast<double>(acf[0]))));
  for (int m = 1; m < 6; ++m) EXPECT_EQ(cep[m], c[m]) << m;
}

TEST(LpcModelSpectrum, WorkedValuesAndNonPowerOfTwo) {
  const Vec a = {0.5f};
  Vec psd(4);
  Slpc2psd(a.data(), 1, 1.0f, psd.data(), 4);
  // Values are 1/(1.25 - cos w) at w = k*pi/4. For example, w = 0 gives 1/0.25 = 4, and w = pi/2
  // gives 0.8.
  expectNear(psd.data(), {4, 1.8419828f, 0.8f, 0.5109583f}, 2e-7, "psd");
  Vec untouched(100, -1.0f);
  // A length of 100, not a power of two, leaves the output untouched.
  Slpc2psd(a.data(), 1, 1.0f, untouched.data(), 100);
  EXPECT_EQ(untouched, Vec(100, -1.0f));
}

// Synthesis then inverse filtering returns the excitation, across a frame
// boundary when the previous frame supplies the history.
TEST(LpcAllPole, SynthesisAndInverseFilterRoundTrip) {
  const Vec a = {0, 1.2f, -0.7f, 0.1f};
  const int p = 3, n = 16;
  Vec frame1(n), frame2(n), e(n);
  Slpc2wav(a.data(), p, 2.0f, 1.0f, nullptr, n, frame1.data());
  Silpc(a.data(), p, nullptr, frame1.data(), e.data(), n);
  // The first frame is the response to a single excitation sample of 2, which is why frame1[1] is
  // 1.2 * 2.
  EXPECT_NEAR(e[0], 2.0f, 1e-6);
  for (int i = 1; i < n; ++i) EXPECT_NEAR(e[i], 0.0f, 1e-5) << i;
  EXPECT_FLOAT_EQ(frame1[1], 1.2f * 2.0f);

  // Reseeding with 17 before synthesis and again before the check replays the same uniform
  // sequence, so the excitation can be rebuilt here.
  SrandInit(17);
  Slpc2wav(a.data(), p, 2.0f, 0.0f, frame1.data(), n, frame2.data());
  Silpc(a.data(), p, frame1.data(), frame2.data(), e.data(), n);
  SrandInit(17);
  // Uniform values on [-1, 1] have variance 1/3. With n = 16, scale^2 = 4 * 3/16 = 0.75, so the
  // expected frame energy is 16 * 0.75 / 3 = 4, the gain squared.
  const float scale = static_cast<float>(2.0 * std::sqrt(3.0 / n));
  for (int i = 0; i < n; ++i) {
    const float excitation = scale * (2.0f * SrandFloat() - 1.0f);
    EXPECT_NEAR(e[i], excitation, 1e-5) << i;
  }
  // Without the history the first p residuals differ.
  Vec e0(n);
  Silpc(a.data(), p, nullptr, frame2.data(), e0.data(), n);
  EXPECT_GT(std::fabs(e0[0] - e[0]), 1e-3);
  // From sample p onward the residual reads only samples of the current frame, so it matches
  // exactly.
  for (int i = p; i < n; ++i) EXPECT_EQ(e0[i], e[i]);
}

TEST(LpcCovariance, RecoversAnExactAutoregression) {
  const int p = 2, n = 40;
  Vec x(p + n);
  x[0] = 1.0f;
  x[1] = -0.5f;
  // Every sample from index 2 on obeys the recursion exactly, so the normal equations have the
  // true coefficients 0.9 and -0.4 as their solution.
  for (int m = 2; m < p + n; ++m) x[m] = 0.9f * x[m - 1] - 0.4f * x[m - 2];
  Vec a(p);
  Swav2clp(x.data(), n, a.data(), p);
  EXPECT_NEAR(a[0], 0.9f, 1e-4);
  EXPECT_NEAR(a[1], -0.4f, 1e-4);
}

}  // namespace
