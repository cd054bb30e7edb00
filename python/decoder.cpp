// lnadecode's phone search on arrays: the decoder core (lnadecode/decoder.h)
// finds and reads the model and runs its frame loop over the LNA frames, as
// lnadecode does; the settings' keyword arguments go through their table.
#include "lnadecode/decoder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "featplp/plp_config.h"
#include "lnadecode/settings.h"
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

// The settings' names, ", "-separated (read from the table here: the
// library's allocations are made only inside runLibrary).
std::string settingNames() {
  std::string list;
  for (int i = 0; i < kDecodeSettings.n; i++)
    list += std::string(i ? ", " : "") + kDecodeSettings.rows[i].name;
  return list;
}

// The settings given as keyword arguments, checked against the settings'
// table: the names and their values as numbers (an int setting takes a
// Python int, a float setting any real number).
struct GivenSettings {
  std::vector<std::string> names;
  std::vector<double> values;
};

GivenSettings givenSettings(const py::kwargs& kwargs) {
  GivenSettings given;
  for (auto item : kwargs) {
    const std::string name = py::str(item.first);
    const Ssetting* row = SsettingFind(&kDecodeSettings, name.c_str());
    if (!row)
      throw py::type_error("Decoder: unexpected keyword argument '" + name +
                           "' (settings: " + settingNames() + ")");
    py::handle value = item.second;
    if (value.is_none()) continue;
    const bool integer = py::hasattr(value, "__index__");
    if (py::isinstance<py::bool_>(value) || (row->type == SSETTING_INT && !integer) ||
        (!integer && !py::hasattr(value, "__float__")))
      throw py::type_error("Decoder: " + name + " must be " +
                           (row->type == SSETTING_INT ? "an integer" : "a number"));
    double v = 0;
    if (row->type == SSETTING_INT) {
      // Far outside any range: reported as given by the range check.
      const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
      if (!i) throw py::error_already_set();
      v = py::cast<double>(py::float_(i));
    } else {
      v = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
    }
    given.names.push_back(name);
    given.values.push_back(v);
  }
  return given;
}

class PyDecoder {
 public:
  // The decoder core's files, settings and model (lnadecode/decoder.h), as
  // lnadecode finds them; a setting given here wins over decode.txt.
  PyDecoder(const py::object& model, const py::object& phones, const py::object& priors,
            const py::object& lm, bool nolm, bool nocheck, const py::kwargs& settings)
      : noCheck_(nocheck) {
    if (phones.is_none() != priors.is_none())
      throw py::value_error("Decoder: give both phones and priors, or neither");
    const std::string modelDir = model.is_none() ? "" : pathOf(model);
    const std::string phiGiven = phones.is_none() ? "" : pathOf(phones);
    const std::string priorsGiven = priors.is_none() ? "" : pathOf(priors);
    const std::string lmGiven = lm.is_none() ? "" : pathOf(lm);
    const GivenSettings given = givenSettings(settings);
    DecoderRequest request;
    request.model = model.is_none() ? nullptr : modelDir.c_str();
    request.phones = phones.is_none() ? nullptr : phiGiven.c_str();
    request.priors = priors.is_none() ? nullptr : priorsGiven.c_str();
    request.lm = lm.is_none() ? nullptr : lmGiven.c_str();
    request.noLm = nolm;
    request.shipped = shippedModelDir();
    request.shippedWhere = "the module";
    // The options as values: the library runs without the interpreter.
    std::vector<const char*> names;
    for (const std::string& n : given.names) names.push_back(n.c_str());
    runLibrary([&] {
      files_ = findDecoderFiles(request);
      const DecodeSettings s =
          decodeSettingsInForce(files_.settings.empty() ? nullptr : files_.settings.c_str(),
                                names.data(), given.values.data(), static_cast<int>(names.size()));
      loadPhoneDecoder(&decoder_, files_, s);
    });
  }

  // The utterances as one LNA stream, the last frame of each marked.
  template <typename Utterances>
  static std::vector<unsigned char> lnaStream(Utterances& utterances, size_t n) {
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
    return stream;
  }

