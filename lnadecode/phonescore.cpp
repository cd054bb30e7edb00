// phonescore: phone error rate and frame accuracy of a phone recogniser.
//
//   phonescore reference.txt recognised.txt
//       one phone string per line in both files; a line may begin with an
//       utterance name ending in ':'. When the recognised lines are named,
//       utterances are matched by name (a name missing from either file is
//       an error); otherwise line i against line i. Prints per utterance and
//       in total the reference phones, substitutions, deletions, insertions
//       and the phone error rate (S + D + I) / reference phones, from a
//       Levenshtein alignment. "sil" is left out of both unless -keepsil is
//       given. With -confusions N, the N most frequent substitutions follow.
//   phonescore -lna frames.lna -phi phones.phi a.lab b.lab ...
//       utterance k of the LNA file against label file k ("start end phone"
//       lines in frame indices): the frame accuracy of the most likely phone
//       of every frame, per utterance and in total. The LNA file must hold
//       exactly one utterance per label file.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lnadecode/phonefiles.h"
#include "lnadecode/score.h"
#include "slib/slib.h"

namespace {

struct Utterance {
  std::string name;
  int lineNo = 0;
  std::vector<std::string> phones;
};

// The phone strings of a file: every line, with its name when it has one.
// A phone holding ':' (such as "a:b:") is refused: names come first.
std::vector<Utterance> readPhoneStrings(const char* file, bool keepSilence, bool* named) {
  struct stat st;
  if (stat(file, &st) != 0) Sperror("cannot read %s", file);
  if (S_ISDIR(st.st_mode)) Spanic("%s is a folder, not a file of phone strings\n", file);
  FILE* in = Sfopen(file, "r");
  std::vector<Utterance> out;
  int lineNo = 0, withName = 0;
  while (char* text = Sreadln(in)) {
    std::string line = text;
    Sfree(text);
    lineNo++;
    Utterance u;
    u.lineNo = lineNo;
    const size_t begin = line.find_first_not_of(" \t");
    if (begin != std::string::npos) {
      const size_t end = line.find_first_of(" \t", begin);
      const std::string first = line.substr(begin, end == std::string::npos ? end : end - begin);
      if (first.size() > 1 && first.back() == ':') {
        u.name = first.substr(0, first.size() - 1);
        line = end == std::string::npos ? "" : line.substr(end);
        withName++;
      }
    }
    u.phones = splitPhones(line, !keepSilence);
    for (const std::string& p : u.phones)
      if (p.find(':') != std::string::npos)
        Spanic("%s:%d: \"%s\" is not a phone: a line is \"[name:] phone phone ...\"\n", file,
               lineNo, p.c_str());
    if (u.name.empty()) u.name = std::to_string(lineNo);
    out.push_back(u);
  }
  if (ferror(in)) Sperror("reading %s", file);
  Sfclose(in);
  if (withName > 0 && withName < lineNo) {
    for (const Utterance& u : out)
      if (u.name == std::to_string(u.lineNo))
        Spanic("%s:%d: a line without a name among named lines\n", file, u.lineNo);
  }
  *named = withName > 0;
  return out;
}

void printCounts(const std::string& name, const EditCounts& e) {
  if (e.reference == 0 && e.insertions > 0)
    printf(
        "%s: 0 phones, 0 sub, 0 del, %d ins, PER undefined (insertions without reference "
        "phones)\n",
        name.c_str(), e.insertions);
  else
    printf("%s: %d phones, %d sub, %d del, %d ins, PER %.1f%%\n", name.c_str(), e.reference,
           e.substitutions, e.deletions, e.insertions,
           e.reference ? 100.0 * e.errors() / e.reference : 0.0);
}

int scorePhones(const char* refName, const char* hypName, bool keepSilence, int confusions) {
  bool refNamed = false, hypNamed = false;
  std::vector<Utterance> ref = readPhoneStrings(refName, keepSilence, &refNamed);
  std::vector<Utterance> hyp = readPhoneStrings(hypName, keepSilence, &hypNamed);
  if (hypNamed) {
    // Matched by name: the recognised utterances in the reference's order.
    if (!refNamed) Spanic("%s names its utterances but %s does not\n", hypName, refName);
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < hyp.size(); i++)
      if (!byName.emplace(hyp[i].name, i).second)
        Spanic("%s:%d: utterance %s is named twice\n", hypName, hyp[i].lineNo, hyp[i].name.c_str());
    std::vector<Utterance> ordered;
    std::map<std::string, int> seen;
    for (const Utterance& r : ref) {
      if (!seen.emplace(r.name, r.lineNo).second)
        Spanic("%s:%d: utterance %s is named twice\n", refName, r.lineNo, r.name.c_str());
      auto at = byName.find(r.name);
      if (at == byName.end())
        Spanic("%s has no utterance %s (line %d of %s)\n", hypName, r.name.c_str(), r.lineNo,
               refName);
      ordered.push_back(hyp[at->second]);
    }
    for (const Utterance& h : hyp)
      if (!seen.count(h.name))
        Spanic("%s:%d: utterance %s is not in %s\n", hypName, h.lineNo, h.name.c_str(), refName);
    hyp = ordered;
  } else if (ref.size() != hyp.size()) {
    Spanic("%s has %zu lines but %s has %zu: one phone string per utterance in both\n", refName,
           ref.size(), hypName, hyp.size());
  }
  EditCounts total;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < ref.size(); i++) {
    const std::string what = std::string(refName) + ": utterance " + ref[i].name;
    EditCounts e =
        alignPhones(ref[i].phones, hyp[i].phones, confusions > 0 ? &pairs : nullptr, what.c_str());
    printCounts(ref[i].name, e);
    total.reference += e.reference;
    total.substitutions += e.substitutions;
    total.deletions += e.deletions;
    total.insertions += e.insertions;
  }
  if (confusions > 0) {
    std::map<std::pair<std::string, std::string>, int> count;
    for (const auto& p : pairs) count[p]++;
    std::vector<std::pair<int, std::pair<std::string, std::string>>> top;
    for (const auto& c : count) top.push_back({c.second, c.first});
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    printf("substitutions (reference -> recognised), most frequent first:\n");
    for (size_t k = 0; k < top.size() && k < static_cast<size_t>(confusions); k++)
      printf("  %s -> %s: %d\n", top[k].second.first.c_str(), top[k].second.second.c_str(),
             top[k].first);
  }
  printCounts("total", total);
  return 0;
}

