// netrun's network on arrays: the weights file is read by netrun's reader,
// and the codes run through netrun's frame loop on codes in memory
// (runNetworkCodes: warm-up on the first frame, the output `delay` frames
// behind the input), its forward pass and its posterior coding.
#include "netrun/network.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netrun/input.h"
#include "netrun/lin.h"
#include "netrun/options.h"
#include "netrun/posteriors.h"
#include "netrun/runloop.h"
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/lna/lna.h"
#include "slib/lna/merge.h"
#include "slib/lna/modelfolder.h"

namespace tarnopy {

namespace {

// Reverses the rows (of `width` bytes) of each utterance of `rows`, whose
// utterances have counts[u] rows each, one after another.
void reverseUtterances(std::vector<unsigned char>* rows, const std::vector<size_t>& counts,
                       size_t width) {
  size_t first = 0;
  for (size_t n : counts) {
    for (size_t a = first, b = first + n; a + 1 < b; a++, b--)
      std::swap_ranges(rows->begin() + a * width, rows->begin() + (a + 1) * width,
                       rows->begin() + (b - 1) * width);
    first += n;
  }
}

class PyNetwork {
 public:
  // A weights file, or a model folder: its net.wts and its stored delay (the
  // shipped model's when none is given). The networks of the model folders
  // in `combine` run beside it on the same codes and their posteriors are
  // merged with its own.
  PyNetwork(const py::object& weights, const py::object& combine) : PyNetwork(weights) {
    if (combine.is_none()) return;
    if (py::isinstance<py::str>(combine) || py::isinstance<py::bytes>(combine))
      throw py::type_error("Network: combine takes a list of model folders");
    for (const py::handle dir : combine) {
      const std::string name = pathOf(py::reinterpret_borrow<py::object>(dir));
      runLibrary([&] { SmodelCheckFolder(name.c_str(), "combine"); });
      combine_.emplace_back(new PyNetwork(py::str(name)));
      const PyNetwork& c = *combine_.back();
      if (c.inputs() != inputs() || c.outputs() != outputs())
        throw py::value_error("Network: " + name + " has " + std::to_string(c.inputs()) +
                              " inputs and " + std::to_string(c.outputs()) +
                              " outputs; the network has " + std::to_string(inputs()) + " and " +
                              std::to_string(outputs()));
    }
  }
  explicit PyNetwork(const py::object& weights) {
    const std::string given = weights.is_none() ? shippedModelDir() : pathOf(weights);
    if (weights.is_none() && given.empty())
      throw py::value_error("no shipped model beside the tarno module: give the net.wts file");
    runLibrary([&] {
      if (SmodelIsFolder(given.c_str())) {
        SnetRun run{};
        run.delay = delay_;
        SmodelReadRun(given.c_str(), &run);
        delay_ = run.delay;
        reverse_ = run.reverse != 0;
        char* path = SmodelPath(given.c_str(), SMODEL_WEIGHTS);
        fileName_ = path;
        Sfree(path);
      } else {
        fileName_ = given;
      }
      net_ = readNetwork(fileName_.c_str());
      initial_.assign(net_->unit, net_->unit + net_->nUnit);
    });
  }
  ~PyNetwork() {
    if (net_) freeNetwork(net_);
  }

  int inputs() const { return net_->nInput; }
  int outputs() const { return net_->nOutput; }
  int states() const { return net_->nState; }
  py::str file() const { return pathText(fileName_); }
  int delay() const { return delay_; }
  bool reverse() const { return reverse_; }
  py::list combined() const {
    py::list files;
    for (const auto& c : combine_) files.append(c->file());
    return files;
  }

  py::object posteriors(const py::object& codes, const py::object& delayArg) {
    const int delay = delayArg.is_none() ? delay_ : delayArg.cast<int>();
    bool single = false;
    auto utterances = utteranceList<uint8_t>(codes, net_->nInput, "posteriors", &single);
    const int n = net_->nInput, nOut = net_->nOutput;
    // The utterances side by side in one array of codes, the last frame of
    // each marked, as featnorm's stream carries them.
    std::vector<size_t> counts;
    size_t total = 0;
    for (auto& u : utterances) {
      counts.push_back(static_cast<size_t>(u.shape(0)));
      total += counts.back();
    }
    std::vector<unsigned char> allCodes(total * n), flags(total, 0);
    size_t at = 0;
    for (auto& u : utterances) {
      const size_t frames = static_cast<size_t>(u.shape(0));
      if (frames == 0) continue;
      memcpy(&allCodes[at * n], u.data(), frames * n);
      at += frames;
      flags[at - 1] = SLNA_END_OF_UTTERANCE;
    }
    std::vector<float> prob;
    std::vector<unsigned char> lna;
    run(allCodes, flags, delay, &prob, &lna);
    if (!combine_.empty()) {
      // Each further network on the same codes (a reversed one on every
      // utterance's frames last to first, its answers put back in time
      // order), then the merge of every network's codes, frame by frame.
      std::vector<std::vector<unsigned char>> lnas(combine_.size());
      std::vector<unsigned char> reversed;
      for (size_t j = 0; j < combine_.size(); j++) {
        PyNetwork& c = *combine_[j];
        std::vector<float> ignored;
        if (c.reverse_ && reversed.empty()) {
          reversed = allCodes;
          reverseUtterances(&reversed, counts, n);
        }
        c.run(c.reverse_ ? reversed : allCodes, flags, c.delay_, &ignored, &lnas[j]);
        if (c.reverse_) reverseUtterances(&lnas[j], counts, nOut);
      }
      std::vector<const unsigned char*> rows(1 + lnas.size());
      for (size_t t = 0; t < total; t++) {
        rows[0] = &lna[t * nOut];
        for (size_t j = 0; j < lnas.size(); j++) rows[j + 1] = &lnas[j][t * nOut];
        SlnaMergeCodes(rows.data(), static_cast<int>(rows.size()), nOut, &prob[t * nOut],
                       &lna[t * nOut]);
      }
    }
    py::list results;
    size_t done = 0;
    for (size_t frames : counts) {
      auto p = newArray<float>(frames, nOut);
      auto c = newArray<uint8_t>(frames, nOut);
      if (frames) {
        memcpy(p.mutable_data(), &prob[done * nOut], sizeof(float) * frames * nOut);
        memcpy(c.mutable_data(), &lna[done * nOut], frames * nOut);
      }
      done += frames;
      results.append(py::make_tuple(p, c));
    }
    if (single) return results[0];
    return std::move(results);
  }

