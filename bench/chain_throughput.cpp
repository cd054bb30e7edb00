// Throughput of the whole chain on a few minutes of speech:
//   wavstream u1 .. uN | featplp -online | featnorm | netrun w - - | lnagrab g
// with a network of 13 inputs, 256 state units and 45 phones. The audio is
// the two recorded test utterances repeated to 20 utterances of about 10 s
// (200 s in all). Reports seconds of audio per second of wall-clock time.
//
//   build/bin/chain_throughput
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kUtterances = 20;
constexpr double kSecondsPerUtterance = 10.0;
constexpr int kRate = 16000;

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void BM_ChainThroughput(benchmark::State& state) {
  const std::string bin = TARNO_BIN_DIR, data = TARNO_DATA_DIR;
  const std::string dir = "/tmp/tarno-chain-bench";
  if (system(("mkdir -p " + dir).c_str()) != 0) state.SkipWithError("mkdir");
  const std::string speech = readAll(data + "/chain_seven.raw") + readAll(data + "/chain_hello.raw");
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
  const std::string weights = dir + "/net.wts";
  if (system((bin + "/mkweights -ninp 13 -nstate 256 -nout 45 -seed 3 " + weights).c_str()) != 0)
    state.SkipWithError("mkweights failed");
  const std::string cmd = bin + "/wavstream" + files + " | " + bin + "/featplp -online | " + bin +
                          "/featnorm | " + bin + "/netrun " + weights + " - - | " + bin +
                          "/lnagrab -ninp 45 " + dir + "/grab.lna > /dev/null";
  const double audioSeconds = kUtterances * kSecondsPerUtterance;
  double wall = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) state.SkipWithError("chain failed");
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall);
  }
  state.counters["audio_seconds"] = audioSeconds;
  state.counters["audio_s_per_s"] = audioSeconds / wall;
  if (system(("rm -rf " + dir).c_str()) != 0) {}
}
BENCHMARK(BM_ChainThroughput)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