  // The best path's score of every utterance of LNA codes.
  py::object score(const py::object& lna) {
    bool single = false;
    const size_t n = decoder_.phones.size();
    auto utterances = utteranceList<uint8_t>(lna, n, "score", &single);
    const std::vector<unsigned char> stream = lnaStream(utterances, n);
    std::vector<DecodeScore> scores;
    runLibrary([&] {
      ReadStream in(stream.data(), stream.size());
      SlnaReader* reader =
          SlnaOpenReader(in.get(), "lna", decoder_.loop.nPhones, !noCheck_, files_.phones.c_str());
      decodeFrames(
          decoder_, reader, [](std::vector<PhoneSegment>&, DecodeEvent, long, long) {}, &scores);
      if (reader->error[0]) SlnaFail(reader);
      SlnaCloseReader(reader);
    });
    // Utterances without frames score 0.
    py::list results;
    size_t k = 0;
    for (auto& u : utterances) results.append(u.shape(0) > 0 ? scores[k++].score : 0.0);
    if (single) return results[0];
    return std::move(results);
  }

  // Segments of every utterance of LNA codes (frames x phones, uint8).
  py::object decode(const py::object& lna) {
    bool single = false;
    const std::vector<std::string>& phones = decoder_.phones;
    auto utterances = utteranceList<uint8_t>(lna, phones.size(), "decode", &single);
    const size_t n = phones.size();
    const std::vector<unsigned char> stream = lnaStream(utterances, n);
    // Each utterance's segments. An utterance that the search had to cut at
    // its limit (lnadecode then starts a new line) is joined up again here,
    // its frames counted from the utterance's start.
    std::vector<std::vector<PhoneSegment>> paths;
    std::vector<std::vector<float>> scores;
    runLibrary([&] {
      ReadStream in(stream.data(), stream.size());
      SlnaReader* reader =
          SlnaOpenReader(in.get(), "lna", decoder_.loop.nPhones, !noCheck_, files_.phones.c_str());
      const PhoneLoop& loop = decoder_.loop;
      std::vector<PhoneSegment> utterance;
      long first = 0;  // the utterance's first frame in the stream
      long cut = 0;    // its frames before the search's last cut
      decodeFrames(decoder_, reader,
                   [&](std::vector<PhoneSegment>& part, DecodeEvent event, long taken, long) {
                     for (PhoneSegment seg : part) {
                       seg.start += cut;
                       utterance.push_back(seg);
                     }
                     if (event == DecodeEvent::Cut) cut = taken - first;
                     if (event != DecodeEvent::End) return;
                     // Each segment's score: the sum over its frames of the
                     // phone's scaled log likelihood, ln posterior -
                     // priorscale ln prior, as the search scores a frame
                     // (language model and penalties left out).
                     std::vector<float> sc;
                     for (const PhoneSegment& seg : utterance) {
                       double sum = 0;
                       for (long t = seg.start; t < seg.start + seg.frames; t++)
                         sum += SlnaCodeToLog(stream[(first + t) * (n + 1) + 1 + seg.phone]) -
                                loop.settings.priorScale * loop.logPrior[seg.phone];
                       sc.push_back(static_cast<float>(sum));
                     }
                     paths.push_back(std::move(utterance));
                     scores.push_back(std::move(sc));
                     utterance.clear();
                     first = taken;
                     cut = 0;
                   });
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
              py::make_tuple(phones[s.phone], s.start, s.start + s.frames, scores[k][i]));
        }
        k++;
      }
      results.append(segments);
    }
    if (single) return results[0];
    return std::move(results);
  }

  DecoderFiles files_;
  PhoneDecoder decoder_;
  bool noCheck_;
};

