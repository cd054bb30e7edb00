// lnawords' word search on arrays: the model folder, the dictionary, the
// word language model, a grammar or key phrases go through lnawords' own
// readers, and each utterance of LNA codes through its search, frame by
// frame as lnawords runs it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lnadecode/decoder.h"
#include "lnadecode/phonefiles.h"
#include "lnadecode/settings.h"
#include "lnadecode/wordsearch.h"
#include "lnadecode/wordsettings.h"
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/lna/arpa.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

// Holds one lnawords set-up, built once by the constructor. It keeps the phone set, a phone
// network built from key phrases, a grammar, a language model or the bare lexicon, and the
// language model that network may use. loop_ gathers the settings, priors, network and model that
// every WordSearch starts from. decode builds a fresh WordSearch from loop_ on each call, so calls
// share no search state.
class PyWordDecoder {
 public:
  PyWordDecoder(const py::object& model, const py::object& dict, const py::object& lm,
                const py::object& jsgf, const py::object& rule, const py::object& kws,
                const py::object& beam, const py::object& wbeam, const py::object& maxactive,
                const py::object& wlmweight, const py::object& wip, const py::object& silpenalty,
                bool nocheck)
      : noCheck_(nocheck) {
    // An empty result from shippedModelDir means no folder was found, and it is refused before any
    // file is read.
    std::string modelDir = model.is_none() ? shippedModelDir() : pathOf(model);
    if (modelDir.empty())
      throw py::value_error("no shipped model found beside the module: name a model folder");
    // Key phrases and a grammar exclude each other; with neither, the network comes from a
    // language model or from the lexicon alone.
    if (!jsgf.is_none() && !kws.is_none())
      throw py::value_error("WordDecoder: give jsgf or kws, not both");
    // The Python arguments are all converted to plain C++ values before runLibrary, so the lambda
    // uses no Python objects. An empty string marks a name that was not given.
    const std::string dictGiven = dict.is_none() ? "" : pathOf(dict);
    const std::string lmGiven = lm.is_none() ? "" : pathOf(lm);
    const std::string jsgfName = jsgf.is_none() ? "" : pathOf(jsgf);
    const std::string ruleName = rule.is_none() ? "" : rule.cast<std::string>();
    const std::string kwsName = kws.is_none() ? "" : pathOf(kws);
    // Optional values keep "not given" apart from every number, so only the options actually
    // passed override the settings files.
    struct {
      std::optional<float> beam, wbeam, wlmweight, wip, silpenalty;
      std::optional<int> maxactive;
    } given;
    if (!beam.is_none()) given.beam = beam.cast<float>();
    if (!wbeam.is_none()) given.wbeam = wbeam.cast<float>();
    if (!maxactive.is_none()) given.maxactive = maxactive.cast<int>();
    if (!wlmweight.is_none()) given.wlmweight = wlmweight.cast<float>();
    if (!wip.is_none()) given.wip = wip.cast<float>();
    if (!silpenalty.is_none()) given.silpenalty = silpenalty.cast<float>();
    runLibrary([&] {
      SmodelCheckFolder(modelDir.c_str(), "model");
      const std::string decodeTxt = modelFileOptional(modelDir, SMODEL_DECODE);
      // loop_.settings comes from decode.txt when the folder has one. The word settings are
      // layered: words.txt first, then the arguments given here.
      loop_.settings = decodeSettingsInForce(decodeTxt.empty() ? nullptr : decodeTxt.c_str());
      WordDecodeSettings& w = loop_.words;
      const std::string wordsTxt = modelFileOptional(modelDir, SMODEL_WORDS_SETTINGS);
      if (!wordsTxt.empty()) readWordDecodeSettings(wordsTxt.c_str(), w);
      if (given.beam) w.beam = *given.beam;
      if (given.wbeam) w.wordBeam = *given.wbeam;
      if (given.maxactive) w.maxActive = *given.maxactive;
      if (given.wlmweight) w.lmWeight = *given.wlmweight;
      if (given.wip) w.wordPenalty = *given.wip;
      if (given.silpenalty) w.silPenalty = *given.silpenalty;
      // The settings are checked only once the last layer is in, so the check sees the values that
      // the search will use.
      checkWordDecodeSettings(w, "");
      phiName_ = modelFilePath(modelDir, SMODEL_PHONES);
      phones_ = readPhoneSet(phiName_.c_str());
      // The word networks need a phone named sil for the pauses between words, and its index goes
      // to each network builder below.
      const int sil = phoneIndex(phones_, "sil");
      if (sil < 0)
        Spanic("%s: the phone set has no \"sil\" for the pauses between words\n", phiName_.c_str());
      loop_.nPhones = static_cast<int>(phones_.size());
      loop_.logPrior = readLogPriors(modelFilePath(modelDir, SMODEL_PRIORS).c_str(), phones_);
      // A dict argument wins over the folder's words.dict; with neither, the constructor stops.
      const std::string dictName =
          dictGiven.empty() ? modelFileOptional(modelDir, SMODEL_WORDS_DICT) : dictGiven;
      if (dictName.empty()) Spanic("%s has no words.dict: name a dictionary\n", modelDir.c_str());
      requireReadable(dictName, "dictionary");
      const Lexicon lex = readLexiconFile(dictName.c_str(), phones_);
      if (!kwsName.empty()) {
        requireReadable(kwsName, "key phrases");
        // The threshold comes from the settings after the overrides. Since kws is tested first,
        // any lm argument goes unused when key phrases are given.
        const std::vector<KeyPhrase> k = readKeyPhrasesFile(kwsName.c_str(), w.kwsThreshold);
        net_ = phoneNetOfKeyPhrases(k, lex, loop_.nPhones, sil, w.fillerPenalty, w.silPenalty,
                                    kwsName.c_str());
      } else if (!jsgfName.empty()) {
        requireReadable(jsgfName, "grammar");
        const WordGraph g =
            readJsgfFile(jsgfName.c_str(), ruleName.empty() ? nullptr : ruleName.c_str());
        net_ = phoneNetOfGraph(g, lex, sil, w.grammarPenalty, w.silPenalty, jsgfName.c_str());
      } else {
        std::string lmName =
            lmGiven.empty() ? modelFileOptional(modelDir, SMODEL_WORDS_LM) : lmGiven;
        // lm='none' clears the name, so the network is built from the lexicon alone with every
        // word equally likely.
        if (lmName == "none") lmName.clear();
        if (!lmName.empty()) {
          requireReadable(lmName, "language model");
          // lm_ owns the model and frees it with SfreeArpa; loop_.lm keeps pointing into it, so
          // the model lives as long as this object.
          lm_.reset(SreadArpa(lmName.c_str()));
          net_ =
              phoneNetOfLanguageModel(lex, lm_.get(), w.lmWeight, sil, w.wordPenalty, w.silPenalty);
          loop_.lm = lm_.get();
        } else {
          net_ = phoneNetOfLexicon(lex, sil, w.wordPenalty, w.silPenalty);
        }
      }
      // loop_.net holds the address of the member net_, so loop_ is valid only while this object
      // stays in place.
      loop_.net = &net_;
    });
  }

