// The recorder's integer spectrogram arithmetic: the 240-point transform
// against a direct DFT and its worked impulse values, the Q14 window, the
// bit-counting logarithm and the frame loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "xrecord/spectrum.h"

namespace {

// Direct DFT with the positive exponent and the transform's gain of 32.
void directDft(const int16_t* in, std::vector<double>& re, std::vector<double>& im) {
  re.assign(240, 0.0);
  im.assign(240, 0.0);
  for (int k = 0; k < 240; k++)
    for (int n = 0; n < 240; n++) {
      double a = 2.0 * M_PI * ((n * k) % 240) / 240.0;
      re[k] += 32.0 * in[n] * std::cos(a);
      im[k] += 32.0 * in[n] * std::sin(a);
    }
}

TEST(XrecordWft240, ImpulsesGiveFlatSpectrum) {
  struct Case {
    int16_t value;
    int32_t expected;
  };
  for (Case c : {Case{1000, 24576}, Case{25600, 819200}}) {
    int16_t in[240] = {};
    in[0] = c.value;
    int32_t re[240], im[240];
    wft240(in, re, im);
    for (int k = 0; k < 240; k++) {
      ASSERT_EQ(re[k], c.expected) << "impulse " << c.value << " bin " << k;
      ASSERT_EQ(im[k], 0) << "impulse " << c.value << " bin " << k;
    }
  }
}

TEST(XrecordWft240, MatchesDirectDftForRandomAndFullScaleInput) {
  std::mt19937 rng(7);
  struct Case {
    int amplitude;
    double tolerance;
  };  // tolerance: share of the largest output
  for (Case c : {Case{3000, 0.06}, Case{32767, 0.005}}) {
    for (int trial = 0; trial < 4; trial++) {
      std::uniform_int_distribution<int> dist(-c.amplitude, c.amplitude);
      int16_t in[240];
      for (int16_t& v : in) v = static_cast<int16_t>(dist(rng));
      int32_t re[240], im[240];
      wft240(in, re, im);
      std::vector<double> dre, dim;
      directDft(in, dre, dim);
      double largest = 0;
      for (int k = 0; k < 240; k++) largest = std::max(largest, std::hypot(dre[k], dim[k]));
      for (int k = 0; k < 240; k++) {
        ASSERT_NEAR(re[k], dre[k], c.tolerance * largest)
            << "amplitude " << c.amplitude << " bin " << k;
        ASSERT_NEAR(im[k], dim[k], c.tolerance * largest)
            << "amplitude " << c.amplitude << " bin " << k;
      }
    }
  }
}

// The rounding itself (each sum divided by 256 toward zero before its
// multiplier, multipliers truncated to Q13, 32-bit wrap-around) against
// values from a separate step-by-step model of the transform: a full-scale
// pseudo-random frame, a few bins and a hash of all 480 outputs.
TEST(XrecordWft240, BitExactRounding) {
  int16_t in[240];
  uint32_t x = 2;
  for (int16_t& v : in) {
    x = (x * 1103515245u + 12345u) & 0x7fffffff;
    v = static_cast<int16_t>(static_cast<int>((x >> 8) % 65535) - 32767);
  }
  int32_t re[240], im[240];
  wft240(in, re, im);
  EXPECT_EQ(re[0], 2695168);
  EXPECT_EQ(im[0], 0);
  EXPECT_EQ(re[1], 7295802);
  EXPECT_EQ(im[1], -7031182);
  EXPECT_EQ(re[37], -6559219);
  EXPECT_EQ(im[119], -7393200);
  EXPECT_EQ(re[120], 0);  // the alternating sum is -128: below the 1/256 step
  uint64_t hash = 0;
  for (const int32_t* part : {re, im})
    for (int k = 0; k < 240; k++) hash = hash * 1000003u + static_cast<uint32_t>(part[k]);
  EXPECT_EQ(hash, 4564210056877339260u);
}

TEST(XrecordWft240, SineLandsInItsBinWithPositiveExponentSign) {
  // sin(2 pi 15 n / 240): with the positive exponent bin 15 has a positive
  // imaginary part and bin 225 the mirror image.
  int16_t in[240];
  for (int n = 0; n < 240; n++)
    in[n] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 15 * n / 240.0)));
  int32_t re[240], im[240];
  wft240(in, re, im);
  const double peak = 32.0 * 8000 * 120;
  EXPECT_NEAR(im[15], peak, 0.03 * peak);
  EXPECT_NEAR(im[225], -peak, 0.03 * peak);
  EXPECT_NEAR(re[15], 0, 0.03 * peak);
  for (int k = 0; k < 240; k++)
    if (k != 15 && k != 225) {
      EXPECT_LT(std::abs(im[k]) + std::abs(re[k]), 0.03 * peak) << "bin " << k;
    }
}

