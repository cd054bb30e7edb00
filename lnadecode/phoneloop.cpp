/*
 * Runs a frame-synchronous Viterbi search over a loop of phones. Each phone is a chain of d
 * states, so a path stays at least d frames in a phone before it leaves. setPhoneBigram fills the
 * loop's weighted bigram tables from an ARPA model. PhoneSearch::step advances every state by one
 * frame and records, for each frame, the phone entry (the phone left and its start). settle hands
 * out the segments before the latest entry that all live paths share, and finish traces back the
 * rest of the best path. decodePhones drives these calls over a buffer of frames.
 */
#include "lnadecode/phoneloop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "slib/slib.h"

namespace {

// Unreachable states hold minus infinity: sums with it stay there, and it never wins a strict
// comparison.
const float kNever = -std::numeric_limits<float>::infinity();
// Frames between two looks for the settled part of the best path.
const long kSettleEvery = 64;

}  // namespace

// Fills lmEnter (the cell for q then p at q*n+p), lmStart (<s> then p) and lmEnd (p then </s>). A
// phone missing from the model is accepted only when the model has <unk>, and its negative id is
// passed on as it is.
void setPhoneBigram(PhoneLoop& loop, const SarpaModel* model,
                    const std::vector<std::string>& phones, const char* modelName) {
  const int n = static_cast<int>(phones.size());
  const float w = loop.settings.lmWeight;
  std::vector<int> id(n);
  const bool unk = SarpaWord(model, "<unk>") >= 0;
  for (int p = 0; p < n; p++) {
    id[p] = SarpaWord(model, phones[p].c_str());
    if (id[p] < 0 && !unk)
      Spanic("%s: the phone \"%s\" of the phone set is not a word of the language model\n",
             modelName, phones[p].c_str());
  }
  // Scales log10 by the weight and ln 10, so w 0.5 and log10 -2 give 0.5*-2*2.3026 = -2.303. A
  // weight of 0 gives 0 even for an infinite log.
  auto weighted = [&](double log10Prob) {
    if (w == 0.0f) return 0.0f;
    if (std::isinf(log10Prob)) return kNever;
    return static_cast<float>(w * log10Prob * M_LN10);
  };
  // When the model lacks <s> or </s>, the start or end scores stay 0.
  const int bos = SarpaWord(model, "<s>"), eos = SarpaWord(model, "</s>");
  loop.lmEnter.assign(static_cast<size_t>(n) * n, 0.0f);
  loop.lmStart.assign(n, 0.0f);
  loop.lmEnd.assign(n, 0.0f);
  for (int p = 0; p < n; p++) {
    for (int q = 0; q < n; q++) {
      // This is p after q. Storing it in q's row lets step read one contiguous row per exiting
      // phone.
      const int pair[2] = {id[q], id[p]};
      loop.lmEnter[static_cast<size_t>(q) * n + p] = weighted(SarpaLogProb(model, pair, 2));
    }
    const int first[2] = {bos, id[p]};
    loop.lmStart[p] = bos >= 0 ? weighted(SarpaLogProb(model, first, 2)) : 0.0f;
    const int last[2] = {id[p], eos};
    loop.lmEnd[p] = eos >= 0 ? weighted(SarpaLogProb(model, last, 2)) : 0.0f;
  }
}

// State p*d_+k is position k of phone p's chain. A minFrames below 1 still gives one state per
// phone. The bigram is used only when setPhoneBigram has filled lmEnter.
PhoneSearch::PhoneSearch(const PhoneLoop& loop)
    : loop_(loop),
      n_(loop.nPhones),
      d_(std::max(1, loop.settings.minFrames)),
      bigram_(!loop.lmEnter.empty()) {
  const size_t states = static_cast<size_t>(n_) * d_;
  score_.resize(states);
  next_.resize(states);
  start_.resize(states);
  nextStart_.resize(states);
  exitScore_.resize(n_);
  enter_.resize(n_);
  from_.resize(n_);
  firstFrames_.resize(static_cast<size_t>(n_) * d_);
  nodes_.reserve(states);
}

