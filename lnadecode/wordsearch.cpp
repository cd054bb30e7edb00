#include "lnadecode/wordsearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "slib/slib.h"

namespace {

const float kNever = -std::numeric_limits<float>::infinity();
// Frames between two looks for the words every path agrees on.
const long kSettleEvery = 8;
const size_t kCacheSize = 1 << 16;

std::unordered_map<std::string, int> vocabularyOf(const SarpaModel* lm) {
  std::unordered_map<std::string, int> v;
  for (int k = 0; k < lm->count[0]; k++) v.emplace(lm->vocabulary[k], k);
  return v;
}

}  // namespace

PhoneNet phoneNetOfLanguageModel(const Lexicon& lex, const SarpaModel* lm, float lmWeight,
                                 int silPhone, float wordPenalty, float silPenalty, int* leftOut) {
  const std::unordered_map<std::string, int> vocab = vocabularyOf(lm);
  PhoneNetBuilder b(1, 0);
  b.setFinal(0);
  std::vector<float> look;
  std::vector<std::pair<int, int>> lmOf;  // (label, model word)
  look.push_back(0.0f);
  b.add(0, {silPhone}, b.label("<sil>", kLabelSilence, silPenalty), 0);
  int out = 0;
  for (size_t w = 0; w < lex.words.size(); w++) {
    const std::string& word = lex.words[w];
    auto at = vocab.find(word);
    if (word == "<s>" || word == "</s>" || word == "<unk>") continue;
    if (at == vocab.end()) {
      out++;
      continue;
    }
    const int label = b.label(word, kLabelWord, wordPenalty);
    lmOf.push_back({label, at->second});
    const float uni = lm->logProb[0][at->second];
    look.push_back(uni <= -98.0f ? -1e4f : static_cast<float>(lmWeight * uni * M_LN10));
    for (const auto& pron : lex.prons[w]) b.add(0, pron, label, 0);
  }
  if (leftOut) *leftOut = out;
  if (lmOf.empty()) Spanic("no word of the dictionary is a word of the language model\n");
  PhoneNet net = b.build(look);
  for (auto& l : lmOf) net.lmWord[l.first] = l.second;
  return net;
}

PhoneNet phoneNetOfLexicon(const Lexicon& lex, int silPhone, float wordPenalty, float silPenalty) {
  PhoneNetBuilder b(1, 0);
  b.setFinal(0);
  b.add(0, {silPhone}, b.label("<sil>", kLabelSilence, silPenalty), 0);
  for (size_t w = 0; w < lex.words.size(); w++) {
    const int label = b.label(lex.words[w], kLabelWord, wordPenalty);
    for (const auto& pron : lex.prons[w]) b.add(0, pron, label, 0);
  }
  return b.build();
}

WordSearch::WordSearch(const WordLoop& loop)
    : loop_(loop), net_(*loop.net), d_(std::max(1, loop.settings.minFrames)) {
  // Whole frames within the bound (1.0 s of 16 ms frames: 62).
  if (loop.words.maxDelay > 0)
    maxDelay_ = std::max(
        1L, static_cast<long>(
                std::floor(double{loop.words.maxDelay} / double{loop.settings.frameShift} + 1e-3)));
  const size_t n = static_cast<size_t>(net_.nodes());
  score_.assign(n * d_, kNever);
  bp_of_.assign(n * d_, -1);
  entry_.assign(n, kNever);
  entryBp_.assign(n, -1);
  listed_.assign(n, -1);
  emit_.resize(loop.nPhones);
  bestEnd_.assign(net_.states, kNever);
  bestEndBack_.assign(net_.states, -1);
  bestEndLabel_.assign(net_.states, -1);
  bestEndFrom_.assign(net_.states, -1);
  if (loop.lm) {
    bos_ = SarpaWord(loop.lm, "<s>");
    eos_ = SarpaWord(loop.lm, "</s>");
    cache_.resize(kCacheSize);
  }
}

bool WordSearch::alive(int node) const {
  const float* s = &score_[static_cast<size_t>(node) * d_];
  for (int k = 0; k < d_; k++)
    if (s[k] > kNever) return true;
  return false;
}

void WordSearch::enter(int node, float score, int bp) {
  if (listed_[node] != t_) {
    listed_[node] = t_;
    next_.push_back(node);
  }
  if (score > entry_[node]) {
    entry_[node] = score;
    entryBp_[node] = bp;
  }
}