TEST(XrecordSpectrum, HammingWindowInQ14) {
  int32_t w[240];
  hammingWindow240(w);
  struct Case {
    int index;
    int32_t value;
  };
  for (Case c : {Case{0, 1311}, Case{239, 1311}, Case{60, 8847}, Case{179, 8847}, Case{119, 16381},
                 Case{120, 16381}})
    EXPECT_EQ(w[c.index], c.value) << "index " << c.index;
  for (int i = 0; i < 120; i++) EXPECT_EQ(w[i], w[239 - i]) << "index " << i;
}

TEST(XrecordSpectrum, FastLogCountsBits) {
  struct Case {
    int32_t p;
    int expected;
  };
  for (Case c : {Case{0, 0}, Case{1, 3}, Case{2, 6}, Case{3, 6}, Case{4, 9}, Case{0x40000000, 93},
                 Case{0x7fffffff, 93}, Case{INT32_MIN, 0}, Case{-1, 0}})
    EXPECT_EQ(fastLog(c.p), c.expected) << "p " << c.p;
}

void countFrame(void* count) { ++*static_cast<int*>(count); }

TEST(XrecordSpectrum, FramesCoverTheWholeBuffer) {
  int32_t w[240];
  hammingWindow240(w);
  std::vector<int16_t> spec;
  struct Case {
    int n;
    int frames;
  };
  // 100 samples: one zero-padded frame; 121: two; 400000 samples pass the
  // 3000-frame mark and are all covered.
  for (Case c : {Case{100, 1}, Case{121, 2}, Case{240, 2}, Case{400000, 3334}}) {
    std::vector<int16_t> samples(c.n);
    std::mt19937 rng(c.n);
    for (int16_t& s : samples) s = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
    int frameCount = 0;
    SpectrogramResult r = computeSpectrogram(samples.data(), c.n, w, spec, countFrame, &frameCount);
    EXPECT_EQ(r.nframes, c.frames) << "n " << c.n;
    EXPECT_EQ(frameCount, c.frames) << "n " << c.n;
    EXPECT_EQ(spec.size(), static_cast<size_t>(c.frames) * 120) << "n " << c.n;
    // Frames past the 3000th are computed too, not left over.
    if (c.frames > 3000) {
      int last = 0;
      for (int k = 0; k < 120; k++) last = std::max<int>(last, spec[(c.frames - 2) * 120 + k]);
      EXPECT_GT(last, 30) << "n " << c.n;
    }
  }
}

TEST(XrecordSpectrum, ToneOf1000HzLightsRow104) {
  int32_t w[240];
  hammingWindow240(w);
  std::vector<int16_t> samples(16000), spec;
  for (int i = 0; i < 16000; i++)
    samples[i] =
        static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 1000.0 * i / 16000.0)));
  SpectrogramResult r = computeSpectrogram(samples.data(), 16000, w, spec, nullptr, nullptr);
  ASSERT_GT(r.scale, 0);
  for (int f = 0; f < r.nframes - 2; f++) {  // the last two frames are short
    const int16_t* row = &spec[f * 120];
    int best = 0;
    for (int k = 1; k < 120; k++)
      if (row[k] > row[best]) best = k;
    ASSERT_EQ(best, 104) << "frame " << f;
    ASSERT_GE(greyLevel(row[104], r), 95) << "frame " << f;
    ASSERT_LT(greyLevel(row[10], r), 60) << "frame " << f;
  }
}

TEST(XrecordSpectrum, SilenceHasNoScale) {
  int32_t w[240];
  hammingWindow240(w);
  std::vector<int16_t> samples(1000, 1234), spec;  // constant: only DC, which is removed
  SpectrogramResult r = computeSpectrogram(samples.data(), 1000, w, spec, nullptr, nullptr);
  EXPECT_EQ(r.maxLog, 0);
  EXPECT_EQ(r.minLog, 0);
  EXPECT_EQ(r.scale, 0);
  for (int16_t v : spec) ASSERT_EQ(v, 0);
  EXPECT_EQ(greyLevel(0, r), 0);
}

TEST(XrecordSpectrum, GreyLevelSpansZeroToHundred) {
  SpectrogramResult r;
  r.minLog = 12;
  r.maxLog = 93;
  r.scale = static_cast<int>(std::floor(409600.0 / 81 + 0.5));
  EXPECT_EQ(greyLevel(12, r), 0);
  EXPECT_EQ(greyLevel(93, r), 100);
  EXPECT_EQ(greyLevel(52, r), 49);  // (40 * 5057) >> 12
}

}  // namespace
