// lnadecode's phone search on arrays: the phone set, the priors and the LNA
// frames go through lnadecode's own readers, and each utterance through its
// Viterbi search over the loop of phones.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lnadecode/lnainput.h"
#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

class PyDecoder {
 public:
  PyDecoder(const py::object& phones, const py::object& priors, int mindur, float penalty,
            float priorscale, bool nocheck)
      : phiName_(modelFile(phones, "phones.phi")),
        priorsName_(modelFile(priors, "priors.txt")),
        noCheck_(nocheck) {
    runLibrary([&] {
      // lnadecode's checks of its options, with its messages.
      if (mindur < 1 || mindur > 100) Spanic("-mindur %d: expected 1 to 100\n", mindur);
      if (!(penalty <= 0.0f) || !(priorscale >= 0.0f))
        Spanic("expected -penalty <= 0, -priorscale >= 0, -frameshift > 0\n");
      phones_ = readPhoneSet(phiName_.c_str());
      loop_.nPhones = static_cast<int>(phones_.size());
      loop_.minFrames = mindur;
      loop_.insertionPenalty = penalty;
      loop_.priorScale = priorscale;
      loop_.logPrior = readLogPriors(priorsName_.c_str(), phones_);
      if (loop_.nPhones > 32767) Spanic("%s: too many phones\n", phiName_.c_str());
    });
  }

  // Segments of every utterance of LNA codes (frames x phones, uint8).
  py::object decode(const py::object& lna) {
    bool single = false;
    auto utterances = utteranceList<uint8_t>(lna, phones_.size(), "decode", &single);
    const size_t n = phones_.size();
    std::vector<unsigned char> stream;
    size_t total = 0;
    for (auto& u : utterances) total += static_cast<size_t>(u.shape(0));
    stream.reserve(total * (n + 1));
    for (auto& u : utterances) {
      const size_t frames = static_cast<size_t>(u.shape(0));
      for (size_t f = 0; f < frames; f++) {
        stream.push_back(f + 1 == frames ? SLNA_END_OF_UTTERANCE : 0);
        stream.insert(stream.end(), u.data() + f * n, u.data() + (f + 1) * n);
      }
    }
    std::vector<std::vector<PhoneSegment>> paths;
    std::vector<std::vector<float>> scores;
    runLibrary([&] {
      ReadStream in(stream.data(), stream.size());
      readLnaUtterances(in.get(), "lna", phiName_.c_str(), loop_.nPhones, noCheck_,
                        [&](const float* logPost, int frames) {
                          paths.push_back(decodePhones(loop_, logPost, frames, scratch_));
                          // Each segment's score: the sum over its frames of
                          // the phone's scaled log likelihood, as the search
                          // scores it, without the insertion penalty.
                          std::vector<float> s;
                          for (const PhoneSegment& seg : paths.back()) {
                            double sum = 0;
                            for (int t = seg.start; t < seg.start + seg.frames; t++)
                              sum += logPost[static_cast<size_t>(t) * n + seg.phone] -
                                     loop_.priorScale * loop_.logPrior[seg.phone];
                            s.push_back(static_cast<float>(sum));
                          }
                          scores.push_back(s);
                        });
    });
    // Utterances without frames are not passed on by the reader.
    py::list results;
    size_t k = 0;
    for (auto& u : utterances) {
      py::list segments;
      if (u.shape(0) > 0) {
        for (size_t i = 0; i < paths[k].size(); i++) {
          const PhoneSegment& s = paths[k][i];
          segments.append(
              py::make_tuple(phones_[s.phone], s.start, s.start + s.frames, scores[k][i]));
        }
        k++;
      }
      results.append(segments);
    }
    if (single) return results[0];
    return std::move(results);
  }

  std::vector<std::string> phones_;
  std::string phiName_, priorsName_;
  PhoneLoop loop_;
  bool noCheck_;
  ViterbiScratch scratch_;
};

}  // namespace

void addDecoder(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<PyDecoder>(m, "Decoder",
                        "lnadecode's phone recogniser: a phone set and its priors (the shipped\n"
                        "model's by default) and the search settings, lnadecode's options.")
      .def(py::init<const py::object&, const py::object&, int, float, float, bool>(),
           "phones"_a = py::none(), "priors"_a = py::none(), "mindur"_a = 3, "penalty"_a = -3.0f,
           "priorscale"_a = 0.3f, "nocheck"_a = false)
      .def_readonly("phones", &PyDecoder::phones_, "the phone names, channel order")
      .def_property_readonly("mindur", [](const PyDecoder& d) { return d.loop_.minFrames; })
      .def_property_readonly("penalty", [](const PyDecoder& d) { return d.loop_.insertionPenalty; })
      .def_property_readonly("priorscale", [](const PyDecoder& d) { return d.loop_.priorScale; })
      .def("decode", &PyDecoder::decode, "lna"_a,
           "lnadecode on one utterance of LNA codes (frames x phones, uint8, as\n"
           "Network.posteriors gives), or on a list of utterances.\n"
           "Returns the segments [(phone, start, end, score)]: frames start .. end-1,\n"
           "score the sum over them of ln posterior - priorscale ln prior; a list of\n"
           "such lists for a list.");
}

}  // namespace tarnopy
