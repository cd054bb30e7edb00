// netrun's feature input: byte-coded frames and -fpIn float frames, read by
// InitDataStorage and ReadFrame and run through a small network, with the
// flush of `delay` passes at every end of utterance and the posteriors
// written in the form the options ask for (to /dev/null). First byte: ninp
// (1 to 40); second byte: bit 0 -fpIn, bit 1 a pipe or a regular file,
// bits 2 to 5 -delay (0 to 15), bits 6 and 7 the output form (LNA, -fpOut,
// -asciiOut); the rest is the frame stream. Every whole frame is read, and
// an input that ends inside a frame is refused: the count of frames and the
// outcome follow from the input's length.
#include <cstring>
#include <map>

#include "fuzz/fuzz.h"
#include "netrun/input.h"
#include "netrun/lin.h"
#include "netrun/network.h"
#include "netrun/posteriors.h"
#include "netrun/weights_file.h"
#include "slib/lna/lna.h"

namespace {

// A network of nInput inputs, 3 state units, 2 hidden units and 4 outputs,
// read through readNetwork once per input count and kept for the run; its
// initial units, restored before each input.
struct Cached {
  Network* net;
  std::vector<float> initial;
};

Cached& networkFor(int nInput) {
  static std::map<int, Cached>* cache = new std::map<int, Cached>;  // kept for the run
  auto found = cache->find(nInput);
  if (found != cache->end()) return found->second;
  WeightsLayout layout;
  layout.nInput = nInput;
  layout.nState = 3;
  layout.nHidden = 2;
  layout.nOutput = 4;
  std::vector<float> w(weightsCount(layout));
  for (size_t i = 0; i < w.size(); i++) w[i] = static_cast<float>(static_cast<int>(i % 7) - 3) / 4;
  FILE* f = tmpfile();
  writeWeights(f, layout, w.data());
  fflush(f);
  std::string name = "/proc/self/fd/" + std::to_string(fileno(f));
  Network* net = readNetwork(strdup(name.c_str()));  // the name stays for messages
  fclose(f);
  Cached& c = (*cache)[nInput];
  c.net = net;
  c.initial.assign(net->unit, net->unit + net->nUnit);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int ninp = 1 + data[0] % 40;
  RunOptions options;
  options.fpIn = data[1] & 1;
  const bool pipeLike = data[1] & 2;
  options.delay = (data[1] >> 2) & 15;
  options.fpOut = (data[1] >> 6) == 1;
  options.asciiOut = (data[1] >> 6) >= 2;
  const size_t bytes = size - 2;
  const size_t frameBytes =
      options.fpIn ? 4 + 4 * static_cast<size_t>(ninp) : static_cast<size_t>(SbyteFrameBytes(ninp));
  Cached& cached = networkFor(ninp);
  Network* net = cached.net;
  std::copy(cached.initial.begin(), cached.initial.end(), net->unit);
  static FILE* sink = fopen("/dev/null", "w");

  size_t frames = 0;
  bool failed = true;
  fuzz::guarded([&] {
    auto run = [&](const char* name) {
      options.featureFile = name;
      DataStorage* input = InitDataStorage(options, ninp);
      input->warned = true;  // no warning line per input on the fuzzer's output
      Frame* frame = InitFrameStorage(ninp);
      Posteriors* posteriors = initPosteriors(*net, nullptr);
      while (ReadFrame(frame, input)) {
        frames++;
        SetInput(net, nullptr, frame->value);
        forward(net);
        computePosteriors(posteriors, *net, nullptr, options);
        outputPosteriors(posteriors, options, sink, frame->flag & 0x7F);
        saveState(net);
        if (frame->flag & SBYTE_END_OF_UTTERANCE)
          for (int p = 0; p < options.delay; p++) {
            forward(net);
            computePosteriors(posteriors, *net, nullptr, options);
            outputPosteriors(posteriors, options, sink,
                             p + 1 == options.delay ? SLNA_END_OF_UTTERANCE : 0);
            saveState(net);
          }
      }
      freePosteriors(posteriors);
      freeFrameStorage(frame);
      closeDataStorage(input);
      failed = false;
    };
    if (pipeLike) {
      fuzz::FifoFile in(data + 2, bytes);
      run(in.name());
    } else {
      fuzz::MemFile in(data + 2, bytes);
      run(in.name());
    }
  });
  if (failed != (bytes % frameBytes != 0)) abort();
  if (!failed && frames != bytes / frameBytes) abort();
  return 0;
}
