// featplp's analysis on an array of samples: plpSamples, the analysis of
// samples in memory, gives the frames featplp writes for a file of them.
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
  std::vector<float> frames;
  runLibrary([&] {
    plpCheckConfig(cfg, hiPassFreq);
    PlpAnalysis analysis;
    plpInit(&analysis, cfg);
    plpCheckWarp(&analysis);
    frames.resize(static_cast<size_t>(plpFrameCount(cfg, samples.size())) * nplp);
    plpSamples(&analysis, samples.data(), samples.size(), hiPassFreq, frames.data());
    plpFree(&analysis);
  });
  auto result = newArray<float>(frames.size() / nplp, nplp);
  if (!frames.empty()) memcpy(result.mutable_data(), frames.data(), sizeof(float) * frames.size());
  return result;
}

}  // namespace

void addPlp(py::module_& m) {
  using namespace pybind11::literals;
  PlpConfig d;
  m.def("plp", &plp, "samples"_a, py::kw_only(), "frame"_a = d.frame, "window"_a = d.window,
        "samFreq"_a = d.samFreq, "hiPassFreq"_a = d.hiPassFreq, "maxFreq"_a = d.maxFreq,
        "freqWarp"_a = d.freqWarp, "nplp"_a = d.nplp,
        "featplp on one utterance of int16 samples: its PLP frames as a float32 array\n"
        "(frames x nplp: log energy, then the cepstrum), with featplp's options and\n"
        "defaults (frame and window in samples, frequencies in Hz).");
}

}  // namespace tarnopy
