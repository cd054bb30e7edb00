#include "netrun/runloop.h"

#include <vector>

#include "slib/lna/lna.h"

namespace {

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

}  // namespace

void runNetwork(Network* net, LinearTransform* lin, ContextModel* context,
                const RunOptions& options, DataStorage* data, NetrunEmit emit, void* user) {
  Frame* frame = InitFrameStorage(net->nInput);
  Posteriors* posteriors = initPosteriors(*net, context);
  FlagQueue pending(options.delay + 1);
  auto answer = [&](int flag) {
    computePosteriors(posteriors, *net, context, options);
    emit(user, posteriors, flag);
  };

  if (ReadFrame(frame, data)) {
    // Warm-up, once per run: let the recurrent state settle on the first
    // frame.
    SetInput(net, lin, frame->value);
    for (int p = 0; p < kNetrunWarmUpPasses; p++) {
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
        answer(flag);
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
            answer(flag);
          }
          saveState(net);
        }
      }
    } while (ReadFrame(frame, data));
  }
  freePosteriors(posteriors);
  freeFrameStorage(frame);
}
