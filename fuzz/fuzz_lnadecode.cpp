// lnadecode's inputs: the phone set, the priors and the LNA frames, and the
// phone-loop search over every utterance read. First byte: bit 0 -nocheck,
// bits 1 to 3 the minimum duration (1 to 8 frames), bit 4 the frames as a
// stream of unknown size; then the phone set and the priors, each ended by
// a NUL byte; the rest is the LNA stream.
#include <cstring>

#include "fuzz/fuzz.h"
#include "lnadecode/lnainput.h"
#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"

namespace {

// The section of [*at, end) up to the next NUL (or the end); *at moves past it.
std::string section(const uint8_t** at, const uint8_t* end) {
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(*at, 0, end - *at));
  const uint8_t* stop = nul ? nul : end;
  std::string s(reinterpret_cast<const char*>(*at), stop - *at);
  *at = nul ? nul + 1 : end;
  return s;
}

void decodeAll(const PhoneLoop& loop, FILE* lna, bool noCheck) {
  ViterbiScratch scratch;
  readLnaUtterances(
      lna, "fuzz input", "fuzz phone set", loop.nPhones, noCheck,
      [&](const float* logPost, int frames) {
        // The phones found cover the utterance's frames in order.
        int next = 0;
        for (const PhoneSegment& s : decodePhones(loop, logPost, frames, scratch)) {
          if (s.start != next || s.frames < 1 || s.phone < 0 || s.phone >= loop.nPhones) abort();
          next += s.frames;
        }
        if (next != frames) abort();
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool noCheck = data[0] & 1;
  const int minFrames = 1 + ((data[0] >> 1) & 7);
  const bool pipeLike = data[0] & 16;
  const uint8_t* at = data + 1;
  const uint8_t* end = data + size;
  const std::string phoneSet = section(&at, end);
  const std::string priors = section(&at, end);
  fuzz::guarded([&] {
    fuzz::MemFile phi(reinterpret_cast<const uint8_t*>(phoneSet.data()), phoneSet.size());
    fuzz::MemFile pri(reinterpret_cast<const uint8_t*>(priors.data()), priors.size());
    const std::vector<std::string> phones = readPhoneSet(phi.name());
    PhoneLoop loop;
    loop.nPhones = static_cast<int>(phones.size());
    loop.minFrames = minFrames;
    loop.insertionPenalty = -3.0f;
    loop.priorScale = 0.3f;
    loop.logPrior = readLogPriors(pri.name(), phones);
    if (loop.nPhones > 32767) return;  // refused by the program before any frame
    if (pipeLike) {
      fuzz::MemStream lna(at, end - at);
      decodeAll(loop, lna.stream(), noCheck);
    } else {
      fuzz::MemFile lna(at, end - at);
      decodeAll(loop, lna.stream(), noCheck);
    }
  });
  return 0;
}
