// Back-off n-gram models in the ARPA text format: reader, writer, look-up.
#include "slib/lna/arpa.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/core/text.h"

namespace {

// The n-grams of one order while they are read or made.
struct Table {
  // Row r of an order with n words per row occupies words[r*n .. r*n+n-1]; logProb[r] and
  // backoff[r] belong to the same row.
  std::vector<int> words;
  std::vector<float> logProb, backoff;
};

// Sorts the rows of `t` (n words each) and moves them into `model`'s arrays.
void pack(SarpaModel* model, int i, Table& t, const char* name) {
  // `i` is the 0-based order index, so each row holds n = i + 1 words.
  const int n = i + 1;
  const size_t rows = t.logProb.size();
  // Only a permutation of row numbers is sorted, because the rows are n-wide slices of one flat
  // vector and cannot be swapped as elements.
  std::vector<size_t> order(rows);
  for (size_t r = 0; r < rows; r++) order[r] = r;
  auto key = [&](size_t r) { return &t.words[r * n]; };
  // Lexicographic order on word indices, the order that findRow's binary search relies on; for
  // example (2,5) and (2,3) end up as (2,3), (2,5).
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::lexicographical_compare(key(a), key(a) + n, key(b), key(b) + n);
  });
  // After sorting, equal rows are neighbours, so one pass finds every repeat; the message names
  // only the first word, or "?" before a vocabulary is set.
  for (size_t r = 1; r < rows; r++)
    if (std::equal(key(order[r - 1]), key(order[r - 1]) + n, key(order[r])))
      Spanic("%s: the %d-gram \"%s ...\" is listed twice\n", name, n,
             model->vocabulary ? model->vocabulary[key(order[r])[0]] : "?");
  model->count[i] = static_cast<int>(rows);
  // max(1, ...) makes an order with no rows still request one element; count[i] stays 0, so
  // nothing past it is read.
  model->words[i] =
      static_cast<int*>(Smalloc(static_cast<int>(std::max<size_t>(1, rows * n) * sizeof(int))));
  model->logProb[i] =
      static_cast<float*>(Smalloc(static_cast<int>(std::max<size_t>(1, rows) * sizeof(float))));
  model->backoff[i] =
      static_cast<float*>(Smalloc(static_cast<int>(std::max<size_t>(1, rows) * sizeof(float))));
  for (size_t r = 0; r < rows; r++) {
    memcpy(model->words[i] + r * n, key(order[r]), n * sizeof(int));
    model->logProb[i][r] = t.logProb[order[r]];
    model->backoff[i][r] = t.backoff[order[r]];
  }
}

// The model is zeroed so that every array pointer starts null and every count 0; unknown = -1
// means there is no "<unk>" word.
SarpaModel* newModel(int order) {
  SarpaModel* m = static_cast<SarpaModel*>(Smalloc(sizeof(SarpaModel)));
  memset(m, 0, sizeof *m);
  m->order = order;
  m->unknown = -1;
  return m;
}

// One block holds the null-terminated pointer array followed by the strings, so SfreeArpa releases
// it with a single Sfree. For example, "a" and "bc" give 3 pointers followed by the 5 bytes
// "a\0bc\0".
void setVocabulary(SarpaModel* m, const std::vector<std::string>& words) {
  size_t bytes = (words.size() + 1) * sizeof(char*);
  for (const std::string& w : words) bytes += w.size() + 1;
  // The size is checked before it is narrowed to Smalloc's int argument.
  if (bytes > static_cast<size_t>(INT32_MAX)) Spanic("the vocabulary is too large\n");
  char** block = static_cast<char**>(Smalloc(static_cast<int>(bytes)));
  char* text = reinterpret_cast<char*>(block + words.size() + 1);
  for (size_t k = 0; k < words.size(); k++) {
    block[k] = text;
    memcpy(text, words[k].c_str(), words[k].size() + 1);
    text += words[k].size() + 1;
  }
  block[words.size()] = nullptr;
  m->vocabulary = block;
  m->unknown = -1;
  // If "<unk>" occurs more than once, the last occurrence is used.
  for (size_t k = 0; k < words.size(); k++)
    if (words[k] == "<unk>") m->unknown = static_cast<int>(k);
}