  // The words of every utterance of LNA codes (frames x phones, uint8).
  py::object decode(const py::object& lna) {
    bool single = false;
    // Each utterance must be uint8 with one column per phone; for example, 40 phones need arrays
    // of frames x 40.
    auto utterances = utteranceList<uint8_t>(lna, phones_.size(), "decode", &single);
    const size_t n = phones_.size();
    std::vector<std::vector<WordSegment>> found;
    runLibrary([&] {
      std::vector<float> logPost(n);
      // One WordSearch is made per call and serves each utterance of that call in turn; each
      // utterance ends with take.
      WordSearch search(loop_);
      for (auto& u : utterances) {
        const size_t frames = static_cast<size_t>(u.shape(0));
        std::vector<WordSegment> words, part;
        long cut = 0;  // frames before the search's last cut
        // take finishes the current part, shifts each word's start by the frames that came before
        // that part, and records at as the next part's offset. For example, after a cut at frame
        // 300, a word found at start 12 is reported at 312.
        auto take = [&](long at) {
          search.finish(part);
          for (WordSegment w : part) {
            w.start += cut;
            words.push_back(w);
          }
          part.clear();
          cut = at;
        };
        for (size_t f = 0; f < frames; f++) {
          const uint8_t* codes = u.data() + f * n;
          double sum = 0;
          for (size_t p = 0; p < n; p++) {
            // Byte codes become log posteriors, and their exponentials should sum to about 1 for
            // each frame. Outside 0.5 to 1.5 the frame is refused unless nocheck was given.
            logPost[p] = SlnaCodeToLog(codes[p]);
            sum += std::exp(static_cast<double>(logPost[p]));
          }
          if (!noCheck_ && (sum < 0.5 || sum > 1.5))
            Spanic(
                "decode: frame %zu: the probabilities sum to %.3f, not about 1 (nocheck=True "
                "accepts it)\n",
                f, sum);
          // A false step makes take close the part at frame f. Frame f is then stepped again, so
          // the words of the new part are offset by f.
          if (!search.step(logPost.data(), part)) {
            take(static_cast<long>(f));
            search.step(logPost.data(), part);
          }
        }
        // The last part is always closed at the utterance's length, and a zero-frame utterance
        // still gets its finish.
        take(static_cast<long>(frames));
        found.push_back(std::move(words));
      }
    });
    // The Python results are built after runLibrary from plain vectors. Each word's text comes
    // from net_.labels, indexed by its label, and the end is start + frames, exclusive.
    py::list results;
    for (auto& words : found) {
      py::list out;
      for (const WordSegment& w : words)
        out.append(py::make_tuple(net_.labels[w.label], w.start, w.start + w.frames, w.confidence));
      results.append(out);
    }
    // A single array gives its one list of words; a list of arrays gives a list of lists.
    if (single) return results[0];
    return std::move(results);
  }