// The scaled likelihood is the log posterior minus the scaled log prior: -1 - 1*(-3) = 2.
float PhoneSearch::emit(const float* logPost, int p) const {
  return logPost[p] - loop_.settings.priorScale * loop_.logPrior[p];
}

// Returns false only when t_ is at maxPending and settle cannot lower it. The caller must then
// finish the utterance and give the same frame again.
bool PhoneSearch::step(const float* logPost, std::vector<PhoneSegment>& settled) {
  const int n = n_, d = d_;
  if (t_ >= loop_.maxPending) {
    settle(settled);
    if (t_ >= loop_.maxPending) return false;
  }
  // Only the first d frames are kept, for the short-utterance case in finish.
  if (t_ < d) std::copy(logPost, logPost + n, firstFrames_.begin() + t_ * n);
  float* score = score_.data();
  int32_t* start = start_.data();
  // At the first frame only position 0 of each chain is reachable, with start 0.
  if (t_ == 0) {
    std::fill(score_.begin(), score_.end(), kNever);
    std::fill(start_.begin(), start_.end(), 0);
    for (int p = 0; p < n; p++)
      score[p * d] = emit(logPost, p) + (bigram_ ? loop_.lmStart[p] : 0.0f);
    t_ = 1;
    return true;
  }

  const int32_t t = static_cast<int32_t>(t_);
  // Each frame's entry row holds n cells with a bigram (the best phone to come from for each
  // phone), otherwise one cell (the best exit, shared by all phones).
  const size_t row = bigram_ ? static_cast<size_t>(n) : 1;
  // Doubling keeps resizes rare; settle keeps t_, and so the tables, small.
  if (entryPhone_.size() < (t_ + 1) * row) {
    entryPhone_.resize((t_ + 1) * row * 2);
    entryStart_.resize((t_ + 1) * row * 2);
  }
  int16_t* entryPhone = entryPhone_.data() + t_ * row;
  int32_t* entryStart = entryStart_.data() + t_ * row;
  float* exitScore = exitScore_.data();
  // A phone can be left only from the last position of its chain.
  for (int q = 0; q < n; q++) exitScore[q] = score[q * d + d - 1];

  float* next = next_.data();
  int32_t* nextStart = nextStart_.data();
  int exitPhone = 0;
  float entry = 0.0f;
  // Ties keep the lowest phone, since the test is strict.
  if (!bigram_) {
    for (int q = 1; q < n; q++)
      if (exitScore[q] > exitScore[exitPhone]) exitPhone = q;
    entry = exitScore[exitPhone] + loop_.settings.penalty;
    entryPhone[0] = static_cast<int16_t>(exitPhone);
    entryStart[0] = start[exitPhone * d + d - 1];
  }
  if (bigram_) {
    // The best phone to come from for every phone p, with the bigram's
    // score of p after it: rows of q in turn, so that the inner loop runs
    // over contiguous arrays; ties keep the first q.
    float* enter = enter_.data();
    int32_t* from = from_.data();
    std::fill(enter, enter + n, kNever);
    std::fill(from, from + n, 0);
    for (int q = 0; q < n; q++) {
      const float exit = exitScore[q];
      // A phone that no exit reaches keeps kNever, with from 0.
      if (exit == kNever) continue;
      const float* lm = loop_.lmEnter.data() + static_cast<size_t>(q) * n;
      int p = 0;
#if defined(__SSE2__)
      // Four phones at a time; the same comparisons and sums as below.
      const __m128 x = _mm_set1_ps(exit);
      const __m128i qq = _mm_set1_epi32(q);
      for (; p + 4 <= n; p += 4) {
        const __m128 v = _mm_add_ps(x, _mm_loadu_ps(lm + p));
        const __m128 e = _mm_loadu_ps(enter + p);
        const __m128 better = _mm_cmpgt_ps(v, e);
        _mm_storeu_ps(enter + p, _mm_or_ps(_mm_and_ps(better, v), _mm_andnot_ps(better, e)));
        const __m128i b = _mm_castps_si128(better);
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + p),
                         _mm_or_si128(_mm_and_si128(b, qq), _mm_andnot_si128(b, f)));
      }
#endif
      for (; p < n; p++) {
        const float v = exit + lm[p];
        const bool better = v > enter[p];
        enter[p] = better ? v : enter[p];
        from[p] = better ? q : from[p];
      }
    }
    for (int p = 0; p < n; p++) {
      entryPhone[p] = static_cast<int16_t>(from[p]);
      // The start of the phone left lets traceBack step from this entry to the one before it.
      entryStart[p] = start[from[p] * d + d - 1];
    }
  }
  // For d=3 the update is: x[2] = max(s[2], s[1]) + e (staying wins ties), x[1] = s[0] + e, x[0] =
  // entry + e. With d=1 the single state chooses between staying and entering at frame t.
  for (int p = 0; p < n; p++) {
    if (bigram_) entry = enter_[p] + loop_.settings.lmPenalty;
    const float e = emit(logPost, p);
    const float* s = score + p * d;
    const int32_t* ss = start + p * d;
    float* x = next + p * d;
    int32_t* xs = nextStart + p * d;
    const float stay = s[d - 1];
    const float arrive = d > 1 ? s[d - 2] : entry;
    const bool repeat = stay >= arrive;
    x[d - 1] = (repeat ? stay : arrive) + e;
    xs[d - 1] = repeat ? ss[d - 1] : (d > 1 ? ss[d - 2] : t);
    for (int k = d - 2; k >= 1; k--) {
      x[k] = s[k - 1] + e;
      xs[k] = ss[k - 1];
    }
    if (d > 1) {
      x[0] = entry + e;
      xs[0] = t;
    }
  }
  // The swap makes next current without copying.
  score_.swap(next_);
  start_.swap(nextStart_);
  t_++;
  if (t_ % kSettleEvery == 0) settle(settled);
  return true;
}