 private:
  // netrun over the codes of every utterance as one stream: each frame's
  // posteriors and LNA codes.
  void run(const std::vector<unsigned char>& allCodes, const std::vector<unsigned char>& flags,
           int delay, std::vector<float>* prob, std::vector<unsigned char>* lna) {
    const size_t total = flags.size(), nOut = static_cast<size_t>(net_->nOutput);
    prob->clear();
    lna->clear();
    prob->reserve(total * nOut);
    lna->reserve(total * nOut);
    runLibrary([&] {
      RunOptions options;
      SoptionSet(SoptionFind(kRunOptionTable, kRunOptionCount, "delay", "network"), &options,
                 delay);
      memcpy(net_->unit, initial_.data(), sizeof(float) * initial_.size());
      struct Collect {
        std::vector<float>* prob;
        std::vector<unsigned char>* lna;
        size_t nOut;
      } collect{prob, lna, nOut};
      // netrun's own pass over the frames; each answer is kept.
      runNetworkCodes(
          net_, nullptr, nullptr, options, allCodes.data(), flags.data(), static_cast<long>(total),
          [](void* user, Posteriors* posteriors, int) {
            Collect* c = static_cast<Collect*>(user);
            c->prob->insert(c->prob->end(), posteriors->prob, posteriors->prob + c->nOut);
            c->lna->insert(c->lna->end(), posteriors->frame + 1, posteriors->frame + 1 + c->nOut);
          },
          &collect);
    });
  }

  std::string fileName_;
  bool reverse_ = false;  // the folder's network.txt says reverse 1
  std::vector<std::unique_ptr<PyNetwork>> combine_;
  int delay_ = RunOptions().delay;  // the model folder's, or netrun's default
  Network* net_ = nullptr;
  std::vector<float> initial_;  // the unit values of the file, restored for every run
};

}  // namespace

void addNetwork(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<PyNetwork>(m, "Network",
                        "netrun's recurrent network, read from a weights file or a model\n"
                        "folder (its net.wts, run with the delay stored in the folder); the\n"
                        "shipped model by default. combine=[DIR, ...]: model folders whose\n"
                        "networks run beside it, their posteriors merged with its own, as\n"
                        "tarnobatch -combine does.")
      .def(py::init<const py::object&, const py::object&>(), "weights"_a = py::none(),
           py::kw_only(), "combine"_a = py::none())
      .def_property_readonly("inputs", &PyNetwork::inputs, "features per frame")
      .def_property_readonly("outputs", &PyNetwork::outputs, "phones (outputs) per frame")
      .def_property_readonly("states", &PyNetwork::states, "recurrent state units")
      .def_property_readonly("file", &PyNetwork::file, "the weights file")
      .def_property_readonly("delay", &PyNetwork::delay,
                             "the model folder's delay (netrun's default for a weights file)")
      .def_property_readonly("reverse", &PyNetwork::reverse,
                             "True when the model folder's network.txt says reverse 1 (trained\n"
                             "on time-reversed utterances: run backwards when combined)")
      .def_property_readonly("combined", &PyNetwork::combined,
                             "the weights files of the networks combined with this one")
      .def("posteriors", &PyNetwork::posteriors, "codes"_a, "delay"_a = py::none(),
           "netrun on byte-coded features (frames x inputs, uint8, as normalise gives),\n"
           "or on a list of utterances as one stream (the state runs on between them).\n"
           "Every run starts from the weights file's unit values, as netrun does.\n"
           "Returns (probabilities, lna): float32 posteriors and their LNA codes (uint8),\n"
           "each frames x outputs, the output `delay` frames behind the input as netrun\n"
           "writes it (`delay` None: the network's own, .delay); a list of such\n"
           "pairs for a list. With `combine`, every network's codes are merged frame by\n"
           "frame (the average of the log posteriors, renormalised: lnamerge), a\n"
           "reversed one run on each utterance backwards (lnareverse), each with its\n"
           "folder's delay; the probabilities are the merged ones.");
}

}  // namespace tarnopy
