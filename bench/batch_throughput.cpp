// A corpus of short files three ways, side by side in one run, with the
// shipped model (M = the build tree's share/tarno/en40):
//
//   chain    wavstream f1 .. fN | featplp -online | featnorm |
//              netrun M/net.wts - - | lnadecode -model M
//            (the same audio as one utterance stream: the reference)
//   engine   tarnobatch -m M -j 2 -l LIST -o OUT   (every file's outputs)
//   script   scripts/batch -m M -j 2 -l LIST -o OUT (the same, through the
//            script that hands the engine the list)
//   combine  the engine with -combine BACK: a second network (a copy of
//            M's, marked reverse 1) run on each file backwards, its
//            posteriors merged with the main network's
//
// N files of 3 s each (Arg: 100, 1000, 10000), made from the recorded test
// utterances at 100 different offsets (the other names are hard links, so
// that 10,000 files do not need a gigabyte). Each iteration runs all three;
// the outputs are removed between iterations, untimed.
//
// Counters:
//   chain_s, engine_s, script_s     wall seconds of each (mean)
//   engine_over_chain               engine_s / chain_s (the aim: at most 1.3)
//   script_over_chain               script_s / chain_s
//   engine_ms_per_file_over_chain   (engine_s - chain_s) / N in ms (aim: < 5)
//   engine_x_real_time              seconds of audio per wall second
//   engine_max_rss_mb               the engine's peak resident memory
//   combine_over_engine             the combination's wall seconds over the
//                                   engine's (combine_cpu_over_engine: the
//                                   same in processor seconds)
//   chain_cpu_s, engine_cpu_s, script_cpu_s, engine_cpu_over_chain
//                                   the same in processor seconds (user +
//                                   system), which a loaded machine changes
//                                   less than the wall times
//
//   build/bench/batch_throughput --benchmark_filter='/100/'
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/programs.h"
#include "featplp/plp_config.h"

