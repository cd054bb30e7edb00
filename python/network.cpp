// netrun's network on arrays: the weights file is read by netrun's reader,
// and the codes run through netrun's frame loop on codes in memory
// (runNetworkCodes: warm-up on the first frame, the output `delay` frames
// behind the input), its forward pass and its posterior coding.
#include "netrun/network.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

namespace tarnopy {

namespace {

class PyNetwork {
 public:
  explicit PyNetwork(const py::object& weights) : fileName_(modelFile(weights, "net.wts")) {
    runLibrary([&] {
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
  const std::string& file() const { return fileName_; }

  py::object posteriors(const py::object& codes, int delay) {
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
    prob.reserve(total * nOut);
    lna.reserve(total * nOut);
    runLibrary([&] {
      RunOptions options;
      SoptionSet(SoptionFind(kRunOptionTable, kRunOptionCount, "delay", "network"), &options,
                 delay);
      memcpy(net_->unit, initial_.data(), sizeof(float) * initial_.size());
      struct Collect {
        std::vector<float>* prob;
        std::vector<unsigned char>* lna;
        size_t nOut;
      } collect{&prob, &lna, static_cast<size_t>(nOut)};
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
  std::string fileName_;
  Network* net_ = nullptr;
  std::vector<float> initial_;  // the unit values of the file, restored for every run
};

}  // namespace

void addNetwork(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<PyNetwork>(m, "Network",
                        "netrun's recurrent network, read from a weights file (the shipped\n"
                        "model's net.wts by default).")
      .def(py::init<const py::object&>(), "weights"_a = py::none())
      .def_property_readonly("inputs", &PyNetwork::inputs, "features per frame")
      .def_property_readonly("outputs", &PyNetwork::outputs, "phones (outputs) per frame")
      .def_property_readonly("states", &PyNetwork::states, "recurrent state units")
      .def_property_readonly("file", &PyNetwork::file, "the weights file")
      .def("posteriors", &PyNetwork::posteriors, "codes"_a, "delay"_a = RunOptions().delay,
           "netrun on byte-coded features (frames x inputs, uint8, as normalise gives),\n"
           "or on a list of utterances as one stream (the state runs on between them).\n"
           "Every run starts from the weights file's unit values, as netrun does.\n"
           "Returns (probabilities, lna): float32 posteriors and their LNA codes (uint8),\n"
           "each frames x outputs, the output `delay` frames behind the input as netrun\n"
           "writes it; a list of such pairs for a list.");
}

}  // namespace tarnopy
