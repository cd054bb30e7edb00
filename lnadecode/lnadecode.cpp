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
#include <cstdio>
#include <string>
#include <vector>

#include "lnadecode/lnainput.h"
#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "slib/slib.h"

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

  const std::vector<std::string> phones = readPhoneSet(phiName);
  PhoneLoop loop;
  loop.nPhones = static_cast<int>(phones.size());
  loop.minFrames = minFrames;
  loop.insertionPenalty = penalty;
  loop.priorScale = priorScale;
  loop.logPrior = readLogPriors(priorsName, phones);
  if (loop.nPhones > 32767) Spanic("%s: too many phones\n", phiName);

  const std::string source = lnaName && std::string(lnaName) != "-" ? lnaName : "standard input";
  ViterbiScratch scratch;
  // Each utterance is decoded and written as soon as its last frame is in.
  auto writeUtterance = [&](const float* logPost, int frames) {
    std::vector<PhoneSegment> path = decodePhones(loop, logPost, frames, scratch);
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
  };
  readLnaUtterances(lna, source, phiName, loop.nPhones, noCheck, writeUtterance);
  return 0;
}