namespace {

constexpr double kSeconds = 3.0;
constexpr int kRate = static_cast<int>(PlpConfig().samFreq);
constexpr int kDistinct = 100;

using bench::childSeconds;
using bench::isDir;
using bench::readAll;

// Runs a bash command line; its wall seconds, or -1 when it failed; adds
// its processor seconds to *cpu.
double timed(const std::string& cmd, double* cpu) {
  const double cpu0 = childSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string quoted = "bash -c '" + cmd + "'";
  const int rc = system(quoted.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *cpu += childSeconds() - cpu0;
  return rc == 0 ? s : -1.0;
}

int countLines(const std::string& path) {
  std::ifstream f(path);
  int n = 0;
  for (std::string line; std::getline(f, line);) n++;
  return n;
}

void BM_BatchThroughput(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string bin = TARNO_BIN_DIR, data = TARNO_DATA_DIR;
  const std::string script = data + "/../../scripts/batch";
  const std::string model = bin + "/../share/tarno/en40";
  if (!isDir(model) || access((bin + "/tarnobatch").c_str(), X_OK) != 0) {
    state.SkipWithError("no tarnobatch or no shipped model in the build tree");
    return;
  }
  char tmpl[] = "/tmp/tarno-batch-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = tmpl;
  std::string speech = readAll(data + "/chain_seven.raw") + readAll(data + "/chain_hello.raw");
  const size_t bytes = static_cast<size_t>(kSeconds * kRate) * 2;
  if (speech.empty()) {
    state.SkipWithError("cannot read the recorded test utterances");
    return;
  }
  while (speech.size() < 2 * bytes) speech += speech;
  if (system(("mkdir -p " + dir + "/in").c_str()) != 0) return;
  {
    std::ofstream list(dir + "/list");
    for (int i = 0; i < n; i++) {
      const std::string name = dir + "/in/f" + std::to_string(i) + ".raw";
      if (i < kDistinct) {
        const size_t offset = (static_cast<size_t>(i) * 2 * 797) % (speech.size() - bytes);
        std::ofstream(name, std::ios::binary) << speech.substr(offset & ~size_t{1}, bytes);
      } else if (link((dir + "/in/f" + std::to_string(i % kDistinct) + ".raw").c_str(),
                      name.c_str()) != 0) {
        state.SkipWithError("cannot link the input files");
        return;
      }
      list << name << "\n";
    }
  }
  const std::string m = model;
  const std::string chain = "set -o pipefail; xargs -a " + dir + "/list " + bin + "/wavstream | " +
                            bin + "/featplp -online | " + bin + "/featnorm | " + bin + "/netrun " +
                            m + "/net.wts - - | " + bin + "/lnadecode -model " + m + " > " + dir +
                            "/chain.phn";
  const std::string engine = "/usr/bin/time -f %M -o " + dir + "/rss " + bin +
                             "/tarnobatch -quiet -m " + m + " -j 2 -l " + dir + "/list -o " + dir +
                             "/engine";
  const std::string viaScript = script + " -b " + bin + " -m " + m + " -j 2 -l " + dir +
                                "/list -o " + dir + "/script > /dev/null";
  if (system(("mkdir " + dir + "/back && cp " + m + "/net.wts " + dir + "/back/ && { cat " + m +
              "/network.txt; echo reverse 1; } > " + dir + "/back/network.txt")
                 .c_str()) != 0) {
    state.SkipWithError("cannot make the backward model folder");
    return;
  }
  const std::string combine = bin + "/tarnobatch -quiet -m " + m + " -combine " + dir +
                              "/back -j 2 -l " + dir + "/list -o " + dir + "/combine";
  double chainSum = 0, engineSum = 0, scriptSum = 0, combineSum = 0, rss = 0;
  double chainCpu = 0, engineCpu = 0, scriptCpu = 0, combineCpu = 0;
  long runs = 0;
  for (auto _ : state) {
    const double c = timed(chain, &chainCpu);
    const double e = timed(engine, &engineCpu);
    const double s = timed(viaScript, &scriptCpu);
    const double b = timed(combine, &combineCpu);
    if (c < 0 || e < 0 || s < 0 || b < 0 || countLines(dir + "/chain.phn") != n) {
      state.SkipWithError("a run failed");
      break;
    }
    state.SetIterationTime(e);
    chainSum += c, engineSum += e, scriptSum += s, combineSum += b;
    rss = std::max(rss, std::stod(readAll(dir + "/rss")) / 1024.0);
    runs++;
    state.PauseTiming();
    if (system(("rm -rf " + dir + "/engine " + dir + "/script " + dir + "/combine").c_str()) != 0)
      break;
    state.ResumeTiming();
  }
  if (system(("rm -rf " + dir).c_str()) != 0) return;
  if (runs == 0) return;
  const double c = chainSum / runs, e = engineSum / runs, s = scriptSum / runs;
  state.counters["chain_s"] = c;
  state.counters["engine_s"] = e;
  state.counters["script_s"] = s;
  state.counters["engine_over_chain"] = e / c;
  state.counters["script_over_chain"] = s / c;
  state.counters["engine_ms_per_file_over_chain"] = 1000.0 * (e - c) / n;
  state.counters["engine_x_real_time"] = n * kSeconds / e;
  state.counters["engine_max_rss_mb"] = rss;
  // Processor time does not depend on how many other jobs share the
  // machine (wall time does: a chain of five processes gets a larger share
  // of a loaded machine than two threads).
  state.counters["chain_cpu_s"] = chainCpu / runs;
  state.counters["engine_cpu_s"] = engineCpu / runs;
  state.counters["script_cpu_s"] = scriptCpu / runs;
  state.counters["engine_cpu_over_chain"] = engineCpu / chainCpu;
  state.counters["combine_over_engine"] = combineSum / engineSum;
  state.counters["combine_cpu_over_engine"] = combineCpu / engineCpu;
}

BENCHMARK(BM_BatchThroughput)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
