// featplp's analysis on an array of samples: the samples are read by
// featplp's loop (plpRunStream) from a memory stream over the array itself,
// and its records are taken back from a memory stream.
#include "featplp/plp.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

py::array_t<float> plp(const py::array& samplesArg, int frame, int window, float samFreq,
                       float hiPassFreq, float maxFreq, float freqWarp, int nplp) {
  if (!samplesArg.dtype().is(py::dtype::of<int16_t>()) && samplesArg.size() != 0)
    throw py::type_error("plp: expected int16 samples, got " +
                         std::string(py::str(samplesArg.dtype())));
  if (samplesArg.ndim() != 1) throw py::value_error("plp: expected a one-dimensional array");
  // A view of the caller's array when it is contiguous int16 already.
  auto samples =
      py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(samplesArg);
  PlpConfig cfg;
  cfg.frame = frame;
  cfg.window = window;
  cfg.samFreq = samFreq;
  cfg.maxFreq = maxFreq;
  cfg.freqWarp = freqWarp;
  cfg.nplp = nplp;
  std::vector<unsigned char> records;
  runLibrary([&] {
    plpCheckConfig(cfg, hiPassFreq);
    PlpAnalysis analysis;
    plpInit(&analysis, cfg);
    plpCheckWarp(&analysis);
    // The samples in the host's byte order, read where they are.
    ReadStream in(samples.data(), 2 * static_cast<size_t>(samples.size()));
    WriteStream out;
    plpRunStream(&analysis, in.get(), SbyteOrderHL() ? SFTYPE_RAW_HL : SFTYPE_RAW_LH, hiPassFreq,
                 out.get(), "samples");
    records.assign(out.data(), out.data() + out.size());
    plpFree(&analysis);
  });
  const size_t recordBytes = 4 + 4 * static_cast<size_t>(nplp);
  const size_t frames = records.size() / recordBytes;
  auto result = newArray<float>(frames, nplp);
  float* v = result.mutable_data();
  for (size_t f = 0; f < frames; f++) {
    unsigned char* r = &records[f * recordBytes + 4];
    // The records are high byte first.
    for (int i = 0; i < nplp; i++) {
      uint32_t w = static_cast<uint32_t>(r[4 * i]) << 24 |
                   static_cast<uint32_t>(r[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(r[4 * i + 2]) << 8 | r[4 * i + 3];
      memcpy(&v[f * nplp + i], &w, 4);
    }
  }
  return result;
}

}  // namespace

void addPlp(py::module_& m) {
  using namespace pybind11::literals;
  PlpConfig d;
  m.def("plp", &plp, "samples"_a, py::kw_only(), "frame"_a = d.frame, "window"_a = d.window,
        "samFreq"_a = d.samFreq, "hiPassFreq"_a = 4.0f, "maxFreq"_a = d.maxFreq,
        "freqWarp"_a = d.freqWarp, "nplp"_a = d.nplp,
        "featplp on one utterance of int16 samples: its PLP frames as a float32 array\n"
        "(frames x nplp: log energy, then the cepstrum), with featplp's options and\n"
        "defaults (frame and window in samples, frequencies in Hz).");
}

}  // namespace tarnopy
