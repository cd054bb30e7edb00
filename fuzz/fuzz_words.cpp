// The word decoder's readers from memory: the first byte picks the
// pronouncing dictionary, the grammar (JSGF) or the key phrases; the rest is
// the file. Anything is read or refused with a message. A dictionary read
// has only phones of the set and no word without phones; a grammar read is
// turned into a phone network over a dictionary that knows every word, and
// its arcs join states that exist; key phrases hold words and thresholds
// above 0.
#include <cmath>
#include <string>

#include "fuzz/fuzz.h"
#include "lnadecode/wordnet.h"

namespace {

const std::vector<std::string> kPhones = {"a", "b", "c", "sil"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 3;
  fuzz::guarded([&] {
    fuzz::MemFile file(data + 1, size - 1);
    if (kind == 0) {
      const Lexicon lex = readLexicon(file.stream(), "fuzz.dict", kPhones);
      if (lex.words.empty() || lex.words.size() != lex.prons.size()) abort();
      for (const auto& prons : lex.prons)
        for (const auto& pron : prons) {
          if (pron.empty()) abort();
          for (int p : pron)
            if (p < 0 || p >= static_cast<int>(kPhones.size())) abort();
        }
    } else if (kind == 1) {
      const WordGraph g = readJsgf(file.stream(), "fuzz.gram");
      Lexicon lex;
      for (const WordGraph::Arc& a : g.arcs) {
        if (a.from < 0 || a.from >= g.states || a.to < 0 || a.to >= g.states || a.word.empty())
          abort();
        if (lex.find(a.word) < 0) {
          lex.index[a.word] = static_cast<int>(lex.words.size());
          lex.words.push_back(a.word);
          lex.prons.push_back({{static_cast<int>(a.word.size() % 3)}});
        }
      }
      const PhoneNet net = phoneNetOfGraph(g, lex, 3, -1.0f, -1.0f, "fuzz.gram");
      if (net.rootBegin.size() != static_cast<size_t>(g.states) + 1) abort();
    } else {
      const std::vector<KeyPhrase> k = readKeyPhrases(file.stream(), "fuzz.kws", 1.0f);
      for (const KeyPhrase& p : k)
        if (p.words.empty() || !(p.threshold > 0.0f) || !std::isfinite(p.threshold)) abort();
    }
  });
  return 0;
}
