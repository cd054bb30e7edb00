// Fast Fourier transforms against a direct DFT computed in double precision,
// at sizes below and above the 512-value blocking threshold, forward and
// inverse, complex and real; the packed real layout; error codes and the
// wrappers' messages.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "slib/dsp/fft.h"

namespace {

using cd = std::complex<double>;

// Direct DFT with exponent sign `sign` (+1 forward, -1 inverse), no scaling.
std::vector<cd> directDft(const std::vector<cd>& x, int sign) {
  const size_t n = x.size();
  std::vector<cd> X(n);
  for (size_t k = 0; k < n; ++k) {
    cd sum = 0;
    for (size_t m = 0; m < n; ++m) {
      const double t = sign * 2.0 * M_PI * static_cast<double>((k * m) % n) / n;
      sum += x[m] * cd(std::cos(t), std::sin(t));
    }
    X[k] = sum;
  }
  return X;
}

std::vector<float> randomFloats(size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& x : v) x = u(gen);
  return v;
}

// Error allowed for single-precision results: relative to the largest
// reference magnitude, growing with the number of passes.
double tolerance(const std::vector<cd>& ref, int n) {
  double peak = 0;
  for (const auto& v : ref) peak = std::max(peak, std::abs(v));
  return 3e-7 * (std::log2(static_cast<double>(n)) + 2) * std::max(peak, 1.0);
}

// Packed real layout -> full Hermitian spectrum of n values.
std::vector<cd> unpack(const std::vector<float>& p, int n) {
  std::vector<cd> X(n);
  X[0] = p[0];
  if (n > 1) X[n / 2] = p[1];
  for (int k = 1; k < n / 2; ++k) {
    X[k] = cd(p[2 * k], p[2 * k + 1]);
    X[n - k] = std::conj(X[k]);
  }
  return X;
}

const int kSizes[] = {2, 4, 8, 16, 32, 256, 512, 1024, 2048, 4096};

TEST(Fft, ComplexMatchesDirectDft) {
  for (int n : kSizes) {
    for (int sign : {+1, -1}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " sign=" + std::to_string(sign));
      std::vector<float> in = randomFloats(2 * n, n + sign);
      std::vector<cd> x(n);
      for (int m = 0; m < n; ++m) x[m] = cd(in[2 * m], in[2 * m + 1]);
      const std::vector<cd> ref = directDft(x, sign);
      std::vector<float> out(2 * n);
      if (sign > 0)
        Scfft(in.data(), out.data(), n);
      else
        Sicfft(in.data(), out.data(), n);
      const double tol = tolerance(ref, n);
      for (int k = 0; k < n; ++k) {
        ASSERT_NEAR(out[2 * k], ref[k].real(), tol) << "k=" << k;
        ASSERT_NEAR(out[2 * k + 1], ref[k].imag(), tol) << "k=" << k;
      }
    }
  }
}

TEST(Fft, RealForwardMatchesDirectDftPacked) {
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    std::vector<float> in = randomFloats(n, 100 + n);
    std::vector<cd> x(in.begin(), in.end());
    const std::vector<cd> ref = directDft(x, +1);
    std::vector<float> out(n);
    Srfft(in.data(), out.data(), n);
    const double tol = tolerance(ref, n);
    ASSERT_NEAR(out[0], ref[0].real(), tol);
    ASSERT_NEAR(out[1], ref[n / 2].real(), tol);
    for (int k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(out[2 * k], ref[k].real(), tol) << "k=" << k;
      ASSERT_NEAR(out[2 * k + 1], ref[k].imag(), tol) << "k=" << k;
    }
  }
}

TEST(Fft, RealInverseMatchesDirectDftOfPackedSpectrum) {
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    std::vector<float> packed = randomFloats(n, 200 + n);
    const std::vector<cd> ref = directDft(unpack(packed, n), -1);
    std::vector<float> out(n);
    Sirfft(packed.data(), out.data(), n);
    const double tol = tolerance(ref, n);
    for (int m = 0; m < n; ++m) {
      ASSERT_NEAR(ref[m].imag(), 0.0, 1e-9);
      ASSERT_NEAR(out[m], ref[m].real(), tol) << "m=" << m;
    }
  }
}

