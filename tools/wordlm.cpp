// wordlm: estimates the word language model (ARPA back-off trigram,
// Witten-Bell smoothing) from the corpus's sentence sources: the fortune
// files and the devil's dictionary that mkcorpus speaks, cleaned the same
// way, without the sentences mkcorpus sets aside for testing and validation
// (its split with the same seed, at the largest sizes it takes) and without
// the sentences of -exclude files.
//
//   wordlm [-seed 1] [-maxvocab 30000] [-exclude FILE] [-dev FILE] [-test FILE] OUT.arpa[.gz]
//
// Estimation: words outside the vocabulary (the -maxvocab most frequent
// ones) become <unk>; every sentence is "<s> words </s>". Interpolated
// Witten-Bell: P(w | h) = (c(h w) + T(h) P(w | h')) / (c(h) + T(h)), with
// T(h) the number of different words seen after h and h' h without its
// first word, down to the unigram c(w) / N. Trigrams seen fewer than
// -mincount3 times are left out; every back-off weight is what makes each
// history's probabilities sum to 1 again.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "corpus.h"
#include "slib/lna/arpa.h"
#include "slib/slib.h"

using namespace corpus;

namespace {

uint64_t key2(uint64_t a, uint64_t b) { return a << 21 | b; }
uint64_t key3(uint64_t a, uint64_t b, uint64_t c) { return a << 42 | b << 21 | c; }

}  // namespace

