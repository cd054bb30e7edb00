#include "lnadecode/lnainput.h"

#include <cmath>

#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "slib/slib.h"

std::vector<float> readLogPriors(const char* name, const std::vector<std::string>& phones) {
  std::vector<float> logPrior;
  forEachDataLine(
      name, "priors", [&](std::istringstream& fields, const std::string& line, int lineNo) {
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
      });
  if (logPrior.size() != phones.size())
    Spanic("%s: %zu priors for a phone set of %zu phones\n", name, logPrior.size(), phones.size());
  return logPrior;
}

void readLnaUtterances(FILE* lna, const std::string& source, const char* phiName, int nPhones,
                       bool noCheck,
                       const std::function<void(const float* logPost, int frames)>& onUtterance) {
  const int n = nPhones, frameBytes = n + 1;
  std::vector<unsigned char> frame(frameBytes);
  std::vector<float> logPost;
  long frameNo = 0;
  auto finish = [&]() {
    const int frames = static_cast<int>(logPost.size() / n);
    if (frames == 0) return;
    onUtterance(logPost.data(), frames);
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
}
