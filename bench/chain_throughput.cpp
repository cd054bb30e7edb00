// Throughput of the whole chain on a few minutes of speech:
//   wavstream u1 .. uN | featplp -online | featnorm | netrun w - - | lnagrab g
// with a network of 13 inputs, 256 state units and 45 phones. The audio is
// the two recorded test utterances repeated to 20 utterances of about 10 s
// (200 s in all). Reports seconds of audio per second of wall-clock time
// (audio_s_per_s), and then each program's processor time (user + system)
// when it runs alone over the stream the one before it wrote, as seconds of
// audio per processor second: the stage with the smallest figure bounds the
// chain (on two cores the chain cannot beat twice the harmonic sum of the
// stages).
//
//   build/bench/chain_throughput
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// Processor seconds used by finished children so far.
double childSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + 1e-6 * u.ru_utime.tv_usec + u.ru_stime.tv_sec +
         1e-6 * u.ru_stime.tv_usec;
}

void BM_ChainThroughput(benchmark::State& state) {
  const std::string bin = TARNO_BIN_DIR, data = TARNO_DATA_DIR;
  const std::string dir = "/tmp/tarno-chain-bench";
  if (system(("mkdir -p " + dir).c_str()) != 0) state.SkipWithError("mkdir");
  const std::string speech =
      readAll(data + "/chain_seven.raw") + readAll(data + "/chain_hello.raw");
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
  const std::string mkweights =
      std::string(TARNO_TOOLS_DIR) + "/mkweights -ninp 13 -nstate 256 -nout 45 -seed 3 " + weights;
  if (system(mkweights.c_str()) != 0) state.SkipWithError("mkweights failed");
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

  // Each stage alone, file to file.
  const struct {
    const char* name;
    std::string command;
  } stages[] = {
      {"wavstream", bin + "/wavstream" + files + " > " + dir + "/s.raw"},
      {"featplp", bin + "/featplp -online < " + dir + "/s.raw > " + dir + "/s.plp"},
      {"featnorm", bin + "/featnorm < " + dir + "/s.plp > " + dir + "/s.norm"},
      {"netrun", bin + "/netrun " + weights + " " + dir + "/s.norm " + dir + "/s.lna"},
      {"lnagrab", bin + "/lnagrab -ninp 45 " + dir + "/grab.lna < " + dir + "/s.lna > /dev/null"},
  };
  for (const auto& s : stages) {
    const double before = childSeconds();
    if (system(s.command.c_str()) != 0) state.SkipWithError(s.name);
    const double used = childSeconds() - before;
    state.counters[std::string(s.name) + "_audio_s_per_cpu_s"] =
        audioSeconds / (used > 0 ? used : 1e-3);
  }
  if (system(("rm -rf " + dir).c_str()) != 0) {
  }
}
BENCHMARK(BM_ChainThroughput)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