// Row of the n-gram `key` (n words) of order n, or -1.
long findRow(const SarpaModel* m, const int* key, int n) {
  // Lower-bound search: lo ends at the first row not less than key, and the equality test then
  // decides. Example: rows (1,2),(1,4),(3,0) and key (1,4); mid 1 is not less, so hi=1; mid 0 is
  // less, so lo=1; the rows match, so the result is 1.
  const int* w = m->words[n - 1];
  long lo = 0, hi = m->count[n - 1];
  while (lo < hi) {
    const long mid = (lo + hi) / 2;
    const int* row = w + mid * n;
    if (std::lexicographical_compare(row, row + n, key, key + n))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < m->count[n - 1] && std::equal(key, key + n, w + lo * n)) return lo;
  return -1;
}

bool parseNumber(const char* text, float* value) {
  // Leading blanks are refused here because strtod would skip them.
  if (!*text || *text == ' ' || *text == '\t') return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text, &end);
  // Rejects trailing text, overflow, inf and nan, and magnitudes above 1e30, so every accepted
  // value fits in a float.
  if (*end || errno == ERANGE || !std::isfinite(v) || std::fabs(v) > 1e30) return false;
  for (const char* c = text; *c; c++)
    if (*c == 'x' || *c == 'X') return false;  // no hex floats
  *value = static_cast<float>(v);
  return true;
}

}  // namespace

// Opens the file by name, reads it with SfreadArpa and closes it; open and read failures end the
// process inside those calls.
SarpaModel* SreadArpa(const char* name) {
  FILE* f = Sfopen(name, "r");
  SarpaModel* m = SfreadArpa(f, name);
  Sfclose(f);
  return m;
}

