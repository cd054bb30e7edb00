// lnadecode's inputs: the phone set, the priors and the LNA frames, and the
// phone-loop search over every utterance read. First byte: bit 0 -nocheck,
// bits 1 to 3 the minimum duration (1 to 8 frames), bit 4 the frames as a
// stream of unknown size, bit 5 a phone bigram whose probabilities come from
// the phone set's bytes, bit 6 a tiny limit of unsettled frames; then the
// phone set and the priors, each ended by a NUL byte; the rest is the LNA
// stream. The settings are lnadecode's defaults otherwise.
#include <cmath>
#include <cstring>

#include "fuzz/fuzz.h"
#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "slib/lna/lna.h"

namespace {

// The section of [*at, end) up to the next NUL (or the end); *at moves past it.
std::string section(const uint8_t** at, const uint8_t* end) {
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(*at, 0, end - *at));
  const uint8_t* stop = nul ? nul : end;
  std::string s(reinterpret_cast<const char*>(*at), stop - *at);
  *at = nul ? nul + 1 : end;
  return s;
}

// A bigram over the phones and the sentence ends, each probability made
// from one byte of `seed` (cycled).
SarpaModel* bigramOf(const std::vector<std::string>& phones, const std::string& seed) {
  const int n = static_cast<int>(phones.size()), v = n + 2;
  std::vector<const char*> vocab;
  for (const std::string& p : phones) vocab.push_back(p.c_str());
  vocab.push_back("<s>");
  vocab.push_back("</s>");
  std::vector<int> uni(v), bi;
  std::vector<float> uniLp(v), uniBo(v), biLp;
  size_t k = 0;
  auto next = [&]() {
    return -static_cast<float>(static_cast<uint8_t>(seed[k++ % seed.size()])) / 64;
  };
  for (int i = 0; i < v; i++) uni[i] = i, uniLp[i] = next(), uniBo[i] = next();
  for (int a = 0; a < v; a++)
    for (int b = 0; b < v; b++)
      if ((a + b) % 3 != 0) bi.push_back(a), bi.push_back(b), biLp.push_back(next());
  const int count[2] = {v, static_cast<int>(biLp.size())};
  const int* words[2] = {uni.data(), bi.data()};
  const float* lp[2] = {uniLp.data(), biLp.data()};
  const float* bo[2] = {uniBo.data(), nullptr};
  return SmakeArpa(2, count, words, lp, bo, vocab.data());
}

void decodeAll(const PhoneLoop& loop, FILE* lna, bool noCheck) {
  SlnaReader* reader = SlnaOpenReader(lna, "fuzz input", loop.nPhones, !noCheck, "fuzz phones");
  PhoneSearch search(loop);
  std::vector<PhoneSegment> path;
  std::vector<float> logPost(loop.nPhones);
  long covered = 0;
  // The phones found cover the utterances' frames in order.
  auto check = [&]() {
    for (const PhoneSegment& s : path) {
      if (s.start != covered || s.frames < 1 || s.phone < 0 || s.phone >= loop.nPhones) abort();
      covered += s.frames;
    }
    path.clear();
  };
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    if (SlnaReadFrame(reader, &codes, &last) <= 0) break;
    for (int p = 0; p < loop.nPhones; p++) logPost[p] = SlnaCodeToLog(codes[p]);
    const long before = search.frames();
    if (!search.step(logPost.data(), path)) {
      search.finish(path);
      check();
      if (covered != before) abort();
      covered = 0;
      search.step(logPost.data(), path);
    }
    check();
    if (last) {
      const long frames = search.frames();
      search.finish(path);
      check();
      if (covered != frames) abort();
      covered = 0;
    }
  }
  const long frames = search.frames();
  search.finish(path);
  check();
  if (covered != frames) abort();
  SlnaCloseReader(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool noCheck = data[0] & 1;
  const int minFrames = 1 + ((data[0] >> 1) & 7);
  const bool pipeLike = data[0] & 16;
  const bool bigram = data[0] & 32;
  const bool tinyPending = data[0] & 64;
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
    loop.settings.minFrames = minFrames;
    loop.logPrior = readLogPriors(pri.name(), phones);
    if (loop.nPhones > 32767) return;  // refused by the program before any frame
    if (tinyPending) loop.maxPending = 16;
    if (bigram && loop.nPhones <= 200) {
      SarpaModel* lm = bigramOf(phones, phoneSet);
      setPhoneBigram(loop, lm, phones, "fuzz model");
      SfreeArpa(lm);
    }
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