TEST(Fft, ForwardThenInverseGivesNTimesInputInPlace) {
  for (int n : {8, 512, 2048}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const std::vector<float> orig = randomFloats(2 * n, 300 + n);
    std::vector<float> c = orig;
    Scfft(c.data(), c.data(), n);
    Sicfft(c.data(), c.data(), n);
    for (int i = 0; i < 2 * n; ++i) ASSERT_NEAR(c[i], n * orig[i], 2e-5 * n) << i;
    std::vector<float> r(orig.begin(), orig.begin() + n);
    Srfft(r.data(), r.data(), n);
    Sirfft(r.data(), r.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(r[i], n * orig[i], 2e-5 * n) << i;
  }
}

// After a large transform has grown the tables, smaller lengths use the
// prefix of the twiddle table and every (M/n)-th real-fix entry.
TEST(Fft, SmallerLengthsAfterLargerTablesStillCorrect) {
  std::vector<float> big(8192);
  Srfft(randomFloats(8192, 7).data(), big.data(), 8192);
  for (int n : {64, 8}) {
    std::vector<float> in = randomFloats(n, 400 + n);
    const std::vector<cd> ref = directDft(std::vector<cd>(in.begin(), in.end()), +1);
    std::vector<float> out(n);
    Srfft(in.data(), out.data(), n);
    const double tol = tolerance(ref, n);
    for (int k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(out[2 * k], ref[k].real(), tol);
      ASSERT_NEAR(out[2 * k + 1], ref[k].imag(), tol);
    }
  }
}

// The definition written out plainly: bit-reversal, then butterfly passes
// of span 1 .. n/2 without blocking, the twiddle of group g being
// exp(2 pi i r / n) with r the bit reversal of g over log2(n) - 1 bits
// (the table entries of the cached form), each rotation formed from double
// products and rounded once. The library's blocked, unrolled and
// vectorised transform must give exactly these bits; the PLP features are
// reproducible only with this rounding.
unsigned reverse(unsigned x, int bits) {
  unsigned r = 0;
  for (int i = 0; i < bits; ++i, x >>= 1) r = (r << 1) | (x & 1u);
  return r;
}

void definitionCfft(float* d, int n, int dir) {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int i = 0; i < n; ++i) {
    const int j = static_cast<int>(reverse(i, bits));
    if (j > i) {
      std::swap(d[2 * i], d[2 * j]);
      std::swap(d[2 * i + 1], d[2 * j + 1]);
    }
  }
  for (int s = 1; s < n; s *= 2) {
    for (int g = 0; g < n / (2 * s); ++g) {
      float wr = 1, wi = 0;
      if (g > 0) {
        // Entries come in pairs: even entry (cos t, sin t), the next one
        // that value times i, t from the even entry's reversed index.
        const int even = g & ~1;
        const double t = 2.0 * M_PI * reverse(even, bits - 1) / n;
        const float c = static_cast<float>(std::cos(t)), sn = static_cast<float>(std::sin(t));
        wr = (g & 1) ? -sn : c;
        wi = (g & 1) ? c : sn;
        if (dir < 0) wi = -wi;
      }
      for (int p = 0; p < s; ++p) {
        float* a = d + 2 * (2 * s * g + p);
        float* b = a + 2 * s;
        const float tr = a[0] - b[0], ti = a[1] - b[1];
        a[0] = a[0] + b[0];
        a[1] = a[1] + b[1];
        if (g == 0) {
          b[0] = tr;
          b[1] = ti;
        } else {
          b[0] = static_cast<float>(static_cast<double>(tr) * wr - static_cast<double>(ti) * wi);
          b[1] = static_cast<float>(static_cast<double>(tr) * wi + static_cast<double>(ti) * wr);
        }
      }
    }
  }
}

