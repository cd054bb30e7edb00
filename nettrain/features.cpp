#include "nettrain/features.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "featnorm/norm.h"
#include "featplp/plp.h"
#include "slib/slib.h"

namespace {

// The samples of a headerless file of 16-bit samples, high byte first (a
// last odd byte is no sample, as for featplp's reader).
std::vector<int16_t> readSamples(const std::string& name) {
  FILE* input = fopen(name.c_str(), "rb");
  if (!input) Sperror("cannot read %s", name.c_str());
  struct stat info;
  if (fstat(fileno(input), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    Sperror("cannot read %s", name.c_str());
  }
  std::vector<unsigned char> bytes;
  unsigned char block[1 << 16];
  size_t got;
  while ((got = fread(block, 1, sizeof block, input)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  if (ferror(input)) Sperror("cannot read %s", name.c_str());
  fclose(input);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
  if (!SbyteOrderHL() && !samples.empty())
    Sswab(samples.data(), samples.data(), static_cast<int>(2 * samples.size()));
  return samples;
}

// The front end of featplp and featnorm with their defaults, on one
// recording: PLP frames, one utterance, normalised with its own statistics
// and written as featnorm's byte-coded frames.
std::vector<unsigned char> coded(PlpAnalysis* plp, const NormConfig& norm,
                                 const std::string& name) {
  const PlpConfig& cfg = plp->cfg;
  const std::vector<int16_t> samples = readSamples(name);
  const long n = static_cast<long>(samples.size());
  const long count = plpFrameCount(cfg, n);
  std::vector<unsigned char> out;
  if (count == 0) return out;
  std::vector<float> frames(static_cast<size_t>(count) * cfg.nplp);
  plpSamples(plp, samples.data(), n, cfg.hiPassFreq, frames.data());
  std::vector<unsigned char> flags(count, 0), codes(frames.size()), outFlags(count);
  flags[count - 1] = SBYTE_END_OF_UTTERANCE;
  normaliseInMemory(frames.data(), flags.data(), count, cfg.nplp, norm.decay, norm.nobuffer != 0,
                    nullptr, codes.data(), outFlags.data());
  const size_t frameBytes = static_cast<size_t>(codedFrameBytes(cfg.nplp, 0));
  out.assign(static_cast<size_t>(count) * frameBytes, 0);
  for (long f = 0; f < count; f++) {
    out[f * frameBytes] = outFlags[f];
    std::memcpy(&out[f * frameBytes + 1], &codes[static_cast<size_t>(f) * cfg.nplp], cfg.nplp);
  }
  return out;
}

// The network reads what the front end writes: its inputs are the
// front end's channels.
void checkInputs(int nInput, const PlpConfig& cfg) {
  if (nInput != cfg.nplp)
    Spanic("the network has %d inputs but the features have %d channels\n", nInput, cfg.nplp);
}

}  // namespace

std::vector<unsigned char> codedFeatures(const std::string& rawName, int nInput) {
  const PlpConfig cfg;
  checkInputs(nInput, cfg);
  PlpAnalysis plp;
  plpInit(&plp, cfg);
  std::vector<unsigned char> out = coded(&plp, NormConfig(), rawName);
  plpFree(&plp);
  return out;
}

std::vector<std::vector<unsigned char>> codedFeaturesOfAll(const std::vector<std::string>& rawNames,
                                                           int nInput, int jobs) {
  const PlpConfig cfg;
  checkInputs(nInput, cfg);
  std::vector<std::vector<unsigned char>> out(rawNames.size());
  // Each thread has its analysis (its transform plan, tables and scratch).
  auto work = [&](size_t first) {
    PlpAnalysis plp;
    plpInit(&plp, cfg);
    for (size_t i = first; i < rawNames.size(); i += static_cast<size_t>(jobs))
      out[i] = coded(&plp, NormConfig(), rawNames[i]);
    plpFree(&plp);
  };
  std::vector<std::thread> threads;
  for (int k = 1; k < jobs; k++) threads.emplace_back(work, static_cast<size_t>(k));
  work(0);
  for (std::thread& t : threads) t.join();
  return out;
}

SnetRun frontEndSettings(int nInput) {
  const PlpConfig cfg;
  checkInputs(nInput, cfg);
  SnetRun run{};
  run.samFreq = cfg.samFreq;
  run.frame = cfg.frame;
  run.window = cfg.window;
  run.nplp = cfg.nplp;
  run.maxFreq = cfg.maxFreq;
  run.freqWarp = cfg.freqWarp;
  run.hiPassFreq = cfg.hiPassFreq;
  run.decay = NormConfig().decay;
  return run;
}
