// Speed of the front end's per-frame work on one core:
//   PlpFrame        featplp's analysis of one window (defaults: W 512, step
//                   256, 16 kHz, 13 values) at the vector level in force;
//                   frames/s and audio_s/s, the seconds of 16 kHz audio
//                   analysed per second
//   PlpFrameOverScalar/level
//                   the same at one level and at the plain scalar level (the
//                   reference: the unvectorised code path), batch by batch in
//                   one loop; `speedup` is the scalar time over the level's,
//                   frames/s the level's
//   FeatnormCode    featnorm's normalise-and-code of one 13-channel frame,
//                   written unbuffered as the program does
//   FeatnormRunning the same with the running-statistics update of -nobuffer
//
//   cmake --build build --target feat_frontend && build/bench/feat_frontend
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "featnorm/norm.h"
#include "featplp/plp.h"
#include "slib/slib.h"

namespace {

// All windows of the test recording, as featplp's reader delivers them.
std::vector<std::vector<float>> speechWindows(const PlpConfig& cfg) {
  std::string name = std::string(TARNO_DATA_DIR) + "/feat_seven.raw";
  FILE* fp = fopen(name.c_str(), "rb");
  std::vector<std::vector<float>> windows;
  if (!fp) return windows;
  SfreadSamplesState* reader =
      SfreadSamplesInit(fp, SFTYPE_RAW_HL, cfg.samFreq, cfg.hiPassFreq, cfg.frame, cfg.window);
  std::vector<float> w(cfg.window);
  while (reader && SfreadSamples(reader, w.data()) >= 0) windows.push_back(w);
  if (reader) SfreadSamplesFree(reader);
  fclose(fp);
  return windows;
}

void PlpFrame(benchmark::State& state) {
  PlpConfig cfg;
  std::vector<std::vector<float>> windows = speechWindows(cfg);
  if (windows.empty()) {
    state.SkipWithError("tests/data/feat_seven.raw not readable");
    return;
  }
  PlpAnalysis plp;
  plpInit(&plp, cfg);
  std::vector<float> out(cfg.nplp);
  size_t i = 0;
  for (auto _ : state) {
    plpFrame(&plp, windows[i].data(), out.data());
    benchmark::DoNotOptimize(out.data());
    if (++i == windows.size()) i = 0;
  }
  double frames = static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["audio_s/s"] =
      benchmark::Counter(frames * cfg.frame / cfg.samFreq, benchmark::Counter::kIsRate);
  state.SetLabel(SsimdName(SsimdLevel()));
  plpFree(&plp);
}
BENCHMARK(PlpFrame);

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

void PlpFrameOverScalar(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  if (SsimdSetLevel(level) != level) {
    state.SkipWithError("level not offered by this processor");
    return;
  }
  PlpConfig cfg;
  std::vector<std::vector<float>> windows = speechWindows(cfg);
  if (windows.empty()) {
    state.SkipWithError("tests/data/feat_seven.raw not readable");
    return;
  }
  PlpAnalysis plp;
  plpInit(&plp, cfg);
  std::vector<float> out(cfg.nplp);
  auto batch = [&](int lvl) {
    SsimdSetLevel(lvl);
    const double t0 = threadSeconds();
    for (const auto& w : windows) {
      plpFrame(&plp, w.data(), out.data());
      benchmark::DoNotOptimize(out.data());
    }
    return threadSeconds() - t0;
  };
  double fast = 0, plain = 0;
  for (auto _ : state) {
    const double t = batch(level);
    plain += batch(SSIMD_SCALAR);
    fast += t;
    state.SetIterationTime(t);
  }
  const double frames = static_cast<double>(state.iterations()) * windows.size();
  state.counters["speedup"] = plain / fast;
  state.counters["frames/s"] = frames / fast;
  state.counters["scalar_frames/s"] = frames / plain;
  state.SetLabel(SsimdName(level));
  SsimdSetLevel(SsimdMachineLevel());
  plpFree(&plp);
}
BENCHMARK(PlpFrameOverScalar)
    ->Arg(SSIMD_SSE2)
    ->Arg(SSIMD_AVX2)
    ->Arg(SSIMD_AVX512)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void codeFrames(benchmark::State& state, bool running) {
  const NormConfig defaults;
  const int ninp = defaults.ninp;
  FILE* out = fopen("/dev/null", "wb");
  setvbuf(out, nullptr, _IONBF, 0);
  std::vector<float> mean(ninp, 0.1f), var(ninp, 2.0f), frame(ninp);
  FrameFormat format;
  format.ninp = ninp;
  FrameWriter* writer = newFrameWriter(format, out);
  unsigned k = 0;
  for (auto _ : state) {
    for (int j = 0; j < ninp; j++)
      frame[j] = static_cast<float>((k * 7 + j * 13) % 29) * 0.2f - 2.8f;
    if (running) updateMeanVar(frame.data(), ninp, defaults.decay, mean.data(), var.data());
    writeFrame(writer, k++ & 1 ? 0 : 128, frame.data(), mean.data(), var.data());
  }
  freeFrameWriter(writer);
  fclose(out);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void FeatnormCode(benchmark::State& state) { codeFrames(state, false); }
void FeatnormRunning(benchmark::State& state) { codeFrames(state, true); }
BENCHMARK(FeatnormCode);
BENCHMARK(FeatnormRunning);

}  // namespace

BENCHMARK_MAIN();