// Reads the "\data\" header, the count lines, one section per order and the closing "\end\"; any
// malformed part ends the process with a message naming the file and line.
SarpaModel* SfreadArpa(FILE* stream, const char* name) {
  int lineNo = 0;
  std::string line;
  // The next line with its trailing blanks and carriage return removed;
  // false at the end of the file.
  auto next = [&]() {
    char* l = Sreadln(stream);
    if (!l) return false;
    line = l;
    Sfree(l);
    lineNo++;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.pop_back();
    return true;
  };
  auto fail = [&](const char* expected) {
    if (line.size() > 60) line = line.substr(0, 60) + "...";
    Spanic("%s:%d: not an ARPA language model: expected %s, got \"%s\"\n", name, lineNo, expected,
           line.c_str());
  };
  bool found = false;
  // Any text before the "\data\" line is ignored.
  while (next())
    if (line == "\\data\\") {
      found = true;
      break;
    }
  if (!found) Spanic("%s: not an ARPA language model: no \"\\data\\\" line\n", name);

  std::vector<long> counts;
  // Count lines run up to the first blank line, and each must name the next order, e.g. "ngram
  // 1=5" then "ngram 2=7". The %c makes sscanf return 3 when characters follow the count, which is
  // refused; trailing blanks were already stripped by next().
  while (next() && line != "") {
    int n = 0;
    long c = -1;
    char rest = 0;
    if (sscanf(line.c_str(), "ngram %d=%ld%c", &n, &c, &rest) != 2 ||
        n != static_cast<int>(counts.size()) + 1 || n > SARPA_MAX_ORDER || c < 0 || c > (1L << 26))
      fail("\"ngram N=COUNT\" for the next order (at most 6, counts up to 2^26)");
    counts.push_back(c);
  }
  // A model without unigrams could not resolve any word of a higher order.
  if (counts.empty() || counts[0] == 0) fail("\"ngram 1=COUNT\" with at least one unigram");
  const int order = static_cast<int>(counts.size());

  SarpaModel* m = newModel(order);
  std::vector<std::string> vocab;
  std::vector<Table> tables(order);
  // Unigram words are looked up through a sorted index while higher orders
  // are read.
  std::vector<int> byName;
  for (int i = 0; i < order; i++) {
    const int n = i + 1;
    // Blank lines before a section header are skipped.
    do {
      if (!next()) fail(("\"\\" + std::to_string(n) + "-grams:\"").c_str());
    } while (line.empty());
    if (line != "\\" + std::to_string(n) + "-grams:")
      fail(("\"\\" + std::to_string(n) + "-grams:\"").c_str());
    Table& t = tables[i];
    // Exactly counts[i] non-blank lines are read; a blank line is not counted because k is stepped
    // back.
    for (long k = 0; k < counts[i]; k++) {
      if (!next()) fail("an n-gram line");
      if (line.empty()) {
        k--;
        continue;
      }
      char** fields = nullptr;
      int nf = 0;
      fields = Sstr2words(line.c_str(), &nf);
      float lp = 0, bo = 0;
      // A line holds the logprob and n words, plus an optional back-off weight only below the
      // highest order; a highest-order line with a back-off weight is refused.
      const bool ok = (nf == n + 1 || (nf == n + 2 && n < order)) && parseNumber(fields[0], &lp) &&
                      lp <= 0.0f && (nf == n + 1 || parseNumber(fields[n + 1], &bo));
      if (!ok) {
        Sfree(fields);
        fail(n < order
                 ? (std::string("\"logprob ") + std::to_string(n) +
                    " words [backoff]\" with logprob <= 0")
                       .c_str()
                 : (std::string("\"logprob ") + std::to_string(n) + " words\" with logprob <= 0")
                       .c_str());
      }
      for (int w = 0; w < n; w++) {
        int id;
        // Unigram ids follow file order; higher-order words are found by binary search of the
        // name-sorted index byName.
        if (n == 1) {
          id = static_cast<int>(vocab.size());
          vocab.push_back(fields[1]);
        } else {
          auto at = std::lower_bound(byName.begin(), byName.end(), fields[1 + w],
                                     [&](int a, const char* b) { return vocab[a] < b; });
          if (at == byName.end() || vocab[*at] != fields[1 + w]) {
            std::string word = fields[1 + w];
            // The word is copied first so that the message can still print it after fields is
            // freed.
            Sfree(fields);
            Spanic("%s:%d: the word \"%s\" is not a unigram of the model\n", name, lineNo,
                   word.c_str());
          }
          id = *at;
        }
        t.words.push_back(id);
      }
      t.logProb.push_back(lp);
      // bo stays 0 when the line has no back-off field.
      t.backoff.push_back(bo);
      Sfree(fields);
    }
    // Once the unigrams are read, the sorted index puts duplicate names side by side, and the
    // vocabulary is installed so that pack's messages can name words.
    if (n == 1) {
      byName.resize(vocab.size());
      for (size_t k = 0; k < vocab.size(); k++) byName[k] = static_cast<int>(k);
      std::sort(byName.begin(), byName.end(), [&](int a, int b) { return vocab[a] < vocab[b]; });
      for (size_t k = 1; k < byName.size(); k++)
        if (vocab[byName[k]] == vocab[byName[k - 1]])
          Spanic("%s: the unigram \"%s\" is listed twice\n", name, vocab[byName[k]].c_str());
      setVocabulary(m, vocab);
    }
  }
  // Surplus n-gram lines beyond the declared count fail here, since "\end\" is expected next.
  do {
    if (!next()) fail("\"\\end\\\"");
  } while (line.empty());
  if (line != "\\end\\") fail("\"\\end\\\" after the counted n-grams");
  // Unigrams keep the order of the file (the vocabulary order); higher
  // orders are sorted for the look-up.
  for (int i = 0; i < order; i++) {
    // Unigrams are not sorted: row r is word r, so a word id indexes logProb[0] and backoff[0]
    // directly. counts[0] > 0, so no size guard is needed.
    if (i == 0) {
      const size_t rows = tables[0].logProb.size();
      m->count[0] = static_cast<int>(rows);
      m->words[0] = static_cast<int*>(Smalloc(static_cast<int>(rows * sizeof(int))));
      m->logProb[0] = static_cast<float*>(Smalloc(static_cast<int>(rows * sizeof(float))));
      m->backoff[0] = static_cast<float*>(Smalloc(static_cast<int>(rows * sizeof(float))));
      for (size_t r = 0; r < rows; r++) {
        m->words[0][r] = static_cast<int>(r);
        m->logProb[0][r] = tables[0].logProb[r];
        m->backoff[0][r] = tables[0].backoff[r];
      }
    } else {
      pack(m, i, tables[i], name);
    }
  }
  return m;
}

