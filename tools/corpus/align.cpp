/*
 * Aligns an utterance's frames to a word sequence. buildNetwork turns the words into phone nodes,
 * with a silence before, between and after the words that the path may skip. alignWords gives each
 * node minFrames states, runs a best-path search over the frames using log posteriors minus scaled
 * log priors, and traces the path back into per-frame phones, segments and the pronunciation
 * chosen for each word. readPronFile and wordsOfPhoneString build the word lists, and farBelow
 * flags outlying scores.
 */
#include "align.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "slib/slib.h"

namespace align {

namespace {

// Score of an unreachable state; since updates compare with >, it never wins over a real score.
constexpr float kNone = -std::numeric_limits<float>::infinity();

// A phone of the search network: its states follow one another, the last
// one repeats; it is entered from the last state of any of `preds`.
struct Node {
  int phone;
  int word;  // -1 for sil
  int pron;  // pronunciation within the word
  std::vector<int> preds;
  bool start = false, end = false;
  int firstState = 0;
};

// Example: one word with pronunciations [p1 p2] and [p3] gives node 0 sil (start), 1 p1 from {0}
// (start), 2 p2 from {1}, 3 p3 from {0} (start), and 4 sil from {2,3}; nodes 4, 2 and 3 are ends.
std::vector<Node> buildNetwork(const Settings& st, const std::vector<Word>& words) {
  std::vector<Node> nodes;
  auto add = [&](int phone, int word, int pron, std::vector<int> preds) {
    nodes.push_back({phone, word, pron, std::move(preds)});
    return static_cast<int>(nodes.size()) - 1;
  };
  // exits: last nodes of the previous word (or of the leading sil).
  int sil = add(st.silence, -1, 0, {});
  nodes[static_cast<size_t>(sil)].start = true;
  std::vector<int> exits;  // empty before the first word
  int silBefore = sil;
  for (size_t w = 0; w < words.size(); w++) {
    std::vector<int> wordExits;
    for (size_t p = 0; p < words[w].prons.size(); p++) {
      const Pron& pron = words[w].prons[p];
      int prev = -1;
      for (size_t i = 0; i < pron.size(); i++) {
        std::vector<int> preds;
        if (i == 0) {
          // A word's first phone follows either the previous word's last phones directly or the
          // silence after them, so inter-word silence is optional.
          preds = exits;
          preds.push_back(silBefore);
        } else {
          preds.push_back(prev);
        }
        prev = add(pron[i], static_cast<int>(w), static_cast<int>(p), preds);
        if (i == 0 && w == 0) nodes[static_cast<size_t>(prev)].start = true;
      }
      wordExits.push_back(prev);
    }
    exits = wordExits;
    silBefore = add(st.silence, -1, 0, exits);
  }
  // silBefore is now the trailing sil (or the only node for no words).
  nodes[static_cast<size_t>(silBefore)].end = true;
  for (int e : exits) nodes[static_cast<size_t>(e)].end = true;
  if (words.empty()) nodes[static_cast<size_t>(sil)].end = true;
  return nodes;
}

}  // namespace

Result alignWords(const Settings& st, const std::vector<Word>& words, const float* logPost,
                  int frames, int nPhones, const std::vector<float>& logPrior) {
  Result res;
  res.chosen.assign(words.size(), 0);
  // Bad settings or no frames return before any search, with chosen all zero and no segments.
  if (st.silence < 0 || st.silence >= nPhones || st.minFrames < 1 || frames < 1) return res;
  std::vector<Node> nodes = buildNetwork(st, words);
  const int m = st.minFrames;
  // Node i owns states i*m to i*m+m-1; the traceback recovers the node as s / m.
  int nStates = 0;
  for (Node& n : nodes) {
    n.firstState = nStates;
    nStates += m;
  }
  // Scaled log likelihoods of this utterance, frame by frame.
  auto emit = [&](int t, int phone) {
    return logPost[static_cast<size_t>(t) * nPhones + phone] -
           st.priorScale * logPrior[static_cast<size_t>(phone)];
  };
  std::vector<float> score(static_cast<size_t>(nStates), kNone), next(score.size());
  // One row of back-pointers per frame; row 0 stays -1 because frame 0 has no predecessor.
  std::vector<int32_t> back(static_cast<size_t>(frames) * nStates, -1);
  // Only start nodes may begin at frame 0, in their first state.
  for (const Node& n : nodes)
    if (n.start) score[static_cast<size_t>(n.firstState)] = emit(0, n.phone);

  for (int t = 1; t < frames; t++) {
    int32_t* bp = &back[static_cast<size_t>(t) * nStates];
    for (const Node& n : nodes) {
      const float e = emit(t, n.phone);
      const int s0 = n.firstState, last = s0 + m - 1;
      // First state: entered from a predecessor's last state.
      float best = kNone;
      int from = -1;
      for (int p : n.preds) {
        int ps = nodes[static_cast<size_t>(p)].firstState + m - 1;
        if (score[static_cast<size_t>(ps)] > best) best = score[static_cast<size_t>(ps)], from = ps;
      }
      // State k comes from state k-1 and only the last state may repeat, so each visited node
      // holds at least m frames. Every state of next is rewritten here, so it needs no reset
      // before the swap.
      for (int k = 0; k < m; k++) {
        const int s = s0 + k;
        float b = k == 0 ? best : score[static_cast<size_t>(s - 1)];
        int f = k == 0 ? from : s - 1;
        // Staying wins only when strictly better; a tie goes to advancing or entering.
        if (s == last && score[static_cast<size_t>(s)] > b)
          b = score[static_cast<size_t>(s)], f = s;
        next[static_cast<size_t>(s)] = b == kNone ? kNone : b + e;
        bp[s] = b == kNone ? -1 : f;
      }
    }
    score.swap(next);
  }
  // The best path ends in the last state of an end node.
  float best = kNone;
  int state = -1;
  for (const Node& n : nodes) {
    if (!n.end) continue;
    int s = n.firstState + m - 1;
    if (score[static_cast<size_t>(s)] > best) best = score[static_cast<size_t>(s)], state = s;
  }
  // No end state is reachable when there are too few frames: with m = 3, a two-phone word with
  // both silences skipped needs 6 frames.
  if (state < 0) return res;

  std::vector<int> stateOf(static_cast<size_t>(frames));
  for (int t = frames - 1; t >= 0; t--) {
    stateOf[static_cast<size_t>(t)] = state;
    if (t > 0) state = back[static_cast<size_t>(t) * nStates + state];
  }
  res.ok = true;
  res.pathScore = best;
  res.framePhone.resize(static_cast<size_t>(frames));
  double sumLogPost = 0;
  int prevNode = -1, nonSil = 0, atMin = 0;
  for (int t = 0; t < frames; t++) {
    const int s = stateOf[static_cast<size_t>(t)];
    // Consecutive frames in one node form one segment, even when the node repeats a phone already
    // aligned.
    const int node = s / m;
    const Node& n = nodes[static_cast<size_t>(node)];
    res.framePhone[static_cast<size_t>(t)] = n.phone;
    sumLogPost += logPost[static_cast<size_t>(t) * nPhones + n.phone];
    // A new segment at every node change: two equal phones in a row stay
    // two segments.
    if (node != prevNode) {
      res.segments.push_back({n.phone, t, 0, n.word});
      if (n.word >= 0) res.chosen[static_cast<size_t>(n.word)] = n.pron;
    }
    res.segments.back().frames++;
    prevNode = node;
  }
  // squeezed is the share of non-silence segments held to exactly minFrames frames; for example, 1
  // of 4 gives 0.25.
  for (const Segment& g : res.segments) {
    if (g.phone == st.silence) continue;
    nonSil++;
    if (g.frames == m) atMin++;
  }
  // The mean uses raw log posteriors, without the prior term used in the search.
  res.meanLogPost = sumLogPost / frames;
  res.squeezed = nonSil ? static_cast<double>(atMin) / nonSil : 0.0;
  return res;
}

namespace {

// Looks up each whitespace-separated name in phones; an unknown name panics with the location
// given in what. Blank text gives an empty Pron.
Pron parsePron(const std::string& text, const std::vector<std::string>& phones,
               const std::string& what) {
  Pron p;
  std::istringstream in(text);
  std::string name;
  while (in >> name) {
    auto it = std::find(phones.begin(), phones.end(), name);
    if (it == phones.end()) Spanic("%s: unknown phone %s\n", what.c_str(), name.c_str());
    p.push_back(static_cast<int>(it - phones.begin()));
  }
  return p;
}

}  // namespace

// Each non-blank line not starting with '#' is "word<TAB>pron|pron...". For example, "cat\tk a t|k
// ae t" gives one word with two pronunciations. Repeated words stay as separate entries.
std::vector<Word> readPronFile(const std::string& path, const std::vector<std::string>& phones) {
  std::ifstream in(path);
  if (!in) Sperror("cannot read pronunciation file %s", path.c_str());
  std::vector<Word> words;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    lineNo++;
    if (line.empty() || line[0] == '#') continue;
    const std::string what = path + ":" + std::to_string(lineNo);
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0)
      Spanic("%s: expected \"word<TAB>pronunciations\"\n", what.c_str());
    Word w{line.substr(0, tab), {}};
    std::string rest = line.substr(tab + 1);
    size_t at = 0;
    for (;;) {
      size_t bar = rest.find('|', at);
      // With npos as the length, substr takes the rest of the line.
      Pron p = parsePron(rest.substr(at, bar == std::string::npos ? bar : bar - at), phones, what);
      // An empty alternative, as in "a||b" or a trailing '|', panics.
      if (p.empty()) Spanic("%s: empty pronunciation\n", what.c_str());
      w.prons.push_back(p);
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    words.push_back(w);
  }
  if (in.bad()) Sperror("cannot read pronunciation file %s", path.c_str());
  return words;
}

