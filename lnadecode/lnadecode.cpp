// lnadecode: recognises phone strings in a stream of LNA frames.
//
//   ... | netrun models/en40/net.wts - - | lnadecode models/en40/phones.phi models/en40/priors.txt
//
// Reads LNA frames (a flag byte, one code per phone of the phone set) from a
// file or standard input, utterance by utterance (bit 7 of the flag ends an
// utterance), and writes one line per utterance with the recognised phones,
// as soon as the utterance's last frame has arrived. With -ctm it writes one
// line "start duration phone" per phone instead (seconds from the start of
// the utterance) and an empty line after each utterance.
//
// The search is a Viterbi pass over a loop of phones (phoneloop.h): the
// network's posteriors divided by the phone priors, a minimum duration per
// phone and a phone insertion penalty. The defaults were set on the
// validation utterances of the training corpus (models/en40/README.md).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lnadecode/phoneloop.h"
#include "slib/slib.h"

namespace {

std::vector<std::string> phoneNames(const char* phiFile) {
  FILE* probe = fopen(phiFile, "r");
  if (!probe) Sperror("cannot read phone set %s", phiFile);
  fclose(probe);
  int n = 0;
  PhiRecord* table = SreadPhi(phiFile, &n);
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(table[i].name);
  Sfree(table);
  if (names.empty()) Spanic("%s: the phone set is empty\n", phiFile);
  return names;
}

// "phone prior" lines in the phone set's order; '#' lines are comments.
std::vector<float> readLogPriors(const char* name, const std::vector<std::string>& phones) {
  std::ifstream in(name);
  if (!in) Sperror("cannot read priors %s", name);
  std::vector<float> logPrior;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    lineNo++;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string phone;
    double prior = 0;
    if (!(fields >> phone >> prior) || !(prior > 0.0 && prior <= 1.0))
      Spanic("%s:%d: expected \"phone prior\" with 0 < prior <= 1, got: %s\n", name, lineNo,
             line.c_str());
    const size_t i = logPrior.size();
    if (i >= phones.size() || phone != phones[i])
      Spanic("%s:%d: phone \"%s\" where the phone set has %s\n", name, lineNo, phone.c_str(),
             i < phones.size() ? ("\"" + phones[i] + "\"").c_str() : "no more phones");
    logPrior.push_back(static_cast<float>(std::log(prior)));
  }
  if (logPrior.size() != phones.size())
    Spanic("%s: %zu priors for a phone set of %zu phones\n", name, logPrior.size(), phones.size());
  return logPrior;
}

}  // namespace

int main(int argc, char** argv) {
  const char* phiName = nullptr;
  const char* priorsName = nullptr;
  const char* lnaName = nullptr;
  FILE* lna = stdin;
  int minFrames = 3, ctm = 0, noCheck = 0;
  float penalty = -3.0f, priorScale = 0.3f, frameShift = 0.016f;
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.0", "-mindur", "%d", &minFrames, "frames each phone lasts at least", "-penalty", "%f",
           &penalty, "phone insertion penalty (natural log, <= 0)", "-priorscale", "%f",
           &priorScale, "exponent of the priors dividing the posteriors", "-frameshift", "%f",
           &frameShift, "seconds between frames (for -ctm)", "-ctm", nullptr, &ctm,
           "write start, duration and phone per line", "-nocheck", nullptr, &noCheck,
           "accept frames whose probabilities do not sum to 1", nullptr, "phone-set", nullptr,
           nullptr, &phiName, "phone set (PHI format) of the network's outputs", "priors", nullptr,
           nullptr, &priorsName, "phone priors, \"phone prior\" lines", "lna-file", "rb", &lna,
           &lnaName, "LNA frames (default: standard input)", nullptr);
  if (minFrames < 1 || minFrames > 100) Spanic("-mindur %d: expected 1 to 100\n", minFrames);
  if (!(penalty <= 0.0f) || !(priorScale >= 0.0f) || !(frameShift > 0.0f))
    Spanic("expected -penalty <= 0, -priorscale >= 0, -frameshift > 0\n");

  const std::vector<std::string> phones = phoneNames(phiName);
  PhoneLoop loop;
  loop.nPhones = static_cast<int>(phones.size());
  loop.minFrames = minFrames;
  loop.insertionPenalty = penalty;
  loop.priorScale = priorScale;
  loop.logPrior = readLogPriors(priorsName, phones);
  if (loop.nPhones > 32767) Spanic("%s: too many phones\n", phiName);

  const int n = loop.nPhones, frameBytes = n + 1;
  const std::string source = lnaName && std::string(lnaName) != "-" ? lnaName : "standard input";
  std::vector<unsigned char> frame(frameBytes);
  std::vector<float> logPost;
  ViterbiScratch scratch;
  long frameNo = 0;
  auto finish = [&]() {
    const int frames = static_cast<int>(logPost.size() / n);
    if (frames == 0) return;
    std::vector<PhoneSegment> path = decodePhones(loop, logPost.data(), frames, scratch);
    if (ctm) {
      for (const PhoneSegment& s : path)
        printf("%.3f %.3f %s\n", s.start * frameShift, s.frames * frameShift,
               phones[s.phone].c_str());
      printf("\n");
    } else {
      for (size_t i = 0; i < path.size(); i++)
        printf("%s%s", i ? " " : "", phones[path[i].phone].c_str());
      printf("\n");
    }
    if (fflush(stdout) != 0) Sperror("writing the phone strings");
    logPost.clear();
  };
  for (;;) {
    const size_t got = fread(frame.data(), 1, frameBytes, lna);
    if (got == 0) break;
    if (got < static_cast<size_t>(frameBytes)) {
      finish();
      Spanic("%s: input ends inside frame %ld (%zu of %d bytes for %d phones)\n", source.c_str(),
             frameNo, got, frameBytes, n);
    }
    if (!noCheck) {
      const float sum = lnaProbabilitySum(&frame[1], n);
      if (sum < 0.5f || sum > 1.5f) {
        finish();
        Spanic(
            "%s: frame %ld: its probabilities sum to %.2f, not 1: are the frames for a phone "
            "set of %d phones (%s)?\n",
            source.c_str(), frameNo, sum, n, phiName);
      }
    }
    logPost.resize(logPost.size() + n);
    lnaLogPosteriors(&frame[1], &logPost[logPost.size() - n], n);
    frameNo++;
    if (frame[0] & 0x80) finish();
  }
  if (ferror(lna)) Sperror("reading %s", source.c_str());
  finish();  // frames after the last end-of-utterance mark
  return 0;
}