// Copies the caller's arrays into a new model: words[i] holds count[i]*(i+1) indices and
// vocabulary holds count[0] names. Unigram row r must be word r; pack's sort keeps that identity
// order in place.
SarpaModel* SmakeArpa(int order, const int* count, const int* const* words,
                      const float* const* logProb, const float* const* backoff,
                      const char* const* vocabulary) {
  if (order < 1 || order > SARPA_MAX_ORDER)
    Spanic("SmakeArpa: order %d: expected 1 to %d\n", order, SARPA_MAX_ORDER);
  SarpaModel* m = newModel(order);
  std::vector<std::string> vocab(vocabulary, vocabulary + count[0]);
  setVocabulary(m, vocab);
  for (int i = 0; i < order; i++) {
    const int n = i + 1;
    Table t;
    t.words.assign(words[i], words[i] + static_cast<size_t>(count[i]) * n);
    for (int w : t.words)
      if (w < 0 || w >= count[0]) Spanic("SmakeArpa: word index %d out of range\n", w);
    t.logProb.assign(logProb[i], logProb[i] + count[i]);
    // With no back-off array, or none for this order, the weights are 0.
    if (backoff && backoff[i])
      t.backoff.assign(backoff[i], backoff[i] + count[i]);
    else
      t.backoff.assign(count[i], 0.0f);
    if (i == 0) {
      for (int r = 0; r < count[0]; r++)
        if (t.words[r] != r) Spanic("SmakeArpa: unigram %d must be word %d\n", r, r);
    }
    pack(m, i, t, "SmakeArpa");
  }
  return m;
}

// Writes the layout SfreadArpa accepts, with six decimals and a back-off field on every row below
// the highest order (0 included), matching the reader's field rule.
void SfwriteArpa(FILE* stream, const SarpaModel* m) {
  Sfprintf(stream, "\\data\\\n");
  for (int i = 0; i < m->order; i++) Sfprintf(stream, "ngram %d=%d\n", i + 1, m->count[i]);
  for (int i = 0; i < m->order; i++) {
    const int n = i + 1;
    Sfprintf(stream, "\n\\%d-grams:\n", n);
    for (int r = 0; r < m->count[i]; r++) {
      Sfprintf(stream, "%.6f", m->logProb[i][r]);
      for (int w = 0; w < n; w++)
        Sfprintf(stream, " %s", m->vocabulary[m->words[i][static_cast<size_t>(r) * n + w]]);
      if (n < m->order) Sfprintf(stream, " %.6f", m->backoff[i][r]);
      Sfprintf(stream, "\n");
    }
  }
  Sfprintf(stream, "\n\\end\\\n");
}

// A null model is accepted and ignored.
void SfreeArpa(SarpaModel* m) {
  if (!m) return;
  for (int i = 0; i < m->order; i++) {
    Sfree(m->words[i]);
    Sfree(m->logProb[i]);
    Sfree(m->backoff[i]);
  }
  Sfree(m->vocabulary);
  Sfree(m);
}

// Linear scan that returns the first match; the result is also the word's unigram row.
int SarpaWord(const SarpaModel* m, const char* word) {
  for (int k = 0; k < m->count[0]; k++)
    if (strcmp(m->vocabulary[k], word) == 0) return k;
  return -1;
}

// `words` is the history followed by the predicted word, last; only the final `order` ids are
// used. Ids outside the vocabulary become the "<unk>" id, or -1 when there is none.
double SarpaLogProb(const SarpaModel* m, const int* words, int n) {
  if (n < 1) return 0.0;
  int key[SARPA_MAX_ORDER];
  const int unk = m->unknown;
  const int use = std::min(n, m->order);
  for (int k = 0; k < use; k++) {
    const int w = words[n - use + k];
    key[k] = w >= 0 && w < m->count[0] ? w : unk;
  }
  // Without "<unk>", an unknown predicted word has probability 0, so its log is -infinity.
  if (key[use - 1] < 0) return -INFINITY;
  // The longest listed n-gram ending in the word, plus the back-off weights
  // of the histories that were cut.
  double backoff = 0;
  // Standard back-off. For order 3 and words a b c: (a,b,c) is looked up; if it is not listed,
  // bo(a,b) is added and (b,c) is looked up; then bo(b) is added and (c) is looked up. A history
  // that is not listed adds 0.
  for (int start = 0; start < use; start++) {
    const int len = use - start;
    bool known = true;
    // An n-gram containing an unknown word (-1) cannot be listed, so its look-up is skipped, but
    // the back-off step still runs.
    for (int k = start; k < use; k++) known = known && key[k] >= 0;
    if (known) {
      const long row = findRow(m, key + start, len);
      if (row >= 0) return backoff + m->logProb[len - 1][row];
    }
    // Not listed: back off from the history key[start..use-2].
    if (len > 1) {
      bool historyKnown = true;
      for (int k = start; k < use - 1; k++) historyKnown = historyKnown && key[k] >= 0;
      if (historyKnown) {
        const long h = findRow(m, key + start, len - 1);
        if (h >= 0) backoff += m->backoff[len - 2][h];
      }
    }
  }
  return -INFINITY;
}