// The literal name "sil" splits the words, and each run of other phones becomes one unnamed word
// with one pronunciation. For example, "sil a b sil sil c" gives [a b] and [c]. Leading, trailing
// or repeated sil give no empty words.
std::vector<Word> wordsOfPhoneString(const std::string& line,
                                     const std::vector<std::string>& phones,
                                     const std::string& what) {
  std::vector<Word> words;
  Pron current;
  std::istringstream in(line);
  std::string name;
  auto flush = [&]() {
    if (!current.empty()) words.push_back({"", {current}});
    current.clear();
  };
  while (in >> name) {
    if (name == "sil") {
      flush();
      continue;
    }
    Pron p = parsePron(name, phones, what);
    current.push_back(p[0]);
  }
  flush();
  return words;
}

// Flags scores below median - k * 1.4826 * MAD. For example, {-10, 2, 3, 4, 5}: median 3,
// deviations' median 1, so with k = 3 the cut is about -1.45 and only -10 is flagged. When more
// than half the scores equal the median, the spread is 0 and any lower score is flagged.
std::vector<bool> farBelow(const std::vector<double>& scores, double k) {
  std::vector<bool> out(scores.size(), false);
  if (scores.empty()) return out;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  };
  const double med = median(scores);
  std::vector<double> dev;
  for (double s : scores) dev.push_back(std::fabs(s - med));
  const double spread = 1.4826 * median(dev);
  for (size_t i = 0; i < scores.size(); i++) out[i] = scores[i] < med - k * spread;
  return out;
}

}  // namespace align