// lmWeight * ln P(label's word | the history of word end `bp`), cached.
float WordSearch::lmScore(int label, int bp) {
  const int w = net_.lmWord[label];
  if (!loop_.lm || w < 0) return 0.0f;
  const int h1 = bp >= 0 ? bp_[bp].lm1 : bos_;
  const int h2 = bp >= 0 ? bp_[bp].lm2 : -1;
  const size_t slot = (static_cast<size_t>(w) * 2654435761u ^ static_cast<size_t>(h1 + 1) * 40503u ^
                       static_cast<size_t>(h2 + 1) * 97u) &
                      (kCacheSize - 1);
  CacheEntry& c = cache_[slot];
  if (c.w == w && c.h1 == h1 && c.h2 == h2) return c.score;
  int words[3];
  int n = 0;
  if (h2 >= 0 && h1 >= 0) words[n++] = h2;
  if (h1 >= 0) words[n++] = h1;
  words[n++] = w;
  const double lp = SarpaLogProb(loop_.lm, words, n);
  const float s =
      std::isfinite(lp) ? static_cast<float>(loop_.words.lmWeight * lp * M_LN10) : -1e4f;
  c = {w, h1, h2, s};
  return s;
}

// The words ending at frame t_ (the last states' scores are those of frame
// t_ - 1): the best into each word-network state is remembered as a word
// end and, unless `last`, enters that state's roots. With `last` only ends
// into final states count, with the end of the sentence's score.
void WordSearch::wordEnds(bool last) {
  const PhoneNet& net = net_;
  const int d = d_;
  const float threshold = -loop_.words.wordBeam;  // the best state scores 0
  targets_.clear();
  for (int n : active_) {
    if (net.endBegin[n] == net.endBegin[n + 1]) continue;
    const float x = score_[static_cast<size_t>(n) * d + d - 1];
    if (x < threshold) continue;
    const int b = bp_of_[static_cast<size_t>(n) * d + d - 1];
    const float base = x - net.look[n];
    for (int e = net.endBegin[n]; e < net.endBegin[n + 1]; e++) {
      const int label = net.endLabel[e], g = net.endState[e];
      if (last && !net.final[g]) continue;
      float v = base + net.penalty[label];
      if (net.kind[label] == kLabelWord) v += lmScore(label, b);
      if (last && loop_.lm && eos_ >= 0) {
        int words[3], k = 0;
        const bool word = net.kind[label] == kLabelWord && net.lmWord[label] >= 0;
        const int h1 = word ? net.lmWord[label] : (b >= 0 ? bp_[b].lm1 : bos_);
        const int h2 = word ? (b >= 0 ? bp_[b].lm1 : bos_) : (b >= 0 ? bp_[b].lm2 : -1);
        if (h2 >= 0 && h1 >= 0) words[k++] = h2;
        if (h1 >= 0) words[k++] = h1;
        words[k++] = eos_;
        const double lp = SarpaLogProb(loop_.lm, words, k);
        v += std::isfinite(lp) ? static_cast<float>(loop_.words.lmWeight * lp * M_LN10) : -1e4f;
      }
      if (v > bestEnd_[g]) {
        if (bestEnd_[g] == kNever) targets_.push_back(g);
        bestEnd_[g] = v;
        bestEndBack_[g] = b;
        bestEndLabel_[g] = label;
      }
    }
  }
  for (int g : targets_) {
    const int label = bestEndLabel_[g], b = bestEndBack_[g];
    Back back{label, b, t_, bestEnd_[g], b >= 0 ? bp_[b].lm1 : bos_, b >= 0 ? bp_[b].lm2 : -1};
    if (net.kind[label] == kLabelWord && net.lmWord[label] >= 0) {
      back.lm2 = back.lm1;
      back.lm1 = net.lmWord[label];
    }
    bp_.push_back(back);
    const int index = static_cast<int>(bp_.size()) - 1;
    bestEndFrom_[g] = index;
    if (!last)
      for (int r = net.rootBegin[g]; r < net.rootBegin[g + 1]; r++)
        enter(net.roots[r], bestEnd_[g] + net.look[net.roots[r]], index);
    bestEnd_[g] = kNever;
  }
}