void definitionRfftForward(float* d, int n) {
  definitionCfft(d, n / 2, 1);
  const float z0r = d[0], z0i = d[1];
  d[0] = z0r + z0i;
  d[1] = z0r - z0i;
  for (int k = 1; k < n / 4; ++k) {
    float* a = d + 2 * k;
    float* b = d + 2 * (n / 2 - k);
    const double t = 2.0 * M_PI * k / n;
    const float wr = static_cast<float>(std::cos(t)), wi = static_cast<float>(std::sin(t));
    const float sr = a[0] + b[0], dr = b[0] - a[0], si = a[1] + b[1], di = a[1] - b[1];
    const double tr = static_cast<double>(wr) * si - static_cast<double>(wi) * dr;
    const double ti = static_cast<double>(wr) * dr + static_cast<double>(wi) * si;
    a[0] = static_cast<float>((sr + tr) / 2);
    a[1] = static_cast<float>((di + ti) / 2);
    b[0] = static_cast<float>((sr - tr) / 2);
    b[1] = static_cast<float>((ti - di) / 2);
  }
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Fft, BitExactAgainstUnblockedDefinition) {
  for (int n : {2, 4, 8, 64, 512, 1024, 2048, 4096}) {
    for (int dir : {1, -1}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " dir=" + std::to_string(dir));
      const std::vector<float> in = randomFloats(2 * n, 600 + n);
      std::vector<float> want = in, got(2 * n);
      definitionCfft(want.data(), n, dir);
      if (dir > 0)
        Scfft(in.data(), got.data(), n);
      else
        Sicfft(in.data(), got.data(), n);
      EXPECT_TRUE(sameBits(got, want));
    }
    if (n >= 4) {
      const std::vector<float> in = randomFloats(n, 700 + n);
      std::vector<float> want = in, got(n);
      definitionRfftForward(want.data(), n);
      Srfft(in.data(), got.data(), n);
      EXPECT_TRUE(sameBits(got, want)) << "real n=" << n;
    }
  }
}

TEST(Fft, SmallRealExamples) {
  struct Case {
    std::vector<float> in, out;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, {1, 1, 1, 0}},
      {{0, 1, 0, 0}, {1, -1, 0, 1}},  // X1 = exp(+i pi/2): positive exponent
      {{1, 2, 3, 4, 5, 6, 7, 8}, {36, -4, -4, -9.656854f, -4, -4, -4, -1.656854f}},
      {{3, 5}, {8, -2}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.in.size());
    std::vector<float> out(n);
    Srfft(c.in.data(), out.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], c.out[i], 2e-6) << "n=" << n << " i=" << i;
  }
}

TEST(Fft, LengthOneUnchangedAndBadLengthsRefused) {
  float one[2] = {0.25f, -3.0f};
  EXPECT_EQ(cfft(one, 1, 1), 0);
  EXPECT_EQ(rfft(one, 1, -1), 0);
  EXPECT_EQ(one[0], 0.25f);
  EXPECT_EQ(one[1], -3.0f);
  float buf[32] = {};
  for (int n : {0, -4, 12, 3}) {
    EXPECT_EQ(cfft(buf, n, 1), -1) << n;
    EXPECT_EQ(rfft(buf, n, 1), -1) << n;
  }
}

TEST(FftDeathTest, WrappersNameThemselvesInBadSizeMessage) {
  std::vector<float> buf(64);
  const char* msg = ": bad size for an fft; non-positive, or not a power of two\n";
  for (int n : {0, -4, 12}) {
    EXPECT_EXIT(Scfft(buf.data(), buf.data(), n), testing::ExitedWithCode(1),
                std::string("^Scfft") + msg);
    EXPECT_EXIT(Sicfft(buf.data(), buf.data(), n), testing::ExitedWithCode(1),
                std::string("^Sicfft") + msg);
    EXPECT_EXIT(Srfft(buf.data(), buf.data(), n), testing::ExitedWithCode(1),
                std::string("^Srfft") + msg);
    EXPECT_EXIT(Sirfft(buf.data(), buf.data(), n), testing::ExitedWithCode(1),
                std::string("^Sirfft") + msg);
  }
  EXPECT_EXIT(Swav2psd(buf.data(), buf.data(), 12), testing::ExitedWithCode(1),
              std::string("^Srfft") + msg);
}

TEST(FftDeathTest, PanicMessagesPerCode) {
  EXPECT_EXIT(SfftPanic("Xname", -2), testing::ExitedWithCode(1),
              "^Xname: insufficient store for workspaces\n$");
  EXPECT_EXIT(SfftPanic("Xname", 7), testing::ExitedWithCode(1), "^Xname: unknown error\n$");
  std::vector<float> buf(8);
  EXPECT_EXIT(Swav2fftacf(buf.data(), buf.data(), 8, 2), testing::ExitedWithCode(1),
              "^Swav2fftacf: code broken - need to consider wraparound\n$");
}

TEST(Fft, PowerSpectrumIgnoresNyquistAndWorksInPlace) {
  float spec[8] = {2, 100, 1, 2, -3, 0, 0.5f, 0.5f};
  float psd[4];
  EXPECT_EQ(Sfft2psd(spec, psd, 4), spec);
  const float want[4] = {4, 5, 9, 0.5f};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(psd[k], want[k]);
  Sfft2psd(spec, spec, 4);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(spec[k], want[k]);
}