int main(int argc, char** argv) {
  int seed = 1, maxVocab = 30000, minCount3 = 2, first = 0;
  const char* fortunes = "/usr/share/games/fortunes";
  const char* devil = "/usr/share/dictd/devil.dict.dz";
  const char* exclude = "";
  const char* textOut = "";
  const char* devOut = "";
  const char* testOut = "";
  // clang-format off
  SgetArgs(argc, argv, &first, nullptr, "-h", "-help", nullptr,
           "-info", "wordlm [options] OUT.arpa: word trigram of the corpus's training sentences\n",
           "-version", "1.0",
           "-seed", "%d", &seed, "seed of mkcorpus's sentence split whose test and validation sentences are left out",
           "-maxvocab", "%d", &maxVocab, "words in the vocabulary at most (the most frequent)",
           "-mincount3", "%d", &minCount3, "trigrams seen fewer times are left out",
           "-exclude", "%s", &exclude, "file of sentences (one a line) also left out",
           "-text", "%s", &textOut, "also write the training sentences to this file",
           "-test", "%s", &testOut, "write the test sentences of a corpus of the default sizes (for measuring)",
           "-dev", "%s", &devOut, "write sentences left out that no corpus tests or validates on (for tuning)",
           "-fortunes", "%s", &fortunes, "folder of fortune files",
           "-devil", "%s", &devil, "the devil's dictionary (dictd file)",
           nullptr, nullptr);
  // clang-format on
  if (argc - first != 1) Spanic("expected one output file\n");
  if (maxVocab < 10 || maxVocab > 1000000)
    Spanic("-maxvocab %d: expected 10 to 1000000\n", maxVocab);

  std::vector<std::string> sentences = corpusSentences(fortunes, devil);
  std::sort(sentences.begin(), sentences.end());
  sentences.erase(std::unique(sentences.begin(), sentences.end()), sentences.end());
  // mkcorpus takes at most 400 test and 400 validation sentences from the
  // same shuffle: leaving out the first 400 + 400 leaves out every test and
  // validation sentence of any corpus made with this seed.
  SentenceSplit split = splitSentences(sentences, static_cast<uint64_t>(seed), 400, 400);
  std::set<std::string> excluded;
  if (*exclude) {
    FILE* f = Sfopen(exclude, "r");
    while (char* line = Sreadln(f)) {
      const std::string clean = cleanSentence(line);
      if (!clean.empty()) excluded.insert(clean);
      Sfree(line);
    }
    Sfclose(f);
  }
  if (*devOut) {
    // The shuffle's sentences 600 to 799: left out here, neither test nor
    // validation sentences of a corpus of the default sizes (300 and 300).
    FILE* dev = Sfopen(devOut, "w");
    for (size_t k = 200; k < split.valid.size(); k++) Sfprintf(dev, "%s\n", split.valid[k].c_str());
    Sfclose(dev);
  }
  if (*testOut) {
    // The first 300 of the shuffle: the test sentences of a corpus made with
    // this seed and the default sizes.
    FILE* test = Sfopen(testOut, "w");
    for (size_t k = 0; k < 300 && k < split.test.size(); k++)
      Sfprintf(test, "%s\n", split.test[k].c_str());
    Sfclose(test);
  }
  std::vector<std::vector<std::string>> train;
  FILE* text = *textOut ? Sfopen(textOut, "w") : nullptr;
  for (const std::string& s : split.train) {
    if (excluded.count(s)) continue;
    if (text) Sfprintf(text, "%s\n", s.c_str());
    int n = 0;
    char** words = Sstr2words(s.c_str(), &n);
    train.emplace_back(words, words + n);
    Sfree(words);
  }
  if (text) Sfclose(text);

  // The vocabulary: the most frequent words (ties by spelling).
  std::unordered_map<std::string, long> freq;
  for (const auto& s : train)
    for (const std::string& w : s) freq[w]++;
  std::vector<std::pair<long, std::string>> byFreq;
  for (auto& f : freq) byFreq.push_back({-f.second, f.first});
  std::sort(byFreq.begin(), byFreq.end());
  if (byFreq.size() > static_cast<size_t>(maxVocab)) byFreq.resize(maxVocab);
  std::vector<std::string> vocab{"</s>", "<s>", "<unk>"};
  for (auto& f : byFreq) vocab.push_back(f.second);
  std::sort(vocab.begin() + 3, vocab.end());
  std::unordered_map<std::string, int> id;
  for (size_t k = 0; k < vocab.size(); k++) id[vocab[k]] = static_cast<int>(k);
  const int EOS = 0, BOS = 1, UNK = 2;
  const size_t V = vocab.size();

  // Counts.
  std::vector<double> c1(V, 0);
  std::unordered_map<uint64_t, double> c2, c3;
  double tokens = 0;
  for (const auto& s : train) {
    std::vector<int> w{BOS};
    for (const std::string& x : s) {
      auto at = id.find(x);
      w.push_back(at == id.end() ? UNK : at->second);
    }
    w.push_back(EOS);
    for (size_t i = 1; i < w.size(); i++) {
      c1[w[i]]++;
      tokens++;
      c2[key2(w[i - 1], w[i])]++;
      if (i >= 2) c3[key3(w[i - 2], w[i - 1], w[i])]++;
    }
  }
  // Histories: total count and number of different followers.
  std::vector<double> h1c(V, 0), h1t(V, 0);
  for (auto& e : c2) {
    h1c[e.first >> 21] += e.second;
    h1t[e.first >> 21] += 1;
  }
  std::unordered_map<uint64_t, std::pair<double, double>> h2;
  for (auto& e : c3) {
    auto& h = h2[e.first >> 21];
    h.first += e.second;
    h.second += 1;
  }
  const uint64_t mask = (1u << 21) - 1;
  auto p1 = [&](int w) { return c1[w] / tokens; };
  auto p2 = [&](int h, int w) {
    auto at = c2.find(key2(h, w));
    const double c = at == c2.end() ? 0.0 : at->second;
    if (h1c[h] == 0) return p1(w);
    return (c + h1t[h] * p1(w)) / (h1c[h] + h1t[h]);
  };

  // The model's tables.
  std::vector<int> w1, w2, w3;
  std::vector<float> lp1, lp2, lp3, bo1(V, 0.0f), bo2;
  for (size_t w = 0; w < V; w++) {
    w1.push_back(static_cast<int>(w));
    lp1.push_back(w == static_cast<size_t>(BOS) || c1[w] == 0
                      ? -99.0f
                      : static_cast<float>(std::log10(p1(static_cast<int>(w)))));
  }
  std::vector<uint64_t> bigrams;
  for (auto& e : c2) bigrams.push_back(e.first);
  std::sort(bigrams.begin(), bigrams.end());
  std::vector<double> sum2(V, 0), sum1(V, 0);
  std::unordered_map<uint64_t, size_t> bigramRow;
  for (uint64_t k : bigrams) {
    const int h = static_cast<int>(k >> 21), w = static_cast<int>(k & mask);
    const double p = p2(h, w);
    bigramRow[k] = lp2.size();
    w2.push_back(h);
    w2.push_back(w);
    lp2.push_back(static_cast<float>(std::log10(p)));
    bo2.push_back(0.0f);
    sum2[h] += p;
    sum1[h] += p1(w);
  }
  for (size_t h = 0; h < V; h++)
    if (h1c[h] > 0) {
      const double num = std::max(1e-12, 1.0 - sum2[h]), den = std::max(1e-12, 1.0 - sum1[h]);
      bo1[h] = static_cast<float>(std::log10(num / den));
    }
  std::vector<uint64_t> trigrams;
  for (auto& e : c3)
    if (e.second >= minCount3) trigrams.push_back(e.first);
  std::sort(trigrams.begin(), trigrams.end());
  std::unordered_map<uint64_t, std::pair<double, double>> sums3;
  for (uint64_t k : trigrams) {
    const uint64_t h = k >> 21;
    const int a = static_cast<int>(h >> 21), b = static_cast<int>(h & mask),
              w = static_cast<int>(k & mask);
    const auto& hist = h2[h];
    const double lower = p2(b, w);
    const double p = (c3[k] + hist.second * lower) / (hist.first + hist.second);
    w3.push_back(a);
    w3.push_back(b);
    w3.push_back(w);
    lp3.push_back(static_cast<float>(std::log10(p)));
    auto& s = sums3[h];
    s.first += p;
    s.second += lower;
  }
  for (auto& e : sums3) {
    const double num = std::max(1e-12, 1.0 - e.second.first),
                 den = std::max(1e-12, 1.0 - e.second.second);
    bo2[bigramRow[e.first]] = static_cast<float>(std::log10(num / den));
  }
  std::vector<const char*> names;
  for (const std::string& w : vocab) names.push_back(w.c_str());
  const int count[3] = {static_cast<int>(V), static_cast<int>(lp2.size()),
                        static_cast<int>(lp3.size())};
  const int* words[3] = {w1.data(), w2.data(), w3.data()};
  const float* logProb[3] = {lp1.data(), lp2.data(), lp3.data()};
  const float* backoff[3] = {bo1.data(), bo2.data(), nullptr};
  SarpaModel* m = SmakeArpa(3, count, words, logProb, backoff, names.data());
  FILE* out = Sfopen(argv[first], "w");
  SfwriteArpa(out, m);
  Sfclose(out);
  fprintf(stderr, "wordlm: %zu sentences, %.0f words; %d unigrams, %d bigrams, %d trigrams\n",
          train.size(), tokens, count[0], count[1], count[2]);
  SfreeArpa(m);
  return 0;
}
