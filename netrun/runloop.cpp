#include "netrun/runloop.h"

#include <vector>

#include "slib/lna/lna.h"
#include "slib/numerics/vector.h"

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

void runNetworkFrames(Network* net, LinearTransform* lin, ContextModel* context,
                      const RunOptions& options, NetrunNext next, void* source, NetrunEmit emit,
                      void* user) {
  Frame* frame = InitFrameStorage(net->nInput);
  Posteriors* posteriors = initPosteriors(*net, context);
  FlagQueue pending(options.delay + 1);
  auto answer = [&](int flag) {
    computePosteriors(posteriors, *net, context, options);
    emit(user, posteriors, flag);
  };

  if (next(source, frame)) {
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
    } while (next(source, frame));
  }
  freePosteriors(posteriors);
  freeFrameStorage(frame);
}

void runNetwork(Network* net, LinearTransform* lin, ContextModel* context,
                const RunOptions& options, DataStorage* data, NetrunEmit emit, void* user) {
  runNetworkFrames(
      net, lin, context, options,
      [](void* source, Frame* frame) {
        return ReadFrame(frame, static_cast<DataStorage*>(source));
      },
      data, emit, user);
}

namespace {

// Byte codes in memory, decoded frame by frame.
struct CodeSource {
  const unsigned char* codes;
  const unsigned char* flags;
  long nFrames;
  long next;
  int n;
  float* table;  // the normal quantile table of the codes
};

bool nextCodedFrame(void* source, Frame* frame) {
  CodeSource* s = static_cast<CodeSource*>(source);
  if (s->next == s->nFrames) return false;
  const unsigned char* code = s->codes + static_cast<size_t>(s->next) * s->n;
  for (int i = 0; i < s->n; i++) frame->value[i] = s->table[code[i]];
  frame->flag = s->flags[s->next++];
  return true;
}

}  // namespace

void runNetworkCodes(Network* net, LinearTransform* lin, ContextModel* context,
                     const RunOptions& options, const unsigned char* codes,
                     const unsigned char* flags, long nFrames, NetrunEmit emit, void* user) {
  CodeSource source{codes, flags, nFrames, 0, net->nInput, SmkIerfTab()};
  runNetworkFrames(net, lin, context, options, nextCodedFrame, &source, emit, user);
  Sfree(source.table);
}
