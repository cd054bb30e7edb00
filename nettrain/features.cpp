#include "nettrain/features.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "featnorm/norm.h"
#include "featplp/plp.h"
#include "slib/slib.h"

namespace {

// featplp's high-pass corner and featnorm's decay with their defaults.
const float kHiPassFreq = 4.0f;
const float kNormDecay = 0.001f;

// The whole of a memory stream's contents, kept by the caller.
struct MemoryOut {
  char* data = nullptr;
  size_t size = 0;
  FILE* stream;
  MemoryOut() {
    stream = open_memstream(&data, &size);
    if (!stream) Sperror("open_memstream");
  }
  ~MemoryOut() { free(data); }
  void close() {
    if (fclose(stream) != 0) Sperror("writing features to memory");
    stream = nullptr;
  }
};

std::vector<unsigned char> coded(PlpAnalysis* plp, const std::string& name, int nInput) {
  FILE* input = fopen(name.c_str(), "rb");
  if (!input) Sperror("cannot read %s", name.c_str());
  struct stat info;
  if (fstat(fileno(input), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    Sperror("cannot read %s", name.c_str());
  }
  MemoryOut plpOut;
  plpRunStream(plp, input, SFTYPE_RAW_HL, kHiPassFreq, plpOut.stream, name.c_str());
  fclose(input);
  plpOut.close();

  std::vector<unsigned char> out;
  if (plpOut.size == 0) return out;
  FILE* plpIn = fmemopen(plpOut.data, plpOut.size, "rb");
  if (!plpIn) Sperror("fmemopen");
  MemoryOut codedOut;
  FrameFormat format;
  format.ninp = nInput;
  format.swap = !SbyteOrderHL();  // the PLP records are high byte first
  FrameReader* reader = newFrameReader(format, plpIn, name.c_str());
  FrameWriter* writer = newFrameWriter(format, codedOut.stream);
  normaliseStream(reader, writer, kNormDecay, false);
  freeFrameReader(reader);
  freeFrameWriter(writer);
  fclose(plpIn);
  codedOut.close();
  out.assign(codedOut.data, codedOut.data + codedOut.size);
  return out;
}

PlpConfig plpConfig(int nInput) {
  PlpConfig cfg;
  cfg.nplp = nInput;
  return cfg;
}

}  // namespace

std::vector<unsigned char> codedFeatures(const std::string& rawName, int nInput) {
  const PlpConfig cfg = plpConfig(nInput);
  PlpAnalysis plp;
  plpInit(&plp, cfg);
  std::vector<unsigned char> out = coded(&plp, rawName, nInput);
  plpFree(&plp);
  return out;
}

std::vector<std::vector<unsigned char>> codedFeaturesOfAll(const std::vector<std::string>& rawNames,
                                                           int nInput, int jobs) {
  std::vector<std::vector<unsigned char>> out(rawNames.size());
  const PlpConfig cfg = plpConfig(nInput);
  auto work = [&](size_t first) {
    PlpAnalysis plp;
    plpInit(&plp, cfg);
    for (size_t i = first; i < rawNames.size(); i += static_cast<size_t>(jobs))
      out[i] = coded(&plp, rawNames[i], nInput);
    plpFree(&plp);
  };
  // The transforms make their tables (bit reversals, twiddles) on first use
  // and share them: one frame analysed here, before any thread starts, makes
  // every table of this window, so the threads only read them.
  if (jobs > 1) {
    PlpAnalysis first;
    plpInit(&first, cfg);
    float* silence = Sfloat1d(cfg.window);
    float* values = Sfloat1d(cfg.nplp);
    for (int i = 0; i < cfg.window; i++) silence[i] = 0.0f;
    plpFrame(&first, silence, values);
    Sfree(silence);
    Sfree(values);
    plpFree(&first);
  }
  std::vector<std::thread> threads;
  for (int k = 1; k < jobs; k++) threads.emplace_back(work, static_cast<size_t>(k));
  work(0);
  for (std::thread& t : threads) t.join();
  return out;
}

SnetRun frontEndSettings(int nInput) {
  const PlpConfig cfg = plpConfig(nInput);
  SnetRun run{};
  run.samFreq = cfg.samFreq;
  run.frame = cfg.frame;
  run.window = cfg.window;
  run.nplp = cfg.nplp;
  run.maxFreq = cfg.maxFreq;
  run.freqWarp = cfg.freqWarp;
  run.hiPassFreq = kHiPassFreq;
  run.decay = kNormDecay;
  return run;
}
