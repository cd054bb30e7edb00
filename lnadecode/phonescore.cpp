// phonescore: phone error rate and frame accuracy of a phone recogniser.
//
//   phonescore reference.txt recognised.txt
//       one phone string per line in both files, line i against line i; a
//       line may begin with an utterance name ending in ':'. Prints per
//       utterance and in total the reference phones, substitutions,
//       deletions, insertions and the phone error rate
//       (S + D + I) / reference phones, from a Levenshtein alignment.
//       "sil" is left out of both unless -keepsil is given.
//   phonescore -lna frames.lna -phi phones.phi a.lab b.lab ...
//       utterance k of the LNA file against label file k ("start end phone"
//       lines in frame indices): the frame accuracy of the most likely phone
//       of every frame, per utterance and in total.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "slib/slib.h"

namespace {

std::vector<std::string> readLines(const char* name) {
  std::ifstream in(name);
  if (!in) Sperror("cannot read %s", name);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Splits an optional "name:" from the front of a line.
std::string utteranceName(std::string& line, size_t index) {
  std::istringstream fields(line);
  std::string first;
  fields >> first;
  if (!first.empty() && first.back() == ':') {
    line = line.substr(line.find(':') + 1);
    return first.substr(0, first.size() - 1);
  }
  return std::to_string(index + 1);
}

void printCounts(const std::string& name, const EditCounts& e) {
  printf("%s: %d phones, %d sub, %d del, %d ins, PER %.1f%%\n", name.c_str(), e.reference,
         e.substitutions, e.deletions, e.insertions,
         e.reference ? 100.0 * e.errors() / e.reference : 0.0);
}

int scorePhones(const char* refName, const char* hypName, bool keepSilence) {
  std::vector<std::string> ref = readLines(refName), hyp = readLines(hypName);
  if (ref.size() != hyp.size())
    Spanic("%s has %zu lines but %s has %zu: one phone string per utterance in both\n", refName,
           ref.size(), hypName, hyp.size());
  EditCounts total;
  for (size_t i = 0; i < ref.size(); i++) {
    const std::string name = utteranceName(ref[i], i);
    utteranceName(hyp[i], i);
    EditCounts e =
        alignPhones(splitPhones(ref[i], !keepSilence), splitPhones(hyp[i], !keepSilence));
    printCounts(name, e);
    total.reference += e.reference;
    total.substitutions += e.substitutions;
    total.deletions += e.deletions;
    total.insertions += e.insertions;
  }
  printCounts("total", total);
  return 0;
}

int scoreFrames(const char* lnaName, const char* phiName, int nLabels, char** labelNames) {
  const std::vector<std::string> phones = readPhoneSet(phiName);
  const int n = static_cast<int>(phones.size());
  FILE* lna = Sfopen(lnaName, "rb");
  std::vector<unsigned char> frame(n + 1);
  long correct = 0, frames = 0;
  for (int k = 0; k < nLabels; k++) {
    std::vector<int> labels = readFrameLabels(labelNames[k], phones);
    long utt = 0, right = 0;
    for (;;) {
      const size_t got = fread(frame.data(), 1, frame.size(), lna);
      if (got != frame.size())
        Spanic("%s: ends %s in utterance %d (%s)\n", lnaName, got ? "inside a frame" : "early",
               k + 1, labelNames[k]);
      int best = 0;
      for (int p = 1; p < n; p++)
        if (frame[1 + p] < frame[1 + best]) best = p;
      if (utt < static_cast<long>(labels.size()) && labels[utt] == best) right++;
      utt++;
      if (frame[0] & 0x80) break;
    }
    if (utt != static_cast<long>(labels.size()))
      Spanic("%s: utterance %d has %ld frames but %s labels %zu\n", lnaName, k + 1, utt,
             labelNames[k], labels.size());
    printf("%s: %ld frames, %ld correct, frame accuracy %.1f%%\n", labelNames[k], utt, right,
           100.0 * right / utt);
    correct += right;
    frames += utt;
  }
  Sfclose(lna);
  printf("total: %ld frames, %ld correct, frame accuracy %.1f%%\n", frames, correct,
         frames ? 100.0 * correct / frames : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lnaName = nullptr;
  const char* phiName = nullptr;
  int keepSilence = 0, first = 0;
  SgetArgs(argc, argv, &first, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version", "1.0",
           "-lna", "%s", &lnaName, "LNA frames to score against label files", "-phi", "%s",
           &phiName, "phone set of the LNA frames (with -lna)", "-keepsil", nullptr, &keepSilence,
           "count sil in phone strings", nullptr, nullptr);
  if (lnaName) {
    if (!phiName) Spanic("-lna needs -phi, the phone set of the frames\n");
    if (first >= argc) Spanic("-lna needs one label file per utterance\n");
    return scoreFrames(lnaName, phiName, argc - first, argv + first);
  }
  if (argc - first != 2) Spanic("expected two files: reference and recognised phone strings\n");
  return scorePhones(argv[first], argv[first + 1], keepSilence != 0);
}
