// netrun: runs a recurrent network over byte-coded feature frames and writes
// phone-probability frames `delay` frames late.
//
// Example, the live chain:
//   wavstream a.raw | featplp -online | featnorm | netrun net.wts - - | lnagrab grab.lna
//
// Frame loop. Per utterance the program fills (nothing written while fewer
// than `delay` frames are pending), streams (one output per input, output j
// being the network's reply `delay` frames after input j) and, at the
// end-of-utterance flag, flushes: `delay` more passes with the last frame
// held in the inputs, writing one output for each frame still pending, the
// last marked with bit 7. Each output carries its own input frame's flag bits
// 0..6. The recurrent state runs on from one utterance to the next.
//
// Every input and option is read and checked before the output is opened,
// so a failed run leaves an existing output file as it was; an output that
// is the same file as one of the inputs is refused.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "netrun/context.h"
#include "netrun/input.h"
#include "netrun/lin.h"
#include "netrun/network.h"
#include "netrun/options.h"
#include "netrun/posteriors.h"
#include "slib/core/core.h"
#include "slib/lna/lna.h"

namespace {

constexpr int kWarmUpPasses = 20;

// Flags of the frames whose output is still pending, oldest first; holds at
// most delay + 1 entries, allocated once.
class FlagQueue {
 public:
  explicit FlagQueue(int capacity) : flags_(capacity) {}
  int size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push(int flag) {
    flags_[(head_ + size_) % flags_.size()] = flag;
    size_++;
  }
  int pop() {
    int f = flags_[head_];
    head_ = (head_ + 1) % flags_.size();
    size_--;
    return f;
  }

 private:
  std::vector<int> flags_;
  int head_ = 0;
  int size_ = 0;
};

// Ends the process when `out` names an existing file that is also `input`
// (the same device and inode).
void refuseSameFile(const char* out, const struct stat& outSt, const char* input,
                    const struct stat& inSt) {
  if (outSt.st_dev == inSt.st_dev && outSt.st_ino == inSt.st_ino)
    Spanic("output file %s is the same file as the input %s\n", out, input);
}

// Opens the output ("-": standard output) after checking it against every
// input named on the command line.
FILE* openOutput(const RunOptions& o, const ContextModel* context, const DataStorage* data) {
  if (strcmp(o.outFile, "-") == 0) {
    if (!o.asciiOut)
      SrefuseTerminal(stdout, o.fpOut ? "float posterior frames" : "phone-probability frames");
    return stdout;
  }
  struct stat outSt, st;
  if (stat(o.outFile, &outSt) == 0) {
    if (fstat(fileno(data->stream), &st) == 0) refuseSameFile(o.outFile, outSt, data->name, st);
    std::vector<const char*> inputs = {o.weightsFile, o.linWts, o.cdWtList, o.ciPhones, o.cdPhones};
    if (context)
      for (int k = 0; k < context->nCdNet; k++) inputs.push_back(context->wtList[k]);
    for (const char* in : inputs)
      if (in && stat(in, &st) == 0) refuseSameFile(o.outFile, outSt, in, st);
  }
  return Sfopen(o.outFile, "w");
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options;
  procComLine(argc, argv, &options);

  Network* net = readNetwork(options.weightsFile,
                             "; the weights file comes first (netrun {options} weights-file "
                             "feature-file out-file): are the weights and the feature file "
                             "swapped?");
  LinearTransform* lin = options.lin ? initLIN(options.linWts, net->nInput) : nullptr;
  ContextModel* context = nullptr;
  if (options.context) {
    context = setUpContext(options, *net);
    createContext(options, *net, context);
  }
  DataStorage* data = InitDataStorage(options, net->nInput);
  FILE* out = openOutput(options, context, data);
  Frame* frame = InitFrameStorage(net->nInput);
  Posteriors* posteriors = initPosteriors(*net, context);
  FlagQueue pending(options.delay + 1);

  auto emit = [&](int flag) {
    computePosteriors(posteriors, *net, context, options);
    outputPosteriors(posteriors, options, out, flag);
  };

  if (ReadFrame(frame, data)) {
    // Warm-up, once per run: let the recurrent state settle on the first
    // frame.
    SetInput(net, lin, frame->value);
    for (int p = 0; p < kWarmUpPasses; p++) {
      forward(net);
      saveState(net);
    }
    // The posteriors of a pass are computed before its state is copied: the
    // context networks read the state that entered the pass.
    do {
      SetInput(net, lin, frame->value);
      forward(net);
      pending.push(frame->flag & 0x7F);
      const bool endOfUtterance = frame->flag & SLNA_END_OF_UTTERANCE;
      if (pending.size() > options.delay) {
        int flag = pending.pop();
        if (endOfUtterance && pending.empty()) flag |= SLNA_END_OF_UTTERANCE;  // -delay 0
        emit(flag);
      }
      saveState(net);
      if (endOfUtterance) {
        // Always `delay` passes, so that output j stays the reply `delay`
        // frames after input j; an utterance shorter than the delay writes
        // only the last passes, one per input frame.
        const int firstWritten = options.delay - pending.size();
        for (int p = 0; p < options.delay; p++) {
          forward(net);
          if (p >= firstWritten) {
            int flag = pending.pop();
            if (pending.empty()) flag |= SLNA_END_OF_UTTERANCE;
            emit(flag);
          }
          saveState(net);
        }
      }
    } while (ReadFrame(frame, data));
  }

  closeDataStorage(data);
  if (out != stdout) Sfclose(out);
  freePosteriors(posteriors);
  freeFrameStorage(frame);
  freeContext(context);
  freeLIN(lin);
  freeNetwork(net);
  return 0;
}