TEST(Fft, Wav2psdEqualsTransformThenPsdAndKeepsInput) {
  for (int n : {16, 1024, 16}) {  // a change of length remakes the buffer
    const std::vector<float> wav = randomFloats(n, 500 + n);
    std::vector<float> spec(n), want(n / 2), got(n / 2);
    Srfft(wav.data(), spec.data(), n);
    Sfft2psd(spec.data(), want.data(), n / 2);
    const std::vector<float> copy = wav;
    EXPECT_EQ(Swav2psd(wav.data(), got.data(), n), 0);
    EXPECT_EQ(wav, copy);
    EXPECT_EQ(got, want);
  }
}

// A plan gives the bytes of the calls that name only a length, complex and
// real, forward and inverse, in place and apart, at lengths around the
// vector widths, the 512-value blocking and the 256 tabled chunks.
TEST(FftPlan, GivesTheBytesOfTheCallsByLength) {
  for (int real = 0; real < 2; ++real) {
    for (int n : {1, 2, 4, 8, 16, 32, 64, 512, 1024, 8192, 32768}) {
      SfftPlan* plan = SmkFftPlan(n, real);
      const int floats = real ? n : 2 * n;
      const std::vector<float> in = randomFloats(floats, 900 + n + real);
      for (int dir : {1, -1}) {
        std::vector<float> want(floats), apart(floats), inPlace = in;
        if (real)
          (dir > 0 ? Srfft : Sirfft)(in.data(), want.data(), n);
        else
          (dir > 0 ? Scfft : Sicfft)(in.data(), want.data(), n);
        (dir > 0 ? SfftForward : SfftInverse)(plan, in.data(), apart.data());
        (dir > 0 ? SfftForward : SfftInverse)(plan, inPlace.data(), inPlace.data());
        EXPECT_EQ(0, std::memcmp(want.data(), apart.data(), sizeof(float) * floats))
            << "real " << real << " n " << n << " dir " << dir;
        EXPECT_EQ(0, std::memcmp(want.data(), inPlace.data(), sizeof(float) * floats))
            << "real " << real << " n " << n << " dir " << dir << " in place";
      }
      if (real && n >= 2) {
        std::vector<float> want(n / 2), got(n / 2);
        Swav2psd(in.data(), want.data(), n);
        SfftPsd(plan, in.data(), got.data());
        EXPECT_EQ(want, got) << n;
      }
      Sfree(plan);
    }
  }
}

// Threads share one plan, and call the transforms by length for a length
// no call has used before, with no transform made first: every thread gets
// the bytes of a transform made alone.
TEST(FftPlan, ThreadsNeedNoWarmUp) {
  constexpr int kThreads = 4, kRounds = 20;
  const int n = 2048, byLength = 1 << 17;
  SfftPlan* plan = SmkFftPlan(n, 1);
  std::vector<std::vector<float>> inputs, want, wantByLength;
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(randomFloats(byLength, 40 + t));
    std::vector<float> w(n);
    SfftForward(plan, inputs[t].data(), w.data());
    want.push_back(w);
  }
  SfftPlan* large = SmkFftPlan(byLength / 2, 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<float> w(byLength);
    SfftForward(large, inputs[t].data(), w.data());  // byLength / 2 complex values
    wantByLength.push_back(w);
  }
  Sfree(large);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<float> out(n), outByLength(byLength);
      Scfft(inputs[t].data(), outByLength.data(), byLength / 2);
      if (outByLength != wantByLength[t]) wrong[t]++;
      for (int r = 0; r < kRounds; ++r) {
        SfftForward(plan, inputs[t].data(), out.data());
        if (std::memcmp(out.data(), want[t].data(), sizeof(float) * n) != 0) wrong[t]++;
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  Sfree(plan);
}

TEST(FftPlanDeathTest, BadLengthsAreRefused) {
  const char* msg = ": bad size for an fft; non-positive, or not a power of two\n";
  for (int n : {0, -8, 12}) {
    EXPECT_EXIT(SmkFftPlan(n, 1), testing::ExitedWithCode(1),
                std::string("^SmkFftPlan\\(real\\)") + msg);
    EXPECT_EXIT(SmkFftPlan(n, 0), testing::ExitedWithCode(1),
                std::string("^SmkFftPlan\\(complex\\)") + msg);
  }
}

}  // namespace