int scoreFrames(const char* lnaName, const char* phiName, int nLabels, char** labelNames) {
  const std::vector<std::string> phones = readPhoneSet(phiName);
  const int n = static_cast<int>(phones.size());
  struct stat st;
  if (stat(lnaName, &st) != 0) Sperror("cannot read %s", lnaName);
  if (S_ISDIR(st.st_mode)) Spanic("%s is a folder, not a file of LNA frames\n", lnaName);
  FILE* lna = Sfopen(lnaName, "rb");
  SlnaReader* reader = SlnaOpenReader(lna, lnaName, n, 0, phiName);
  long correct = 0, frames = 0;
  for (int k = 0; k < nLabels; k++) {
    std::vector<int> labels = readFrameLabels(labelNames[k], phones);
    const unsigned char* codes = nullptr;
    const long utt = SlnaReadUtterance(reader, &codes, 1L << 24);
    if (utt == 0) Spanic("%s: ends early: no utterance %d for %s\n", lnaName, k + 1, labelNames[k]);
    if (utt != static_cast<long>(labels.size()))
      Spanic("%s: utterance %d has %ld frames but %s labels %zu\n", lnaName, k + 1, utt,
             labelNames[k], labels.size());
    long right = 0;
    for (long t = 0; t < utt; t++) {
      const unsigned char* frame = codes + t * n;
      int best = 0;
      for (int p = 1; p < n; p++)
        if (frame[p] < frame[best]) best = p;
      if (labels[t] == best) right++;
    }
    printf("%s: %ld frames, %ld correct, frame accuracy %.1f%%\n", labelNames[k], utt, right,
           100.0 * right / utt);
    correct += right;
    frames += utt;
  }
  const unsigned char* codes = nullptr;
  int last = 0;
  const int more = SlnaReadFrame(reader, &codes, &last);
  if (more < 0) SlnaFail(reader);
  if (more > 0) Spanic("%s holds more utterances than the %d label files\n", lnaName, nLabels);
  SlnaCloseReader(reader);
  Sfclose(lna);
  printf("total: %ld frames, %ld correct, frame accuracy %.1f%%\n", frames, correct,
         frames ? 100.0 * correct / frames : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lnaName = nullptr;
  const char* phiName = nullptr;
  int keepSilence = 0, first = 0, confusions = 0;
  // clang-format off
  SgetArgs(argc, argv, &first, nullptr, "-h", "-help", nullptr, "-info", nullptr,
           "-version", "1.0",
           "-lna", "%s", &lnaName, "LNA frames to score against label files",
           "-phi", "%s", &phiName, "phone set of the LNA frames (with -lna)",
           "-keepsil", nullptr, &keepSilence, "count sil in phone strings",
           "-confusions", "%d", &confusions, "list the N most frequent substitutions",
           nullptr, nullptr);
  // clang-format on
  if (confusions < 0 || confusions > 100000)
    Spanic("-confusions %d: expected 0 to 100000\n", confusions);
  int status = 0;
  if (lnaName) {
    if (!phiName) Spanic("-lna needs -phi, the phone set of the frames\n");
    if (first >= argc) Spanic("-lna needs one label file per utterance\n");
    status = scoreFrames(lnaName, phiName, argc - first, argv + first);
  } else {
    if (argc - first != 2) Spanic("expected two files: reference and recognised phone strings\n");
    status = scorePhones(argv[first], argv[first + 1], keepSilence != 0, confusions);
  }
  if (fflush(stdout) != 0 || ferror(stdout)) Sperror("write error on standard output");
  return status;
}
