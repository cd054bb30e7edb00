// The PLP frame gives the same bytes at every vector level as at the plain
// (scalar) level: on the windows of a spoken recording under several option
// sets (band, window length, number of values, warp), and on windows that
// reach the edges of the kernels: silence (every smoothed point exactly
// 0.5), full-scale square waves (the largest spectra), a single impulse
// (a flat spectrum, the widest smoothing window), and a pitch so low that
// the smoothing window is empty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "featplp/plp.h"
#include "slib/core/simd.h"
#include "testsupport.h"

namespace {

std::vector<std::vector<float>> speechWindows(const PlpConfig& cfg, const std::string& file) {
  std::vector<std::vector<float>> windows;
  FILE* fp = fopen(tarno::data(file).c_str(), "rb");
  if (fp == nullptr) return windows;
  SfreadSamplesState* reader =
      SfreadSamplesInit(fp, SFTYPE_RAW_HL, cfg.samFreq, 4.0f, cfg.frame, cfg.window);
  std::vector<float> w(cfg.window);
  while (reader != nullptr && SfreadSamples(reader, w.data()) >= 0) windows.push_back(w);
  if (reader != nullptr) SfreadSamplesFree(reader);
  fclose(fp);
  return windows;
}

std::vector<std::vector<float>> edgeWindows(int W) {
  std::vector<std::vector<float>> windows;
  windows.emplace_back(W, 0.0f);  // silence
  for (int period : {2, 16, 160}) {
    std::vector<float> w(W);
    for (int i = 0; i < W; i++) w[i] = (i / (period / 2)) % 2 ? -32767.0f : 32767.0f;
    windows.push_back(w);
  }
  std::vector<float> impulse(W, 0.0f);
  impulse[W / 2] = 32767.0f;
  windows.push_back(impulse);
  std::vector<float> hum(W);  // 20 Hz: a pitch lag beyond the search range
  for (int i = 0; i < W; i++)
    hum[i] = static_cast<float>(20000.0 * std::sin(2 * M_PI * 20.0 * i / 16000.0));
  windows.push_back(hum);
  return windows;
}

std::vector<float> analyse(PlpAnalysis* plp, const std::vector<std::vector<float>>& windows,
                           int nplp) {
  std::vector<float> all, out(nplp);
  for (const auto& w : windows) {
    const int lag = plpFrame(plp, w.data(), out.data());
    all.insert(all.end(), out.begin(), out.end());
    all.push_back(static_cast<float>(lag));
  }
  return all;
}

TEST(FeatplpLevels, EveryLevelGivesTheBytesOfThePlainLevel) {
  struct Case {
    const char* name;
    PlpConfig cfg;
  };
  std::vector<Case> cases(6);
  cases[0].name = "defaults";
  cases[1].name = "band 5 kHz";
  cases[1].cfg.maxFreq = 5000;
  cases[2].name = "W 256 at 8 kHz";
  cases[2].cfg.window = 256;
  cases[2].cfg.frame = 128;
  cases[2].cfg.samFreq = 8000;
  cases[2].cfg.maxFreq = 4000;
  cases[3].name = "20 values";
  cases[3].cfg.nplp = 20;
  cases[4].name = "5 values, steeper warp";
  cases[4].cfg.nplp = 5;
  cases[4].cfg.freqWarp = 1.5f;
  cases[5].name = "W 1024, 40 values";
  cases[5].cfg.window = 1024;
  cases[5].cfg.frame = 512;
  cases[5].cfg.nplp = 40;
  const int best = SsimdMachineLevel();
  for (const Case& c : cases) {
    std::vector<std::vector<float>> windows = speechWindows(c.cfg, "feat_seven.raw");
    ASSERT_GT(windows.size(), 10u) << c.name;
    for (auto& w : edgeWindows(c.cfg.window)) windows.push_back(w);
    PlpAnalysis plp;
    plpInit(&plp, c.cfg);
    SsimdSetLevel(SSIMD_SCALAR);
    const std::vector<float> plain = analyse(&plp, windows, c.cfg.nplp);
    for (int level = SSIMD_SSE2; level <= best; level++) {
      SsimdSetLevel(level);
      const std::vector<float> got = analyse(&plp, windows, c.cfg.nplp);
      ASSERT_EQ(got.size(), plain.size());
      const size_t values = c.cfg.nplp + 1;  // the lag after each frame's values
      for (size_t i = 0; i < got.size(); i++)
        if (std::memcmp(&got[i], &plain[i], sizeof(float)) != 0) {
          ADD_FAILURE() << c.name << ", " << SsimdName(level) << ": frame " << i / values
                        << " value " << i % values << " is " << got[i] << ", plain " << plain[i];
          break;
        }
    }
    plpFree(&plp);
  }
  SsimdSetLevel(best);
}

// The pitch-lag search at every level: the first lag of the largest value,
// wherever the ties fall across the lanes of a vector and the tail after
// the last whole vector; -0 ties with +0; a NaN anywhere gives the plain
// search's answer (a NaN never wins, and a NaN at minLag is never beaten).
TEST(FeatplpLevels, PitchLagAtEveryLevel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> set;  // lag, value; the rest 0
    int minLag, half, want;
  };
  const std::vector<Case> cases = {
      {"single peak", {{70, 5}}, 53, 256, 70},
      {"ties in different lanes", {{200, 9}, {77, 9}, {150, 9}}, 53, 256, 77},
      {"tie between two vectors' same lane", {{60, 3}, {76, 3}}, 53, 256, 60},
      {"peak in the tail", {{255, 2}, {100, 1}}, 53, 256, 255},
      {"tie with the tail keeps the earlier", {{254, 2}, {100, 2}}, 60, 256, 100},
      {"-0 ties with +0: the first lag", {{53, -0.0f}}, 53, 256, 53},
      {"all negative", {}, 53, 256, 56},  // -1 - l % 7: largest first at 56
      {"NaN is skipped", {{90, nan}, {91, 4}}, 53, 256, 91},
      {"NaN at minLag is never beaten", {{53, nan}, {91, 4}}, 53, 256, 53},
      {"range of one vector exactly", {{20, 1}}, 10, 26, 20},
      {"range shorter than a vector", {{12, 1}}, 10, 14, 12},
  };
  for (const Case& c : cases) {
    std::vector<float> acf(2 * c.half + 32, 0.0f);
    if (std::string(c.name) == "all negative")
      for (int l = 0; l < c.half; l++) acf[2 * l] = -1.0f - (l % 7);
    for (auto [lag, v] : c.set) acf[2 * lag] = v;
    for (int level = SSIMD_SCALAR; level <= SsimdMachineLevel(); level++) {
      SsimdSetLevel(level);
      EXPECT_EQ(plpPitchLag(acf.data(), c.minLag, c.half), c.want)
          << c.name << ", " << SsimdName(level);
    }
  }
  SsimdSetLevel(SsimdMachineLevel());
}

}  // namespace
