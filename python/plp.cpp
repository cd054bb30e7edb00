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

// The samples and their rate: an array, or the (samples, rate) pair that
// read_audio returns; samFreq (None: the pair's rate, else 16000 Hz) must
// agree with the pair's rate. int16 samples are taken in either byte order
// (a change of byte order is no cast that could change a value); any other
// type is refused.
py::array_t<int16_t, py::array::c_style | py::array::forcecast> samplesAndRate(
    const py::object& arg, const py::object& samFreqArg, float defaultRate, float* samFreq) {
  py::object array = arg;
  bool paired = false;
  double pairRate = 0;
  if (py::isinstance<py::tuple>(arg)) {
    py::tuple pair = arg;
    if (pair.size() != 2)
      throw py::type_error("plp: expected samples, or the (samples, rate) pair of read_audio");
    array = pair[0];
    pairRate = pair[1].cast<double>();
    paired = true;
    if (!(pairRate > 0)) throw py::value_error("plp: the rate of the pair must be positive");
  }
  py::array samplesArg = py::array::ensure(array);
  if (!samplesArg) throw py::type_error("plp: expected an array of int16 samples");
  const py::dtype dt = samplesArg.dtype();
  if (!(dt.kind() == 'i' && dt.itemsize() == 2) && samplesArg.size() != 0)
    throw py::type_error("plp: expected int16 samples, got " +
                         std::string(py::str(static_cast<const py::handle&>(dt))));
  if (samplesArg.ndim() != 1) throw py::value_error("plp: expected a one-dimensional array");
  if (paired) {
    if (!samFreqArg.is_none() && samFreqArg.cast<double>() != pairRate) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "plp: the samples are at %g Hz but samFreq=%g was given; read them at "
                    "that rate with read_audio(path, samFreq=%g)",
                    pairRate, samFreqArg.cast<double>(), samFreqArg.cast<double>());
      throw py::value_error(text);
    }
    *samFreq = static_cast<float>(pairRate);
  } else {
    *samFreq = samFreqArg.is_none() ? defaultRate : samFreqArg.cast<float>();
  }
  // A view of the caller's array when it is contiguous int16 in the host's
  // order already; else a copy in that order.
  return py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(samplesArg);
}

py::array_t<float> plp(const py::object& samplesArg, int frame, int window,
                       const py::object& samFreqArg, float hiPassFreq, float maxFreq,
                       float freqWarp, int nplp) {
  float samFreq;
  auto samples = samplesAndRate(samplesArg, samFreqArg, PlpConfig().samFreq, &samFreq);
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
        "samFreq"_a = py::none(), "hiPassFreq"_a = d.hiPassFreq, "maxFreq"_a = d.maxFreq,
        "freqWarp"_a = d.freqWarp, "nplp"_a = d.nplp,
        "featplp on one utterance of int16 samples (either byte order), or on the\n"
        "(samples, rate) pair that read_audio returns: its PLP frames as a float32\n"
        "array (frames x nplp: log energy, then the cepstrum), with featplp's options\n"
        "and defaults (frame and window in samples, frequencies in Hz). samFreq is\n"
        "the pair's rate (a samFreq that differs is refused), else 16000 Hz.");
}

}  // namespace tarnopy