bool WordSearch::step(const float* logPost, std::vector<WordSegment>& settled) {
  const PhoneNet& net = net_;
  const int d = d_;
  if (t_ > 0) {
    const long since = settledBp_ >= 0 ? bp_[settledBp_].end : 0;
    if (t_ - since >= loop_.maxPending) {
      settle(settled, true);
      const long now = settledBp_ >= 0 ? bp_[settledBp_].end : 0;
      if (t_ - now >= loop_.maxPending) return false;
    }
  }
  for (int p = 0; p < loop_.nPhones; p++)
    emit_[p] = logPost[p] - loop_.settings.priorScale * loop_.logPrior[p];
  next_.clear();
  if (t_ == 0) {
    bp_.clear();
    settledBp_ = -1;
    liveAfterCompact_ = 0;
    for (int r = net.rootBegin[net.start]; r < net.rootBegin[net.start + 1]; r++)
      enter(net.roots[r], net.look[net.roots[r]], -1);
  } else {
    for (int n : active_) {
      listed_[n] = t_;
      next_.push_back(n);
    }
    for (int n : active_) {
      const float x = score_[static_cast<size_t>(n) * d + d - 1];
      if (x == kNever) continue;
      const int b = bp_of_[static_cast<size_t>(n) * d + d - 1];
      const float from = x - net.look[n];
      for (int c = net.childBegin[n]; c < net.childBegin[n + 1]; c++)
        enter(c, from + net.look[c], b);
    }
    wordEnds(false);
  }

  // Every listed node moves one frame on.
  float best = kNever;
  int bestBp = -1;
  for (int n : next_) {
    float* s = &score_[static_cast<size_t>(n) * d];
    int32_t* b = &bp_of_[static_cast<size_t>(n) * d];
    const float e = emit_[net.phone[n]];
    const float entry = entry_[n];
    const int entryBp = entryBp_[n];
    entry_[n] = kNever;
    if (d == 1) {
      const bool stay = s[0] >= entry;
      s[0] = (stay ? s[0] : entry) + e;
      b[0] = stay ? b[0] : entryBp;
    } else {
      const bool stay = s[d - 1] >= s[d - 2];
      s[d - 1] = (stay ? s[d - 1] : s[d - 2]) + e;
      b[d - 1] = stay ? b[d - 1] : b[d - 2];
      for (int k = d - 2; k >= 1; k--) {
        s[k] = s[k - 1] + e;
        b[k] = b[k - 1];
      }
      s[0] = entry + e;
      b[0] = entryBp;
    }
    for (int k = 0; k < d; k++)
      if (s[k] > best) best = s[k], bestBp = b[k];
  }
  // Pruning: the beam, then the cap.
  float threshold = best - loop_.words.beam;
  scratch_.clear();
  for (int n : next_) {
    const float* s = &score_[static_cast<size_t>(n) * d];
    for (int k = 0; k < d; k++)
      if (s[k] >= threshold) scratch_.push_back(s[k]);
  }
  if (scratch_.size() > static_cast<size_t>(loop_.words.maxActive)) {
    const size_t k = static_cast<size_t>(loop_.words.maxActive) - 1;
    std::nth_element(scratch_.begin(), scratch_.begin() + k, scratch_.end(), std::greater<float>());
    threshold = std::max(threshold, scratch_[k]);
  }
  active_.clear();
  int states = 0;
  for (int n : next_) {
    float* s = &score_[static_cast<size_t>(n) * d];
    bool any = false;
    for (int k = 0; k < d; k++) {
      if (s[k] < threshold) {
        s[k] = kNever;
      } else {
        s[k] -= best;  // scores relative to the frame's best: they stay near 0
        any = true;
        states++;
      }
    }
    if (any) active_.push_back(n);
  }
  activeStates_ = states;
  t_++;
  if (maxDelay_ > 0) bound(bestBp, settled);
  if (t_ % kSettleEvery == 0) settle(settled, false);
  return true;
}

// The bound on the delay: the oldest word not handed out yet on the path of
// the best token (word end `bestBp`) is handed out once it ended maxDelay_
// frames ago, keeping only the tokens that descend from its end.
void WordSearch::bound(int bestBp, std::vector<WordSegment>& out) {
  int oldest = -1;
  for (int x = bestBp; x > settledBp_; x = bp_[x].prev)
    if (net_.kind[bp_[x].label] == kLabelWord) oldest = x;
  if (oldest < 0 || t_ - bp_[oldest].end < maxDelay_) return;
  keepDescendants(oldest);
  settle(out, false);
}

// Drops every token that does not descend from word end `bp` (word ends
// are numbered in time order, so a token's ancestors are followed back
// until they are no later than `bp`).
void WordSearch::keepDescendants(int bp) {
  const int d = d_;
  for (int n : active_)
    for (int k = 0; k < d; k++) {
      const size_t i = static_cast<size_t>(n) * d + k;
      if (score_[i] == kNever) continue;
      int x = bp_of_[i];
      while (x > bp) x = bp_[x].prev;
      if (x != bp) score_[i] = kNever;
    }
  size_t kept = 0;
  for (int n : active_)
    if (alive(n)) active_[kept++] = n;
  active_.resize(kept);
}

