// Speed of featplp's loop over a whole stream (plpRunStream, the code that
// featplp runs) in its two input modes on the same samples, measured
// alongside in one loop so that both see the same machine load:
//   OnlineOverFile/pipe   a minute of speech (the test recording repeated)
//                         written into a pipe by a second thread, read as a
//                         headerless file and as an utterance stream (the
//                         same samples, one end mark after them), as
//                         `wavstream x | featplp -online` reads it;
//                         `ratio` is the online time over the file time
//                         (thread CPU time of the reading thread)
//   OnlineOverFile/memory the same from a memory stream: no pipe, only the
//                         sample reader and the analysis
//   ReaderOnlineOverFile  the framed sample reader alone from a memory
//                         stream: what the online mark search costs
//
//   cmake --build build --target featplp_stream && build/bench/featplp_stream
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "featplp/plp.h"
#include "slib/slib.h"

namespace {

// About `seconds` of the test recording (16 kHz, high byte first), as bytes.
std::string speechBytes(double seconds) {
  std::string name = std::string(TARNO_DATA_DIR) + "/feat_seven.raw";
  FILE* fp = fopen(name.c_str(), "rb");
  std::string one;
  if (!fp) return one;
  char block[4096];
  for (size_t n; (n = fread(block, 1, sizeof block, fp)) > 0;) one.append(block, n);
  fclose(fp);
  one.resize(one.size() & ~static_cast<size_t>(1));
  std::string all;
  while (!one.empty() && all.size() < seconds * 32000) all += one;
  return all;
}

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

// A read stream over `bytes`: a pipe fed by a thread, or a memory stream.
struct Input {
  FILE* fp = nullptr;
  std::thread writer;
  Input(const std::string& bytes, bool pipeInput) {
    if (!pipeInput) {
      fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    fp = fdopen(fds[0], "rb");
    const int out = fds[1];
    writer = std::thread([&bytes, out] {
      for (size_t at = 0; at < bytes.size();) {
        const size_t n = bytes.size() - at < 4096 ? bytes.size() - at : 4096;
        const ssize_t w = write(out, bytes.data() + at, n);
        if (w <= 0) break;
        at += static_cast<size_t>(w);
      }
      close(out);
    });
  }
  ~Input() {
    if (fp) fclose(fp);
    if (writer.joinable()) writer.join();
  }
};

// One whole run of plpRunStream; returns its thread CPU time.
double runStream(PlpAnalysis* plp, const std::string& bytes, int fileInfo, bool pipeInput,
                 FILE* sink, long* frames) {
  Input in(bytes, pipeInput);
  const double t0 = threadSeconds();
  *frames = plpRunStream(plp, in.fp, fileInfo, plp->cfg.hiPassFreq, sink, "speech");
  return threadSeconds() - t0;
}

void OnlineOverFile(benchmark::State& state) {
  const bool pipeInput = state.range(0) != 0;
  const std::string file = speechBytes(60);
  if (file.empty()) {
    state.SkipWithError("tests/data/feat_seven.raw not readable");
    return;
  }
  const std::string online = file + std::string("\x80\x00", 2);
  PlpConfig cfg;
  PlpAnalysis plp;
  plpInit(&plp, cfg);
  FILE* sink = fopen("/dev/null", "wb");
  double fileTime = 0, onlineTime = 0;
  long fileFrames = 0, onlineFrames = 0;
  for (auto _ : state) {
    const double tf = runStream(&plp, file, SFTYPE_RAW_HL, pipeInput, sink, &fileFrames);
    const double to =
        runStream(&plp, online, SFTYPE_RAW_HL | SFTYPE_ONLINE, pipeInput, sink, &onlineFrames);
    fileTime += tf;
    onlineTime += to;
    state.SetIterationTime(to);
  }
  if (fileFrames != onlineFrames) state.SkipWithError("the two modes gave different frame counts");
  const double audio = static_cast<double>(file.size()) / 2 / cfg.samFreq;
  state.counters["ratio"] = onlineTime / fileTime;
  state.counters["online_audio_s/s"] = audio * state.iterations() / onlineTime;
  state.counters["file_audio_s/s"] = audio * state.iterations() / fileTime;
  state.SetLabel(pipeInput ? "pipe" : "memory");
  fclose(sink);
  plpFree(&plp);
}
BENCHMARK(OnlineOverFile)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every window of the stream, nothing else done with it.
double readAll(const std::string& bytes, int fileInfo, long* windows) {
  Input in(bytes, false);
  const PlpConfig cfg;
  std::vector<float> w(cfg.window);
  const double t0 = threadSeconds();
  *windows = 0;
  while (SfreadSamplesState* st = SfreadSamplesInit(in.fp, fileInfo, cfg.samFreq, cfg.hiPassFreq,
                                                    cfg.frame, cfg.window)) {
    while (SfreadSamples(st, w.data()) >= 0) ++*windows;
    SfreadSamplesFree(st);
    if (!(fileInfo & SFTYPE_ONLINE)) break;
  }
  return threadSeconds() - t0;
}

void ReaderOnlineOverFile(benchmark::State& state) {
  const std::string file = speechBytes(60);
  if (file.empty()) {
    state.SkipWithError("tests/data/feat_seven.raw not readable");
    return;
  }
  const std::string online = file + std::string("\x80\x00", 2);
  double fileTime = 0, onlineTime = 0;
  long fileWindows = 0, onlineWindows = 0;
  for (auto _ : state) {
    fileTime += readAll(file, SFTYPE_RAW_HL, &fileWindows);
    const double to = readAll(online, SFTYPE_RAW_HL | SFTYPE_ONLINE, &onlineWindows);
    onlineTime += to;
    state.SetIterationTime(to);
  }
  if (fileWindows != onlineWindows) state.SkipWithError("different window counts");
  state.counters["ratio"] = onlineTime / fileTime;
  state.counters["online_Msamples/s"] = file.size() / 2 * state.iterations() / onlineTime / 1e6;
}
BENCHMARK(ReaderOnlineOverFile)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
