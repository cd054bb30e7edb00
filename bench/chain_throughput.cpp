// Throughput of the whole chain as a user runs it with the shipped model:
//   wavstream u1 .. uN | featplp -online | featnorm | netrun M/net.wts - - |
//     lnadecode -model M
// with M the shipped model folder (the build tree's share/tarno/en40, else the
// source's models/en40). The audio is the two recorded test utterances
// repeated to 60 utterances of 10 s (600 s in all).
//
// Counters:
//   x_real_time         seconds of audio per second of wall-clock time for the
//                       whole chain (times faster than real time), mean over
//                       the iterations;
//   <stage>_audio_s_per_cpu_s  each program's processor time (user + system)
//                       when it runs alone over the stream the one before it
//                       wrote, as seconds of audio per processor second;
//   two_core_bound      what the chain could reach if the stages shared two
//                       cores perfectly: twice the harmonic sum of the stages
//                       (it cannot beat that, nor its slowest stage).
//
//   build/bench/chain_throughput
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/programs.h"
#include "featplp/plp_config.h"

namespace {

constexpr int kUtterances = 60;
constexpr double kSecondsPerUtterance = 10.0;
constexpr int kRate = static_cast<int>(PlpConfig().samFreq);

using bench::childSeconds;
using bench::isDir;
using bench::readAll;

// Lines of a text file: lnadecode writes one per utterance.
int countLines(const std::string& path) {
  std::ifstream f(path);
  int n = 0;
  for (std::string line; std::getline(f, line);) n++;
  return n;
}

void BM_ChainThroughput(benchmark::State& state) {
  const std::string bin = TARNO_BIN_DIR, data = TARNO_DATA_DIR;
  std::string model = bin + "/../share/tarno/en40";
  if (!isDir(model)) model = data + "/../../models/en40";
  if (!isDir(model)) {
    state.SkipWithError("no shipped model folder en40");
    return;
  }
  char tmpl[] = "/tmp/tarno-chain-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = tmpl;
  const std::string speech =
      readAll(data + "/chain_seven.raw") + readAll(data + "/chain_hello.raw");
  if (speech.empty()) {
    state.SkipWithError("cannot read the recorded test utterances");
    return;
  }
  const size_t bytes = static_cast<size_t>(kSecondsPerUtterance * kRate) * 2;
  std::string utterance;
  while (utterance.size() < bytes) utterance += speech;
  utterance.resize(bytes);
  std::string files;
  for (int u = 0; u < kUtterances; u++) {
    const std::string name = dir + "/u" + std::to_string(u) + ".raw";
    std::ofstream(name, std::ios::binary) << utterance;
    files += " " + name;
  }
  const std::string weights = model + "/net.wts";
  const std::string phones = dir + "/phones.txt";
  const std::string cmd = "set -o pipefail; " + bin + "/wavstream" + files + " | " + bin +
                          "/featplp -online | " + bin + "/featnorm | " + bin + "/netrun " +
                          weights + " - - | " + bin + "/lnadecode -model " + model + " > " + phones;
  const double audioSeconds = kUtterances * kSecondsPerUtterance;
  double wall = 0;
  long runs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const int rc = system(("bash -c '" + cmd + "'").c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    // A chain that failed or lost utterances would measure nothing.
    if (rc != 0 || countLines(phones) != kUtterances) {
      state.SkipWithError("chain failed or did not decode every utterance");
      break;
    }
    wall += seconds;
    runs++;
  }
  if (runs == 0) return;
  state.counters["audio_seconds"] = audioSeconds;
  state.counters["x_real_time"] = audioSeconds * runs / wall;

  // Each stage alone, file to file.
  const struct {
    const char* name;
    std::string command;
  } stages[] = {
      {"wavstream", bin + "/wavstream" + files + " > " + dir + "/s.raw"},
      {"featplp", bin + "/featplp -online < " + dir + "/s.raw > " + dir + "/s.plp"},
      {"featnorm", bin + "/featnorm < " + dir + "/s.plp > " + dir + "/s.norm"},
      {"netrun", bin + "/netrun " + weights + " " + dir + "/s.norm " + dir + "/s.lna"},
      {"lnadecode", bin + "/lnadecode -model " + model + " < " + dir + "/s.lna > " + phones},
  };
  double cpuPerAudio = 0;
  for (const auto& s : stages) {
    const double before = childSeconds();
    if (system(s.command.c_str()) != 0) {
      state.SkipWithError(s.name);
      break;
    }
    const double used = childSeconds() - before;
    cpuPerAudio += used / audioSeconds;
    state.counters[std::string(s.name) + "_audio_s_per_cpu_s"] =
        audioSeconds / (used > 0 ? used : 1e-3);
  }
  if (cpuPerAudio > 0) state.counters["two_core_bound"] = 2 / cpuPerAudio;
  if (system(("rm -rf " + dir).c_str()) != 0) {
  }
}
BENCHMARK(BM_ChainThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
