#include "lnadecode/phoneloop.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::vector<PhoneSegment> decodePhones(const PhoneLoop& loop, const float* logPost, int frames,
                                       ViterbiScratch& scratch) {
  std::vector<PhoneSegment> path;
  if (frames <= 0) return path;
  const int n = loop.nPhones, d = std::max(1, loop.minFrames), states = n * d;
  const float never = -std::numeric_limits<float>::infinity();
  auto emit = [&](int t, int p) {
    return logPost[static_cast<size_t>(t) * n + p] - loop.priorScale * loop.logPrior[p];
  };

  // Too short for any phone's minimum: the one phone that fits best.
  if (frames < d) {
    int best = 0;
    double bestSum = -1e300;
    for (int p = 0; p < n; p++) {
      double sum = 0;
      for (int t = 0; t < frames; t++) sum += emit(t, p);
      if (sum > bestSum) bestSum = sum, best = p;
    }
    path.push_back({best, 0, frames});
    return path;
  }

  scratch.score.assign(states, never);
  scratch.next.resize(states);
  scratch.entryFrom.assign(frames, 0);
  scratch.stayed.assign(static_cast<size_t>(frames) * n, 0);
  float* score = scratch.score.data();
  float* next = scratch.next.data();
  for (int p = 0; p < n; p++) score[p * d] = emit(0, p);

  for (int t = 1; t < frames; t++) {
    int exitPhone = 0;
    for (int p = 1; p < n; p++)
      if (score[p * d + d - 1] > score[exitPhone * d + d - 1]) exitPhone = p;
    const float entry = score[exitPhone * d + d - 1] + loop.insertionPenalty;
    scratch.entryFrom[t] = static_cast<int16_t>(exitPhone);
    for (int p = 0; p < n; p++) {
      const float e = emit(t, p);
      const float* s = score + p * d;
      float* x = next + p * d;
      const float stay = s[d - 1];
      const float arrive = d > 1 ? s[d - 2] : entry;
      const bool repeat = stay >= arrive;
      x[d - 1] = (repeat ? stay : arrive) + e;
      scratch.stayed[static_cast<size_t>(t) * n + p] = repeat;
      for (int k = d - 2; k >= 1; k--) x[k] = s[k - 1] + e;
      if (d > 1) x[0] = entry + e;
    }
    std::swap(score, next);
  }

  int p = 0;
  for (int q = 1; q < n; q++)
    if (score[q * d + d - 1] > score[p * d + d - 1]) p = q;
  int k = d - 1;
  std::vector<PhoneSegment> reversed;
  int segmentEnd = frames;
  for (int t = frames - 1; t >= 1; t--) {
    bool entered = false;
    if (k == d - 1 && scratch.stayed[static_cast<size_t>(t) * n + p]) {
      // stayed in the last state
    } else if (k > 0) {
      k--;
    } else {
      entered = true;
    }
    if (entered) {
      reversed.push_back({p, t, segmentEnd - t});
      segmentEnd = t;
      p = scratch.entryFrom[t];
      k = d - 1;
    }
  }
  reversed.push_back({p, 0, segmentEnd});
  path.assign(reversed.rbegin(), reversed.rend());
  return path;
}

void lnaLogPosteriors(const unsigned char* codes, float* logPost, int n) {
  for (int i = 0; i < n; i++) logPost[i] = static_cast<float>(-(codes[i] + 0.5) / 24.0);
}

float lnaProbabilitySum(const unsigned char* codes, int n) {
  double sum = 0;
  for (int i = 0; i < n; i++) sum += std::exp(-(codes[i] + 0.5) / 24.0);
  return static_cast<float>(sum);
}

EditCounts alignPhones(const std::vector<std::string>& reference,
                       const std::vector<std::string>& recognised) {
  const size_t r = reference.size(), h = recognised.size();
  // cost[i][j]: least errors aligning reference[0..i) with recognised[0..j);
  // ties are broken towards more substitutions (fewer insertions+deletions).
  struct Cell {
    int cost, sub, del, ins;
  };
  std::vector<Cell> prev(h + 1), cur(h + 1);
  for (size_t j = 0; j <= h; j++) prev[j] = {static_cast<int>(j), 0, 0, static_cast<int>(j)};
  auto better = [](const Cell& a, const Cell& b) {
    return a.cost < b.cost || (a.cost == b.cost && a.sub > b.sub);
  };
  for (size_t i = 1; i <= r; i++) {
    cur[0] = {static_cast<int>(i), 0, static_cast<int>(i), 0};
    for (size_t j = 1; j <= h; j++) {
      const bool same = reference[i - 1] == recognised[j - 1];
      Cell diag = prev[j - 1];
      diag.cost += !same;
      diag.sub += !same;
      Cell del = prev[j];
      del.cost++, del.del++;
      Cell ins = cur[j - 1];
      ins.cost++, ins.ins++;
      Cell best = diag;
      if (better(del, best)) best = del;
      if (better(ins, best)) best = ins;
      cur[j] = best;
    }
    std::swap(prev, cur);
  }
  EditCounts e;
  e.reference = static_cast<int>(r);
  e.substitutions = prev[h].sub;
  e.deletions = prev[h].del;
  e.insertions = prev[h].ins;
  return e;
}

std::vector<std::string> splitPhones(const std::string& line, bool dropSilence) {
  std::vector<std::string> phones;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() &&
           (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
      i++;
    size_t j = i;
    while (j < line.size() &&
           !(line[j] == ' ' || line[j] == '\t' || line[j] == '\r' || line[j] == '\n'))
      j++;
    if (j > i) {
      std::string p = line.substr(i, j - i);
      if (!(dropSilence && p == "sil")) phones.push_back(p);
    }
    i = j;
  }
  return phones;
}
