// Speed of lnawords' search on the shipped model: frames per second and
// times faster than real time (16 ms a frame) with the general language
// model and with the grammar of short commands, beside lnadecode's phone
// search with its bigram on the same frames as the reference of the same
// run. The frames are the shipped network's LNA output for the recorded
// test utterances (tests/data: chain_seven.raw, chain_hello.raw and the
// three reference utterances), made once by the chain's programs, repeated
// to about 2 minutes of speech. The model's loading (dictionary, language
// model, trees) is not timed; it is reported as load_seconds. delay_max_s
// and delay_mean_s: stream seconds from the end of a word (or phone) to the
// frame after which the search handed it out. The word searches run with
// the shipped words.txt (its bound on the delay, maxdelay) and, as
// "Unbounded", with maxdelay 0. LNAWORDS_LNA names other frames to run (an
// LNA file of the shipped network, once through).
//
//   build/bench/lnawords_speed
//   LNAWORDS_LNA=out/words/all.lna build/bench/lnawords_speed
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "lnadecode/settings.h"
#include "lnadecode/wordsearch.h"
#include "slib/lna/arpa.h"
#include "slib/lna/lna.h"

namespace {

const std::string kModel = std::string(TARNO_DATA_DIR) + "/../../models/en40/";

// Log posteriors of the frames (frames x phones) with the end of each
// utterance, or empty when the chain could not run.
struct Frames {
  int n = 0;
  std::vector<float> logPost;
  std::vector<char> last;
  size_t frames() const { return last.size(); }
};

const Frames& frames() {
  static const Frames f = [] {
    Frames out;
    out.n = static_cast<int>(readPhoneSet((kModel + "phones.phi").c_str()).size());
    const size_t width = static_cast<size_t>(out.n) + 1;
    auto decode = [&](const std::string& bytes, double seconds) {
      if (bytes.size() < width) return;
      do
        for (size_t at = 0; at + width <= bytes.size(); at += width) {
          out.last.push_back((bytes[at] & 0x80) != 0);
          for (int p = 0; p < out.n; p++)
            out.logPost.push_back(SlnaCodeToLog(static_cast<unsigned char>(bytes[at + 1 + p])));
        }
      while (out.frames() * 0.016 < seconds);
    };
    if (const char* given = getenv("LNAWORDS_LNA")) {
      std::ifstream in(given, std::ios::binary);
      decode(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
             0);
      return out;
    }
    const std::string bin = TARNO_BIN_DIR, data = TARNO_DATA_DIR;
    char tmpl[] = "/tmp/tarno-words-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return out;
    const std::string lna = std::string(tmpl) + "/all.lna";
    const std::string cmd = "set -o pipefail; " + bin + "/wavstream " + data + "/chain_seven.raw " +
                            data + "/chain_hello.raw " + data + "/ref/speech1.raw " + data +
                            "/ref/speech2.raw " + data + "/ref/speech3.raw | " + bin +
                            "/featplp -online | " + bin + "/featnorm | " + bin + "/netrun " +
                            kModel + "net.wts - - > " + lna;
    if (system(("bash -c '" + cmd + "'").c_str()) != 0) return out;
    std::ifstream in(lna, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(lna.c_str());
    rmdir(tmpl);
    decode(bytes, 120);
    return out;
  }();
  return f;
}

// The frames through a search with step() and finish(), as the programs run it.
template <typename Search, typename Out>
void runFrames(benchmark::State& state, Search& search, Out& out, double loadSeconds) {
  const Frames& f = frames();
  long worst = 0, first = 0;  // frames from a segment's end to its output; the utterance's start
  double sum = 0, count = 0;
  auto delays = [&](long now) {
    for (const auto& seg : out) {
      const long d = now - (first + seg.start + seg.frames);
      worst = std::max(worst, d);
      sum += d;
      count++;
    }
    out.clear();
  };
  for (auto _ : state) {
    first = 0;
    for (size_t t = 0; t < f.frames(); t++) {
      search.step(&f.logPost[t * f.n], out);
      delays(static_cast<long>(t) + 1);
      if (f.last[t]) {
        search.finish(out);
        delays(static_cast<long>(t) + 1);
        first = static_cast<long>(t) + 1;
      }
    }
    search.finish(out);
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.frames()));
  state.counters["x_real_time"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * f.frames() * 0.016, benchmark::Counter::kIsRate);
  state.counters["load_seconds"] = loadSeconds;
  // Seconds from the end of a word (phone) to the frame after which it was
  // handed out: the live delay, stream time.
  state.counters["delay_max_s"] = worst * 0.016;
  state.counters["delay_mean_s"] = count > 0 ? sum / count * 0.016 : 0.0;
}

void BM_PhoneSearchWithBigram(benchmark::State& state) {
  const Frames& f = frames();
  if (f.frames() == 0) return state.SkipWithError("the chain's programs could not make the frames");
  const std::vector<std::string> phones = readPhoneSet((kModel + "phones.phi").c_str());
  PhoneLoop loop;
  loop.nPhones = f.n;
  loop.logPrior = readLogPriors((kModel + "priors.txt").c_str(), phones);
  loop.settings = decodeSettingsInForce((kModel + "decode.txt").c_str());
  SarpaModel* lm = SreadArpa((kModel + "phones.arpa").c_str());
  setPhoneBigram(loop, lm, phones, "phones.arpa");
  SfreeArpa(lm);
  PhoneSearch search(loop);
  std::vector<PhoneSegment> out;
  runFrames(state, search, out, 0.0);
}

void BM_WordSearch(benchmark::State& state, bool grammar, bool bounded = true) {
  const Frames& f = frames();
  if (f.frames() == 0) return state.SkipWithError("the chain's programs could not make the frames");
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<std::string> phones = readPhoneSet((kModel + "phones.phi").c_str());
  WordLoop loop;
  loop.nPhones = f.n;
  loop.logPrior = readLogPriors((kModel + "priors.txt").c_str(), phones);
  loop.settings = decodeSettingsInForce((kModel + "decode.txt").c_str());
  readWordDecodeSettings((kModel + "words.txt").c_str(), loop.words);
  if (!bounded) loop.words.maxDelay = 0;
  const Lexicon lex = readLexiconFile((kModel + "words.dict.gz").c_str(), phones);
  const int sil = phoneIndex(phones, "sil");
  SarpaModel* lm = nullptr;
  PhoneNet net;
  if (grammar) {
    const WordGraph g = readJsgfFile((kModel + "commands.gram").c_str());
    net = phoneNetOfGraph(g, lex, sil, loop.words.grammarPenalty, loop.words.silPenalty,
                          "commands.gram");
  } else {
    lm = SreadArpa((kModel + "words.arpa.gz").c_str());
    net = phoneNetOfLanguageModel(lex, lm, loop.words.lmWeight, sil, loop.words.wordPenalty,
                                  loop.words.silPenalty);
    loop.lm = lm;
  }
  loop.net = &net;
  const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  WordSearch search(loop);
  std::vector<WordSegment> out;
  runFrames(state, search, out, load);
  state.counters["nodes"] = net.nodes();
  SfreeArpa(lm);
}

void BM_WordSearchLanguageModel(benchmark::State& state) { BM_WordSearch(state, false); }
void BM_WordSearchGrammar(benchmark::State& state) { BM_WordSearch(state, true); }
void BM_WordSearchLanguageModelUnbounded(benchmark::State& state) {
  BM_WordSearch(state, false, false);
}
void BM_WordSearchGrammarUnbounded(benchmark::State& state) { BM_WordSearch(state, true, false); }

}  // namespace

BENCHMARK(BM_PhoneSearchWithBigram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordSearchLanguageModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordSearchGrammar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordSearchLanguageModelUnbounded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordSearchGrammarUnbounded)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
