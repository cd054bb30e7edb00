// The PLP analysis of featplp in process: derived constants, the pitch lag,
// and the frame computation against the worked example.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The analysis of samples in memory gives the bytes featplp's stream loop
// writes for a file of the same samples, for lengths around the opening
// read (h = (window - frame) / 2), the step and a long run, and for windows
// with an overlap of 0, 2 and more than half.
TEST(FeatplpAnalysis, SamplesInMemoryGiveTheStreamsFrames) {
  struct Shape {
    int frame, window;
  };
  std::vector<int16_t> noise(5000);
  uint32_t state = 12345;
  for (int16_t& x : noise) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<int16_t>(static_cast<int>(state >> 20) - 2048 + 300);  // DC 300
  }
  for (const Shape& shape :
       {Shape{256, 512}, Shape{256, 256}, Shape{254, 256}, Shape{100, 128}, Shape{2, 1024}}) {
    PlpConfig cfg;
    cfg.frame = shape.frame;
    cfg.window = shape.window;
    PlpAnalysis plp;
    plpInit(&plp, cfg);
    const int h = (cfg.window - cfg.frame) / 2;
    for (long n : {0L, 1L, (long)h - 1, (long)h, (long)h + 1, (long)cfg.frame - 1, (long)cfg.frame,
                   3L * cfg.frame + 7, 5000L}) {
      if (n < 0) continue;
      const std::vector<int16_t> samples(noise.begin(), noise.begin() + n);
      FILE* in = tarno::streamOf(tarno::samplesHL(samples));
      char* written = nullptr;
      size_t size = 0;
      FILE* out = open_memstream(&written, &size);
      const long records = plpRunStream(&plp, in, SFTYPE_RAW_HL, 4.0f, out, "samples");
      fclose(in);
      fclose(out);
      std::vector<float> frames(static_cast<size_t>(plpFrameCount(cfg, n)) * cfg.nplp);
      const long count = plpSamples(&plp, samples.data(), n, 4.0f, frames.data());
      EXPECT_EQ(count, records) << cfg.frame << "/" << cfg.window << " n " << n;
      // The stream's records: an index word, then nplp floats, high byte first.
      const size_t recordBytes = 4 + 4 * static_cast<size_t>(cfg.nplp);
      ASSERT_EQ(size, recordBytes * static_cast<size_t>(records));
      std::vector<float> streamed(frames.size());
      for (long f = 0; f < records; f++)
        for (int i = 0; i < cfg.nplp; i++) {
          const unsigned char* b =
              reinterpret_cast<unsigned char*>(written) + f * recordBytes + 4 + 4 * i;
          const uint32_t w =
              uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
          std::memcpy(&streamed[f * cfg.nplp + i], &w, 4);
        }
      if (!frames.empty()) {
        EXPECT_EQ(0, std::memcmp(streamed.data(), frames.data(), sizeof(float) * frames.size()))
            << cfg.frame << "/" << cfg.window << " n " << n;
      }
      free(written);
    }
    plpFree(&plp);
  }
}

}  // namespace