// featplp at each warp of a grid, featnorm, netrun and lnadecode on one
// utterance, through the module's own functions: the warp whose best path
// scores highest per frame.
py::tuple chooseWarp(const py::object& samples, const py::object& network,
                     const py::object& decoder, const py::object& warps) {
  using namespace pybind11::literals;
  py::module_ t = py::module_::import("tarno");
  const py::object net = network.is_none() ? t.attr("Network")() : network;
  const py::object dec = decoder.is_none() ? t.attr("Decoder")() : decoder;
  // The warps as given, or the grid's as the numbers they are written as.
  py::list grid;
  if (warps.is_none()) {
    for (float w : kPlpWarpGrid) {
      char text[32];
      snprintf(text, sizeof text, "%g", w);
      grid.append(py::float_(std::strtod(text, nullptr)));
    }
  } else {
    for (py::handle w : warps) grid.append(w);
  }
  if (grid.empty()) throw py::value_error("choose_warp: no warps to try");
  // One utterance, or a list of one speaker's: each through the network from
  // its start, their scores and frames added up.
  py::list utterances;
  if (py::isinstance<py::list>(samples))
    utterances = samples;
  else
    utterances.append(samples);
  py::list scores;
  py::object best = grid[0];
  double bestScore = 0;
  for (size_t k = 0; k < grid.size(); k++) {
    double sum = 0;
    long frames = 0;
    for (py::handle u : utterances) {
      const py::object codes =
          t.attr("normalise")(t.attr("plp")(u, "freqWarp"_a = grid[k]))[py::int_(0)];
      const py::array lna = net.attr("posteriors")(codes)[py::int_(1)];
      sum += dec.attr("score")(lna).cast<double>();
      frames += static_cast<long>(lna.shape(0));
    }
    if (frames == 0) throw py::value_error("choose_warp: no frames in the samples");
    const double perFrame = sum / static_cast<double>(frames);
    scores.append(perFrame);
    if (k == 0 || perFrame > bestScore) best = grid[k], bestScore = perFrame;
  }
  return py::make_tuple(best, scores);
}

}  // namespace

void addDecoder(py::module_& m) {
  using namespace pybind11::literals;
  static const std::string doc =
      "lnadecode's phone recogniser. Its files as lnadecode finds them: a model\n"
      "folder (`model`, or the shipped one when no phone set and priors are given)\n"
      "supplies phones.phi, priors.txt, its tuned settings decode.txt and its phone\n"
      "bigram phones.arpa; the settings given here as keyword arguments (lnadecode's\n"
      "options: " +
      settingNames() + ") win.";
  py::class_<PyDecoder> decoder(m, "Decoder", doc.c_str());
  decoder
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    bool, bool, const py::kwargs&>(),
           "model"_a = py::none(), "phones"_a = py::none(), "priors"_a = py::none(), py::kw_only(),
           "lm"_a = py::none(), "nolm"_a = false, "nocheck"_a = false)
      .def_property_readonly(
          "phones", [](const PyDecoder& d) { return d.decoder_.phones; },
          "the phone names, channel order")
      .def_property_readonly(
          "lm", [](const PyDecoder& d) { return pathText(d.decoder_.lmUsed); },
          "the phone bigram used, or ''")
      .def("decode", &PyDecoder::decode, "lna"_a,
           "lnadecode on one utterance of LNA codes (frames x phones, uint8, as\n"
           "Network.posteriors gives), or on a list of utterances.\n"
           "Returns the segments [(phone, start, end, score)]: frames start .. end-1,\n"
           "score the sum over them of ln posterior - priorscale ln prior; a list of\n"
           "such lists for a list.")
      .def("score", &PyDecoder::score, "lna"_a,
           "The score of the best path decode finds in one utterance of LNA codes (the\n"
           "sum of its frames' ln posterior - priorscale ln prior, the penalties and the\n"
           "weighted language model), or a list of scores for a list of utterances.");
  m.def("choose_warp", &chooseWarp, "samples"_a, "network"_a = py::none(), "decoder"_a = py::none(),
        "warps"_a = py::none(),
        "Speaker normalisation: plp at each frequency warp of `warps` (freqWarp; None:\n"
        "0.88 to 1.12 in steps of 0.04), normalise, network.posteriors and\n"
        "decoder.score on one utterance (the samples plp takes), or on a list of one\n"
        "speaker's utterances for one warp for them all (network and decoder None:\n"
        "the shipped model's). Returns (warp, scores): the warp whose best path\n"
        "scores highest per frame, and each warp's score per frame.");
  // Each setting in force, read-only, by its name in the settings' table.
  for (int i = 0; i < kDecodeSettings.n; i++) {
    const Ssetting* row = &kDecodeSettings.rows[i];
    if (row->type == SSETTING_INT)
      decoder.def_property_readonly(
          row->name,
          [row](const PyDecoder& d) {
            return static_cast<int>(SsettingGet(row, &d.decoder_.loop.settings));
          },
          row->help);
    else
      decoder.def_property_readonly(
          row->name,
          [row](const PyDecoder& d) {
            return static_cast<float>(SsettingGet(row, &d.decoder_.loop.settings));
          },
          row->help);
  }
}

}  // namespace tarnopy