// Every path alive runs through one phone entry (the latest one they share):
// the path before it is settled. Entries are nodes (frame, phone) of a tree
// whose parent is the entry of the phone left there; the shared entry is the
// lowest common ancestor of the entries of the states' current phones.
void PhoneSearch::settle(std::vector<PhoneSegment>& out) {
  const int n = n_, d = d_;
  const int64_t width = bigram_ ? n : 1;
  std::vector<int64_t>& nodes = nodes_;
  nodes.clear();
  for (int i = 0; i < n * d; i++)
    if (score_[i] > kNever) nodes.push_back(start_[i] * width + (bigram_ ? i / d : 0));
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  // Nodes at the latest frame are replaced by their parent entries until one node is left. For
  // example, (9,b) may become (5,a) and then merge with (5,a).
  while (nodes.size() > 1) {
    const int64_t latest = nodes.back() / width;
    // An entry at frame 0 has no parent.
    if (latest == 0) return;  // phones entered at the first frame: no shared entry
    for (int64_t& node : nodes) {
      if (node / width != latest) continue;
      const size_t idx = bigram_ ? static_cast<size_t>(node) : static_cast<size_t>(latest);
      node = static_cast<int64_t>(entryStart_[idx]) * width + (bigram_ ? entryPhone_[idx] : 0);
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  }
  if (nodes.empty()) return;
  const long s = static_cast<long>(nodes[0] / width);
  if (s == 0) return;
  const int phone = bigram_ ? static_cast<int>(nodes[0] % width) : 0;
  // Segments before the shared entry, oldest first.
  std::vector<PhoneSegment>& back = back_;
  back.clear();
  // traceBack collects segments newest first, so they are reversed here.
  traceBack(s, phone, back);
  out.insert(out.end(), back.rbegin(), back.rend());
  // The shared entry becomes frame 0.
  const size_t row = bigram_ ? static_cast<size_t>(n) : 1;
  // Moving rows s..t_ down to 0 and subtracting s from every stored start keeps frames relative.
  // base_ keeps the absolute offset for segment starts.
  std::copy(entryPhone_.begin() + s * row, entryPhone_.begin() + t_ * row, entryPhone_.begin());
  std::copy(entryStart_.begin() + s * row, entryStart_.begin() + t_ * row, entryStart_.begin());
  for (size_t i = 0; i < (t_ - s) * row; i++) entryStart_[i] -= static_cast<int32_t>(s);
  for (int32_t& st : start_) st -= static_cast<int32_t>(s);
  base_ += s;
  t_ -= s;
  // Scores grow without bound on an endless stream: keep them near 0 (only
  // differences between paths matter).
  float best = kNever;
  // shift_ gathers what was taken off, so that finish can report the true path score.
  for (float v : score_) best = std::max(best, v);
  if (std::fabs(best) > 1e4f) {
    for (float& v : score_) v -= best;
    shift_ += best;
  }
}

// Walks back entry by entry until frame 0. For an entry at 12 with phone 3 starting at 5, it
// pushes (3, base_+5, 7) and goes on at 5.
void PhoneSearch::traceBack(long at, int phone, std::vector<PhoneSegment>& back) const {
  while (at > 0) {
    const size_t idx = bigram_ ? static_cast<size_t>(at) * n_ + phone : static_cast<size_t>(at);
    const int q = entryPhone_[idx];
    const long from = entryStart_[idx];
    back.push_back({q, base_ + from, at - from});
    at = from;
    phone = q;
  }
}

// Does nothing when no frame was taken. Otherwise it resets the search so the next frame starts a
// new utterance.
void PhoneSearch::finish(std::vector<PhoneSegment>& rest) {
  const int n = n_, d = d_;
  if (t_ == 0) return;
  // No chain has reached its last position yet, so every frame is given to one phone.
  if (base_ == 0 && t_ < d) {
    // Too short for any phone's minimum: the one phone that fits best.
    int best = 0;
    double bestSum = -1e300;
    for (int p = 0; p < n; p++) {
      double sum = 0;
      for (long t = 0; t < t_; t++) sum += emit(&firstFrames_[t * n], p);
      if (bigram_) sum += loop_.lmStart[p] + loop_.lmEnd[p];
      if (sum > bestSum) bestSum = sum, best = p;
    }
    rest.push_back({best, 0, t_});
    pathScore_ = bestSum;
    t_ = 0;
    return;
  }
  int p = 0;
  // Adds the end bigram; ties keep the lowest phone.
  auto final = [&](int q) { return score_[q * d + d - 1] + (bigram_ ? loop_.lmEnd[q] : 0.0f); };
  for (int q = 1; q < n; q++)
    if (final(q) > final(p)) p = q;
  // The best phone's last segment runs from s to t_; the segments before it come from the entry
  // tables.
  long s = start_[p * d + d - 1];
  std::vector<PhoneSegment>& back = back_;
  back.clear();
  back.push_back({p, base_ + s, t_ - s});
  traceBack(s, p, back);
  rest.insert(rest.end(), back.rbegin(), back.rend());
  pathScore_ = shift_ + final(p);
  shift_ = 0;
  t_ = 0;
  base_ = 0;
}

// Decodes frames rows of nPhones log posteriors. When step refuses a frame, the utterance ends
// there and the same frame starts the next search, so no frame is dropped. The next search's
// starts count from its own start, because finish sets base_ to 0.
std::vector<PhoneSegment> decodePhones(const PhoneLoop& loop, const float* logPost, int frames) {
  std::vector<PhoneSegment> path;
  PhoneSearch search(loop);
  for (int t = 0; t < frames; t++) {
    const float* frame = logPost + static_cast<size_t>(t) * loop.nPhones;
    if (!search.step(frame, path)) {
      search.finish(path);
      search.step(frame, path);
    }
  }
  search.finish(path);
  return path;
}
