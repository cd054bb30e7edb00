// lnadecode's phone search on arrays: the phone set, the priors, the tuned
// settings, the phone bigram and the LNA frames go through lnadecode's own
// readers, and each utterance through its search, frame by frame as
// lnadecode runs it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "lnadecode/settings.h"
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/lna/arpa.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

bool isFile(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class PyDecoder {
 public:
  // As lnadecode finds its files: a model folder (given, or the shipped one
  // when no phone set and priors are given) supplies phones.phi, priors.txt,
  // its tuned settings (decode.txt) and its phone bigram (phones.arpa); an
  // option given here wins over decode.txt.
  PyDecoder(const py::object& model, const py::object& phones, const py::object& priors,
            const py::object& mindur, const py::object& penalty, const py::object& priorscale,
            const py::object& lmweight, const py::object& lmpenalty, const py::object& lm,
            bool nolm, bool nocheck)
      : noCheck_(nocheck) {
    if (phones.is_none() != priors.is_none())
      throw py::value_error("Decoder: give both phones and priors, or neither");
    std::string modelDir = model.is_none() ? "" : pathOf(model);
    if (!phones.is_none()) {
      phiName_ = pathOf(phones);
      priorsName_ = pathOf(priors);
    } else {
      if (modelDir.empty()) modelDir = shippedModelDir();
      if (modelDir.empty())
        throw py::value_error(
            "no phone set and priors given and no shipped model found beside the module: name "
            "them, or a model folder");
      phiName_ = modelDir + "/phones.phi";
      priorsName_ = modelDir + "/priors.txt";
    }
    const std::string lmGiven = lm.is_none() ? "" : pathOf(lm);
    // The options as values: the library runs without the interpreter.
    struct {
      std::optional<int> mindur;
      std::optional<float> penalty, priorscale, lmweight, lmpenalty;
    } given;
    if (!mindur.is_none()) given.mindur = mindur.cast<int>();
    if (!penalty.is_none()) given.penalty = penalty.cast<float>();
    if (!priorscale.is_none()) given.priorscale = priorscale.cast<float>();
    if (!lmweight.is_none()) given.lmweight = lmweight.cast<float>();
    if (!lmpenalty.is_none()) given.lmpenalty = lmpenalty.cast<float>();
    runLibrary([&] {
      if (!modelDir.empty()) {
        struct stat st;
        if (stat(modelDir.c_str(), &st) != 0)
          Sperror("cannot read the model folder %s", modelDir.c_str());
        if (!S_ISDIR(st.st_mode)) Spanic("-model %s: expected a model folder\n", modelDir.c_str());
      }
      DecodeSettings& s = loop_.settings;
      if (!modelDir.empty() && isFile(modelDir + "/decode.txt"))
        readDecodeSettings((modelDir + "/decode.txt").c_str(), s);
      if (given.mindur) s.minFrames = *given.mindur;
      if (given.penalty) s.penalty = *given.penalty;
      if (given.priorscale) s.priorScale = *given.priorscale;
      if (given.lmweight) s.lmWeight = *given.lmweight;
      if (given.lmpenalty) s.lmPenalty = *given.lmpenalty;
      checkDecodeSettings(s, "");
      std::string lmName = lmGiven;
      if (lmName.empty() && !modelDir.empty() && isFile(modelDir + "/phones.arpa"))
        lmName = modelDir + "/phones.arpa";
      if (nolm) lmName.clear();
      phones_ = readPhoneSet(phiName_.c_str(), "did you swap the phone set and the priors?");
      loop_.nPhones = static_cast<int>(phones_.size());
      if (loop_.nPhones > 32767) Spanic("%s: too many phones\n", phiName_.c_str());
      loop_.logPrior = readLogPriors(priorsName_.c_str(), phones_);
      if (!lmName.empty() && s.lmWeight > 0.0f) {
        SarpaModel* arpa = SreadArpa(lmName.c_str());
        setPhoneBigram(loop_, arpa, phones_, lmName.c_str());
        SfreeArpa(arpa);
        lmName_ = lmName;
      }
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
    // Each utterance's segments. An utterance that the search had to cut at
    // its limit (lnadecode then starts a new line) is joined up again here,
    // its frames counted from the utterance's start.
    std::vector<std::vector<PhoneSegment>> paths;
    std::vector<std::vector<float>> scores;
    runLibrary([&] {
      ReadStream in(stream.data(), stream.size());
      SlnaReader* reader =
          SlnaOpenReader(in.get(), "lna", loop_.nPhones, !noCheck_, phiName_.c_str());
      std::vector<float> logPost(n);
      PhoneSearch search(loop_);
      std::vector<PhoneSegment> part, utterance;
      size_t first = 0;  // the utterance's first frame in the stream
      long cut = 0;      // its frames before the search's last cut
      size_t frameNo = 0;
      auto take = [&](bool end) {
        search.finish(part);
        for (PhoneSegment seg : part) {
          seg.start += cut;
          utterance.push_back(seg);
        }
        part.clear();
        cut = static_cast<long>(frameNo - first);
        if (!end) return;
        // Each segment's score: the sum over its frames of the phone's
        // scaled log likelihood, ln posterior - priorscale ln prior, as the
        // search scores a frame (language model and penalties left out).
        std::vector<float> sc;
        for (const PhoneSegment& seg : utterance) {
          double sum = 0;
          for (long t = seg.start; t < seg.start + seg.frames; t++)
            sum += SlnaCodeToLog(stream[(first + t) * (n + 1) + 1 + seg.phone]) -
                   loop_.settings.priorScale * loop_.logPrior[seg.phone];
          sc.push_back(static_cast<float>(sum));
        }
        paths.push_back(std::move(utterance));
        scores.push_back(std::move(sc));
        utterance.clear();
        first = frameNo;
        cut = 0;
      };
      for (;;) {
        const unsigned char* codes = nullptr;
        int last = 0;
        if (SlnaReadFrame(reader, &codes, &last) <= 0) break;
        for (size_t p = 0; p < n; p++) logPost[p] = SlnaCodeToLog(codes[p]);
        if (!search.step(logPost.data(), part)) {
          take(false);
          search.step(logPost.data(), part);
        }
        frameNo++;
        if (last) take(true);
      }
      if (reader->error[0]) SlnaFail(reader);
      SlnaCloseReader(reader);
    });
    // Utterances without frames give no segments.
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
  std::string phiName_, priorsName_, lmName_;
  PhoneLoop loop_;
  bool noCheck_;
};

}  // namespace

void addDecoder(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<PyDecoder>(
      m, "Decoder",
      "lnadecode's phone recogniser. Its files as lnadecode finds them: a model\n"
      "folder (`model`, or the shipped one when no phone set and priors are given)\n"
      "supplies phones.phi, priors.txt, its tuned settings decode.txt and its phone\n"
      "bigram phones.arpa; the settings given here (lnadecode's options) win.")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, bool, bool>(),
           "model"_a = py::none(), "phones"_a = py::none(), "priors"_a = py::none(), py::kw_only(),
           "mindur"_a = py::none(), "penalty"_a = py::none(), "priorscale"_a = py::none(),
           "lmweight"_a = py::none(), "lmpenalty"_a = py::none(), "lm"_a = py::none(),
           "nolm"_a = false, "nocheck"_a = false)
      .def_readonly("phones", &PyDecoder::phones_, "the phone names, channel order")
      .def_property_readonly(
          "lm", [](const PyDecoder& d) { return pathText(d.lmName_); },
          "the phone bigram used, or ''")
      .def_property_readonly("mindur",
                             [](const PyDecoder& d) { return d.loop_.settings.minFrames; })
      .def_property_readonly("penalty", [](const PyDecoder& d) { return d.loop_.settings.penalty; })
      .def_property_readonly("priorscale",
                             [](const PyDecoder& d) { return d.loop_.settings.priorScale; })
      .def_property_readonly("lmweight",
                             [](const PyDecoder& d) { return d.loop_.settings.lmWeight; })
      .def_property_readonly("lmpenalty",
                             [](const PyDecoder& d) { return d.loop_.settings.lmPenalty; })
      .def_property_readonly("frameshift",
                             [](const PyDecoder& d) { return d.loop_.settings.frameShift; })
      .def("decode", &PyDecoder::decode, "lna"_a,
           "lnadecode on one utterance of LNA codes (frames x phones, uint8, as\n"
           "Network.posteriors gives), or on a list of utterances.\n"
           "Returns the segments [(phone, start, end, score)]: frames start .. end-1,\n"
           "score the sum over them of ln posterior - priorscale ln prior; a list of\n"
           "such lists for a list.");
}

}  // namespace tarnopy
