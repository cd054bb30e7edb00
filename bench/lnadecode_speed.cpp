// Frames per second of lnadecode's search on the shipped model's phone set
// and priors, without and with the shipped phone bigram and its tuned
// settings: code-to-log conversion of each LNA frame, one search step and
// the settling of the path, as the program runs them. The frames are made
// here: blocks of 3 to 12 frames in which one phone leads, the others
// spread below it.
//
//   build/bench/lnadecode_speed
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "lnadecode/settings.h"
#include "slib/lna/arpa.h"
#include "slib/lna/lna.h"

namespace {

const std::string kModel = std::string(TARNO_DATA_DIR) + "/../../models/en40/";

std::vector<unsigned char> makeFrames(int n, int frames) {
  std::vector<unsigned char> codes(static_cast<size_t>(frames) * n);
  uint32_t seed = 7;
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
  int phone = 0, left = 0;
  for (int t = 0; t < frames; t++) {
    if (left-- == 0) phone = static_cast<int>(next() >> 8) % n, left = 3 + (next() >> 8) % 10;
    for (int p = 0; p < n; p++)
      codes[static_cast<size_t>(t) * n + p] =
          p == phone ? static_cast<unsigned char>(next() >> 29)
                     : static_cast<unsigned char>(60 + (next() >> 8) % 196);
  }
  return codes;
}

void run(benchmark::State& state, bool withModel) {
  const std::vector<std::string> phones = readPhoneSet((kModel + "phones.phi").c_str());
  PhoneLoop loop;
  loop.nPhones = static_cast<int>(phones.size());
  loop.logPrior = readLogPriors((kModel + "priors.txt").c_str(), phones);
  if (withModel) {
    loop.settings = decodeSettingsInForce((kModel + "decode.txt").c_str());
    SarpaModel* lm = SreadArpa((kModel + "phones.arpa").c_str());
    setPhoneBigram(loop, lm, phones, "phones.arpa");
    SfreeArpa(lm);
  }
  const int frames = 20000, n = loop.nPhones;
  const std::vector<unsigned char> codes = makeFrames(n, frames);
  float codeToLog[256];
  for (int c = 0; c < 256; c++) codeToLog[c] = SlnaCodeToLog(c);
  std::vector<float> logPost(n);
  PhoneSearch search(loop);
  std::vector<PhoneSegment> path;
  path.reserve(4096);
  for (auto _ : state) {
    for (int t = 0; t < frames; t++) {
      const unsigned char* frame = &codes[static_cast<size_t>(t) * n];
      for (int p = 0; p < n; p++) logPost[p] = codeToLog[frame[p]];
      search.step(logPost.data(), path);
      path.clear();
    }
    search.finish(path);
    benchmark::DoNotOptimize(path.data());
    path.clear();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_SearchWithoutLanguageModel(benchmark::State& state) { run(state, false); }
void BM_SearchWithBigram(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_SearchWithoutLanguageModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWithBigram)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