  struct FreeArpa {
    void operator()(SarpaModel* m) const { SfreeArpa(m); }
  };
  std::vector<std::string> phones_;
  std::string phiName_;
  PhoneNet net_;
  std::unique_ptr<SarpaModel, FreeArpa> lm_;
  WordLoop loop_;
  bool noCheck_;
};

}  // namespace

// Registers WordDecoder. model is the only positional argument; the others are keyword-only and
// default to None, which means not given, so the values from the settings files stay in force. The
// read-only properties return loop_'s values as the constructor left them.
void addWords(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<PyWordDecoder>(
      m, "WordDecoder",
      "lnawords' word recogniser. Its files as lnawords finds them: a model folder\n"
      "(`model`, or the shipped one) supplies phones.phi, priors.txt, decode.txt,\n"
      "words.txt, the dictionary words.dict and the language model words.arpa;\n"
      "`dict` and `lm` name others (lm='none': every word equally likely), `jsgf` a\n"
      "grammar (and `rule` its rule), `kws` key phrases to spot. The settings given\n"
      "here (lnawords' options) win.")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&, const py::object&,
                    bool>(),
           "model"_a = py::none(), py::kw_only(), "dict"_a = py::none(), "lm"_a = py::none(),
           "jsgf"_a = py::none(), "rule"_a = py::none(), "kws"_a = py::none(),
           "beam"_a = py::none(), "wbeam"_a = py::none(), "maxactive"_a = py::none(),
           "wlmweight"_a = py::none(), "wip"_a = py::none(), "silpenalty"_a = py::none(),
           "nocheck"_a = false)
      .def_property_readonly("frameshift",
                             [](const PyWordDecoder& d) { return d.loop_.settings.frameShift; })
      .def_property_readonly("beam", [](const PyWordDecoder& d) { return d.loop_.words.beam; })
      .def_property_readonly("wlmweight",
                             [](const PyWordDecoder& d) { return d.loop_.words.lmWeight; })
      .def("decode", &PyWordDecoder::decode, "lna"_a,
           "lnawords on one utterance of LNA codes (frames x phones, uint8, as\n"
           "Network.posteriors gives), or on a list of utterances.\n"
           "Returns the words [(word, start, end, confidence)]: frames start .. end-1\n"
           "(times: multiply by frameshift), confidence 0 to 1; a list of such lists\n"
           "for a list.");
}

}  // namespace tarnopy
