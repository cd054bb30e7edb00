// phonelm's steps (phonelmcore.h).
#include "phonelmcore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "slib/slib.h"

namespace phonelm {

// The ids are the phone set's indices in order, with <s> and </s> just past them; a name listed
// twice maps to its last index.
Vocabulary vocabularyOf(const PhiRecord* phones, int nphones, const char* silence,
                        const char* phiName) {
  Vocabulary v;
  for (int i = 0; i < nphones; i++) v.words.push_back(phones[i].name);
  v.bos = static_cast<int>(v.words.size());
  v.eos = v.bos + 1;
  v.words.push_back("<s>");
  v.words.push_back("</s>");
  for (size_t k = 0; k < v.words.size(); k++) v.id[v.words[k]] = static_cast<int>(k);
  if (silence) {
    // -sil is looked up among all the vocabulary's words, and its id is then put at both ends of
    // every string counted.
    if (!v.id.count(silence)) Spanic("-sil %s: not a phone of %s\n", silence, phiName);
    v.sil = v.id[silence];
  }
  return v;
}

Counts countStrings(FILE* text, const char* textName, const Vocabulary& vocab, int order,
                    const char* phiName) {
  Counts c;
  c.count.resize(order);
  const int bos = vocab.bos, eos = vocab.eos, sil = vocab.sil;
  int lineNo = 0;
  while (char* line = Sreadln(text)) {
    lineNo++;
    int nw = 0;
    char** words = Sstr2words(line, &nw);
    // Each string becomes <s> [sil] phones [sil] </s>; with order 2 and no -sil, the line "a"
    // counts the unigrams a and </s> and the bigrams "<s> a" and "a </s>".
    std::vector<int> s = {bos};
    if (sil >= 0) s.push_back(sil);
    for (int k = 0; k < nw; k++) {
      const size_t len = strlen(words[k]);
      // Only a first word ending in ':' is taken for the name; every later word must be a phone.
      if (k == 0 && len > 1 && words[k][len - 1] == ':') continue;
      auto at = vocab.id.find(words[k]);
      // Ids from bos upward are <s> and </s>, so the text cannot give them.
      if (at == vocab.id.end() || at->second >= bos)
        Spanic("%s:%d: \"%s\" is not a phone of %s\n", textName, lineNo, words[k], phiName);
      s.push_back(at->second);
    }
    Sfree(words);
    Sfree(line);
    // A line with no phones, whether empty or a name alone, adds no n-grams and is not counted
    // among the strings.
    if (s.size() == (sil >= 0 ? 2u : 1u)) continue;
    if (sil >= 0) s.push_back(sil);
    s.push_back(eos);
    c.strings++;
    // For each position after <s>, every n-gram ending there is counted, for each n up to the
    // order that fits after the start.
    for (size_t end = 1; end < s.size(); end++)
      for (int n = 1; n <= order && static_cast<size_t>(n) <= end + 1; n++) {
        Gram g(s.begin() + (end + 1 - n), s.begin() + end + 1);
        if (n == 1 && g[0] == bos) continue;
        c.count[n - 1][g] += 1;
      }
  }
  if (ferror(text)) Sperror("reading %s", textName);
  if (c.strings == 0) Spanic("%s: no phone strings\n", textName);
  return c;
}

SarpaModel* estimate(const Counts& counts, const Vocabulary& vocab, int order) {
  const std::vector<std::map<Gram, double>>& count = counts.count;
  const int bos = vocab.bos;
  // Unigrams: add-one over the phones and </s>.
  const int V = static_cast<int>(vocab.words.size());
  double total = 0;
  for (const auto& c : count[0]) total += c.second;
  struct Entry {
    double prob = 0, backoff = 1;  // natural
  };
  std::vector<std::map<Gram, Entry>> table(order);
  for (int w = 0; w < V; w++) {
    double p = 0;
    if (w != bos) {
      auto at = count[0].find({w});
      // The denominator adds one for each of the V - 1 words other than <s>, so the unigrams sum
      // to one; e.g. phones a (count 2) and b (count 0) with </s> (count 1) give total 3,
      // denominator 6, and probabilities 3/6, 1/6 and 2/6.
      p = ((at == count[0].end() ? 0 : at->second) + 1) / (total + V - 1);
    }
    table[0][{w}].prob = p;
  }
  // P(last word of g | the words before it) by the tables so far, backing
  // off through the weights of the histories that are listed.
  std::function<double(const Gram&)> modelProb = [&](const Gram& g) -> double {
    const size_t n = g.size();
    auto at = table[n - 1].find(g);
    if (at != table[n - 1].end()) return at->second.prob;
    if (n == 1) return 0;
    auto h = table[n - 2].find(Gram(g.begin(), g.end() - 1));
    const double bo = h == table[n - 2].end() ? 1.0 : h->second.backoff;
    return bo * modelProb(Gram(g.begin() + 1, g.end()));
  };
  // Orders go upward because modelProb reads lower-order probabilities and back-off weights that
  // must already be final.
  for (int n = 2; n <= order; n++) {
    // The discount from the counts of n-grams seen once and twice.
    double n1 = 0, n2 = 0;
    for (const auto& c : count[n - 1]) n1 += c.second == 1, n2 += c.second == 2;
    // D is kept between 0.1 and 0.9, and is 0.5 when no n-gram of this order was seen once.
    const double D = n1 > 0 ? std::min(0.9, std::max(0.1, n1 / (n1 + 2 * n2))) : 0.5;
    // For each history, follow gathers the words seen after it with their counts.
    std::map<Gram, std::vector<std::pair<int, double>>> follow;
    for (const auto& c : count[n - 1])
      follow[Gram(c.first.begin(), c.first.end() - 1)].push_back({c.first.back(), c.second});
    for (const auto& f : follow) {
      const Gram& h = f.first;
      double ch = 0, lowerSeen = 0;
      for (const auto& wc : f.second) {
        ch += wc.second;
        Gram lower(h.begin() + 1, h.end());
        lower.push_back(wc.first);
        lowerSeen += modelProb(lower);
      }
      // The mass taken off goes to the words not seen after h, in the
      // proportions of the order below; when they have none, nothing is
      // taken off.
      const double spare = 1 - lowerSeen;
      const bool discount = spare > 1e-6;
      for (const auto& wc : f.second) {
        Gram g = h;
        g.push_back(wc.first);
        table[n - 1][g].prob = discount ? (wc.second - D) / ch : wc.second / ch;
      }
      // Example: after h, x seen 3 times and y once (ch 4, D 0.5) get 2.5/4 and 0.5/4, freeing 2 ×
      // 0.5 / 4 = 0.25; if x and y have lower-order probability 0.6, spare is 0.4, and the
      // back-off weight 0.625 scales the unseen words' 0.4 to 0.25.
      table[n - 2][h].backoff = discount ? D * f.second.size() / ch / spare : 1.0;
    }
  }

  // The arrays of the model, in base-10 logs.
  std::vector<std::vector<int>> words(order);
  std::vector<std::vector<float>> logProb(order), backoff(order);
  for (int i = 0; i < order; i++)
    for (const auto& e : table[i]) {
      // Each entry's words are stored flat, n ids per n-gram, in the map's sorted order.
      words[i].insert(words[i].end(), e.first.begin(), e.first.end());
      const bool start = i == 0 && e.first[0] == bos;
      // <s> has unigram probability 0, so -99 is written in place of log10(0); entries that head
      // no longer n-gram keep back-off 1, written as 0.
      logProb[i].push_back(start ? -99.0f : static_cast<float>(std::log10(e.second.prob)));
      backoff[i].push_back(static_cast<float>(std::log10(e.second.backoff)));
    }
  std::vector<int> sizes(order);
  std::vector<const int*> w(order);
  std::vector<const float*> lp(order), bo(order);
  for (int i = 0; i < order; i++) {
    sizes[i] = static_cast<int>(logProb[i].size());
    w[i] = words[i].data();
    lp[i] = logProb[i].data();
    bo[i] = backoff[i].data();
  }
  std::vector<const char*> names;
  for (const std::string& v : vocab.words) names.push_back(v.c_str());
  // The arrays passed point into this function's local vectors and into vocab's strings.
  return SmakeArpa(order, sizes.data(), w.data(), lp.data(), bo.data(), names.data());
}

}  // namespace phonelm
