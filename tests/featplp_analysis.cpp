// The PLP analysis of featplp in process: derived constants, the pitch lag,
// and the frame computation against the worked example.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "featplp/plp.h"
#include "testsupport.h"

namespace {

TEST(FeatplpAnalysis, DerivedConstants) {
  struct Case {
    PlpConfig cfg;
    int nfilt;
    float warpFs;
    int minLag;
  };
  PlpConfig defaults;
  PlpConfig band5k;
  band5k.maxFreq = 5000;
  PlpConfig narrow;
  narrow.samFreq = 8000;
  narrow.window = 256;
  narrow.frame = 128;
  narrow.maxFreq = 4000;
  for (const Case& c : {Case{defaults, 256, 16000, 53}, Case{band5k, 160, 10000, 53},
                        Case{narrow, 128, 8000, 26}}) {
    PlpConstants k = plpConstants(c.cfg);
    EXPECT_EQ(k.half, c.cfg.window / 2);
    EXPECT_EQ(k.nfilt, c.nfilt);
    EXPECT_EQ(k.warpFs, c.warpFs);
    EXPECT_EQ(k.minLag, c.minLag);
    EXPECT_EQ(k.order, 12);
    // With freqWarp 1 the factor is the Bark factor of warpFs, up to the
    // rounding of the slope and back.
    EXPECT_NEAR(k.alpha, SbilinearBarkWarp(c.warpFs), 1e-6);
  }
  EXPECT_NEAR(plpConstants(defaults).alpha, 0.5666175f, 2e-7);
  // A larger freqWarp steepens the warp at 0 Hz: rate = 2 (1 + a) / (1 - a).
  PlpConfig steep;
  steep.freqWarp = 2;
  float a0 = plpConstants(defaults).alpha, a = plpConstants(steep).alpha;
  EXPECT_NEAR((1 + a) / (1 - a), 2 * (1 + a0) / (1 - a0), 1e-4);
}

TEST(FeatplpAnalysis, PitchLagSearch) {
  std::vector<float> acf(16, 0.0f);  // packed: lag l at element 2l, half = 8
  acf[2 * 3] = 5;
  acf[2 * 6] = 5;
  acf[2 * 7] = 4;
  EXPECT_EQ(plpPitchLag(acf.data(), 2, 8), 3);  // ties keep the smallest lag
  EXPECT_EQ(plpPitchLag(acf.data(), 4, 8), 6);
  acf[0] = 100;  // lag 0 is never searched
  EXPECT_EQ(plpPitchLag(acf.data(), 1, 8), 3);
  EXPECT_EQ(plpPitchLag(acf.data(), 8, 8), 8);  // empty range: minLag itself
  EXPECT_EQ(plpPitchLag(acf.data(), 9, 8), 9);
}

// The 1000 Hz sine of the worked example, read through the framed reader as
// featplp reads it: a pitch lag of 64 (16 samples per period, the first
// multiple above 53) in every frame, and the same values as the program.
TEST(FeatplpAnalysis, SineFramesThroughTheReader) {
  std::vector<int16_t> s;
  for (int i = 0; i < 1024; i++)
    s.push_back(
        static_cast<int16_t>(std::lround(10000.0 * std::sin(2 * M_PI * 1000.0 * i / 16000.0))));
  FILE* fp = tarno::streamOf(tarno::samplesHL(s));

  PlpConfig cfg;
  PlpAnalysis plp;
  plpInit(&plp, cfg);
  SfreadSamplesState* reader = SfreadSamplesInit(fp, SFTYPE_RAW_HL, 16000, 4, 256, 512);
  ASSERT_NE(reader, nullptr);
  std::vector<float> window(512), out(13);
  std::vector<std::vector<float>> frames;
  while (SfreadSamples(reader, window.data()) >= 0) {
    EXPECT_EQ(plpFrame(&plp, window.data(), out.data()), 64);
    frames.push_back(out);
  }
  SfreadSamplesFree(reader);
  fclose(fp);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_NEAR(frames[0][0], 16.70580f, 6e-6);
  EXPECT_NEAR(frames[1][1], 1.27718f, 6e-6);

  // The same window analysed again gives the same bits: nothing is carried
  // from frame to frame.
  std::vector<float> again(13);
  plpFrame(&plp, window.data(), again.data());
  plpFrame(&plp, window.data(), out.data());
  EXPECT_EQ(again, out);
  plpFree(&plp);
}

}  // namespace
