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
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netrun/network.h"
#include "slib/core/core.h"

namespace {

constexpr int kWarmUpPasses = 20;
constexpr int kMaxDelay = 10000;

[[noreturn]] void printUsageExit(FILE* stream) {
  fprintf(stream, "syntax: netrun {options} weights-file feature-file out-file\n");
  fprintf(stream, "    -h, -help\t\tPrint this message\n");
  fprintf(stream, "    -fpIn\t\tInput in binary floating point (default byte encoded)\n");
  fprintf(stream, "    -fpOut\t\tOutput in binary floating point (default byte encoded)\n");
  fprintf(stream, "    -asciiOut\t\tOutput in ascii format (default byte encoded)\n");
  fprintf(stream, "    -delay     %d\tnumber of frames to delay target output\n", 4);
  fprintf(stream, "    -alpha     %4.2f\tcd-ci match factor\n", 0.5);
  fprintf(stream, "    -probfloor %f\tphone deactivation threshold used in decoder\n", 2.5e-5);
  fprintf(stream, "    -lin       <linWts>\tlinear input network filename\n");
  fprintf(stream,
          "    -context   <cd-wt-list> <ci-phones> <cd-phones>  context dependent modeling\n");
  exit(stream == stderr ? 1 : 0);
}

[[noreturn]] void usageError(const char* message, const char* detail) {
  fprintf(stderr, "netrun: %s%s\n", message, detail);
  printUsageExit(stderr);
}

// Removes argument i, shifting the later ones down.
void updateArgs(int* nargs, char** args, int i) {
  for (int j = i; j + 1 < *nargs; j++) args[j] = args[j + 1];
  (*nargs)--;
}

int parseInt(const char* flag, const char* text) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno || end == text || *end != '\0' || v < INT_MIN || v > INT_MAX) {
    fprintf(stderr, "netrun: bad integer for %s: %s\n", flag, text);
    exit(1);
  }
  return static_cast<int>(v);
}

float parseFloat(const char* flag, const char* text) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(text, &end);
  if (errno || end == text || *end != '\0') {
    fprintf(stderr, "netrun: bad number for %s: %s\n", flag, text);
    exit(1);
  }
  return static_cast<float>(v);
}

// Scans the arguments from the last to the first, removing every option with
// its values; the last three arguments left are the file names.
void procComLine(int argc, char** argv, RunOptions* o) {
  std::vector<char*> args(argv, argv + argc);
  int nargs = argc;
  for (int i = nargs - 1; i >= 1; i--) {
    const char* a = args[i];
    // Number of values the option at i takes, or -1 when it is no option.
    int nValues = -1;
    if (!strcmp(a, "-h") || !strcmp(a, "-help")) printUsageExit(stdout);
    if (!strcmp(a, "-fpIn") || !strcmp(a, "-fpOut") || !strcmp(a, "-asciiOut")) nValues = 0;
    if (!strcmp(a, "-delay") || !strcmp(a, "-alpha") || !strcmp(a, "-probfloor") ||
        !strcmp(a, "-lin"))
      nValues = 1;
    if (!strcmp(a, "-context")) nValues = 3;
    if (nValues < 0) continue;
    if (i + nValues >= nargs) usageError("missing value for ", a);
    char** v = &args[i + 1];
    if (!strcmp(a, "-fpIn")) o->fpIn = 1;
    else if (!strcmp(a, "-fpOut")) o->fpOut = 1;
    else if (!strcmp(a, "-asciiOut")) o->asciiOut = 1;
    else if (!strcmp(a, "-delay")) o->delay = parseInt(a, v[0]);
    else if (!strcmp(a, "-alpha")) o->alpha = parseFloat(a, v[0]);
    else if (!strcmp(a, "-probfloor")) o->probfloor = parseFloat(a, v[0]);
    else if (!strcmp(a, "-lin")) { o->lin = 1; o->linWts = v[0]; }
    else if (!strcmp(a, "-context")) {
      o->context = 1;
      o->cdWtList = v[0];
      o->ciPhones = v[1];
      o->cdPhones = v[2];
    }
    for (int k = 0; k <= nValues; k++) updateArgs(&nargs, args.data(), i);
  }
  if (nargs - 1 < 3) printUsageExit(stderr);
  for (int i = 1; i < nargs - 3; i++) fprintf(stderr, "netrun: ignoring argument %s\n", args[i]);
  o->weightsFile = args[nargs - 3];
  o->featureFile = args[nargs - 2];
  o->outFile = args[nargs - 1];
  if (o->delay < 0 || o->delay > kMaxDelay) {
    fprintf(stderr, "netrun: -delay must be between 0 and %d: %d\n", kMaxDelay, o->delay);
    exit(1);
  }
}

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

int main(int argc, char** argv) {
  RunOptions options;
  procComLine(argc, argv, &options);

  FILE* out = strcmp(options.outFile, "-") == 0 ? stdout : Sfopen(options.outFile, "w");
  Network* net = InitNetwork(options);
  if (options.lin) initLIN(options, net);
  if (options.context) {
    setUpContext(options, net);
    createContext(options, net);
  }
  const int n = net->nInputSet;
  DataStorage* data = InitDataStorage(options, n);
  Frame* frame = InitFrameStorage(n);
  FlagQueue pending(options.delay + 1);

  if (!ReadFrame(frame, n, options, data)) {
    if (out != stdout) Sfclose(out);
    return 0;
  }

  // Warm-up, once per run: let the recurrent state settle on the first frame.
  SetInput(net, frame->value);
  for (int p = 0; p < kWarmUpPasses; p++) {
    forward(net);
    saveState(net);
  }

  // With -context the context networks read the state that entered the
  // current pass, so the state is copied only after the frame is written.
  do {
    SetInput(net, frame->value);
    forward(net);
    pending.push(frame->flag & 0x7F);
    const bool endOfUtterance = frame->flag & 0x80;
    if (pending.size() > options.delay) {
      int flag = pending.pop();
      if (endOfUtterance && pending.empty()) flag |= 0x80;  // only with -delay 0
      outputPosteriors(net, options, out, flag);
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
          if (pending.empty()) flag |= 0x80;
          outputPosteriors(net, options, out, flag);
        }
        saveState(net);
      }
    }
  } while (ReadFrame(frame, n, options, data));

  if (out != stdout) Sfclose(out);
  return 0;
}