// The latest word end every alive token descends from: word ends are
// numbered in time order and each one's predecessor has a smaller number,
// so the newest of the set is replaced by its predecessor until one is left.
void WordSearch::settle(std::vector<WordSegment>& out, bool force) {
  const int d = d_;
  if (force) {
    // Only the tokens after the best token's latest word end are kept.
    int bestBp = -1;
    float best = kNever;
    for (int n : active_)
      for (int k = 0; k < d; k++) {
        const size_t i = static_cast<size_t>(n) * d + k;
        if (score_[i] > best) best = score_[i], bestBp = bp_of_[i];
      }
    if (bestBp <= settledBp_) return;
    keepDescendants(bestBp);
  }
  std::vector<int32_t>& ids = mark_;
  ids.clear();
  for (int n : active_)
    for (int k = 0; k < d; k++) {
      const size_t i = static_cast<size_t>(n) * d + k;
      if (score_[i] > kNever) ids.push_back(bp_of_[i]);
    }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  while (ids.size() > 1 && ids.back() > settledBp_) {
    const int prev = bp_[ids.back()].prev;
    ids.pop_back();
    auto at = std::lower_bound(ids.begin(), ids.end(), prev);
    if (at == ids.end() || *at != prev) ids.insert(at, prev);
  }
  if (ids.size() != 1 || ids[0] <= settledBp_) return;
  emit(ids[0], out);
  settledBp_ = ids[0];
  if (bp_.size() > 2 * liveAfterCompact_ + 1024) compact();
}

// Hands out the words from the one after settledBp_ to `last`.
void WordSearch::emit(int last, std::vector<WordSegment>& out) {
  std::vector<int> chain;
  for (int x = last; x > settledBp_ && x >= 0; x = bp_[x].prev) chain.push_back(x);
  for (size_t i = chain.size(); i-- > 0;) {
    const Back& b = bp_[chain[i]];
    if (net_.kind[b.label] != kLabelWord) continue;
    const long start = b.prev >= 0 ? bp_[b.prev].end : 0;
    const float before = b.prev >= 0 ? bp_[b.prev].score : 0.0f;
    const long frames = std::max(1L, b.end - start);
    const float conf = std::min(1.0f, std::exp((b.score - before) / static_cast<float>(frames)));
    out.push_back({b.label, start, b.end - start, conf});
  }
}

// Forgets the word ends no alive token descends from (those before the
// settled one): their numbers shift down, in the same order.
void WordSearch::compact() {
  const int d = d_;
  std::vector<int32_t> keep(bp_.size(), 0);
  if (settledBp_ >= 0) keep[settledBp_] = 1;
  for (int n : active_)
    for (int k = 0; k < d; k++) {
      const size_t i = static_cast<size_t>(n) * d + k;
      if (score_[i] == kNever) continue;
      for (int x = bp_of_[i]; x > settledBp_ && !keep[x]; x = bp_[x].prev) keep[x] = 1;
    }
  std::vector<int32_t>& to = keep;  // becomes the new number, -1 when forgotten
  int next = 0;
  for (size_t x = 0; x < bp_.size(); x++) to[x] = to[x] ? next++ : -1;
  for (size_t x = 0; x < bp_.size(); x++) {
    if (to[x] < 0) continue;
    Back b = bp_[x];
    b.prev = b.prev >= 0 ? to[b.prev] : -1;
    bp_[to[x]] = b;
  }
  bp_.resize(next);
  for (int n : active_)
    for (int k = 0; k < d; k++) {
      const size_t i = static_cast<size_t>(n) * d + k;
      if (score_[i] > kNever && bp_of_[i] >= 0) bp_of_[i] = to[bp_of_[i]];
    }
  if (settledBp_ >= 0) settledBp_ = to[settledBp_];
  liveAfterCompact_ = bp_.size();
}

void WordSearch::finish(std::vector<WordSegment>& rest) {
  const int d = d_;
  if (t_ == 0) return;
  wordEnds(true);
  int last = -1;
  float best = kNever;
  for (int g : targets_)
    if (bp_[bestEndFrom_[g]].score > best)
      best = bp_[bestEndFrom_[g]].score, last = bestEndFrom_[g];
  if (last < 0) {
    // No word ends in a final state: the best token's words so far.
    for (int n : active_)
      for (int k = 0; k < d; k++) {
        const size_t i = static_cast<size_t>(n) * d + k;
        if (score_[i] > best) best = score_[i], last = bp_of_[i];
      }
  }
  if (last > settledBp_) emit(last, rest);
  for (int n : active_)
    std::fill(score_.begin() + static_cast<size_t>(n) * d,
              score_.begin() + static_cast<size_t>(n + 1) * d, kNever);
  active_.clear();
  bp_.clear();
  settledBp_ = -1;
  t_ = 0;
  std::fill(listed_.begin(), listed_.end(), -1);
}

std::vector<WordSegment> decodeWords(const WordLoop& loop, const float* logPost, int frames) {
  std::vector<WordSegment> words;
  WordSearch search(loop);
  for (int t = 0; t < frames; t++) {
    const float* frame = logPost + static_cast<size_t>(t) * loop.nPhones;
    if (!search.step(frame, words)) {
      search.finish(words);
      search.step(frame, words);
    }
  }
  search.finish(words);
  return words;
}
