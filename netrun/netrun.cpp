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
// The weights: a model folder given for the weights file means its net.wts,
// run with the delay stored in the folder (unless -delay is given); without
// a weights file the shipped model (share/tarno/en40 beside the program).
//
// Every input and option is read and checked before the output is opened,
// so a failed run leaves an existing output file as it was; an output that
// is the same file as one of the inputs is refused.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "netrun/context.h"
#include "netrun/input.h"
#include "netrun/lin.h"
#include "netrun/network.h"
#include "netrun/options.h"
#include "netrun/posteriors.h"
#include "netrun/runloop.h"
#include "slib/core/core.h"
#include "slib/lna/lna.h"
#include "slib/lna/modelfolder.h"

namespace {

// The weights file to read: the one named, or the model folder's, whose
// stored delay then applies unless -delay was given.
std::string weightsOf(RunOptions& o) {
  std::string dir;
  if (!o.weightsFile) {
    char* shipped = SmodelShipped();
    if (!shipped)
      Spanic(
          "no weights file given and no shipped model found beside the program: name a weights "
          "file or a model folder\n");
    dir = shipped;
    Sfree(shipped);
  } else if (SmodelIsFolder(o.weightsFile)) {
    dir = o.weightsFile;
  } else {
    return o.weightsFile;
  }
  SnetRun run{};
  run.delay = o.delay;
  if (SmodelReadRun(dir.c_str(), &run) && !o.delayGiven) o.delay = run.delay;
  char* path = SmodelPath(dir.c_str(), SMODEL_WEIGHTS);
  const std::string weights = path;
  Sfree(path);
  return weights;
}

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
  const std::string weights = weightsOf(options);
  options.weightsFile = weights.c_str();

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
  SrefuseOutputIsInput(options.featureFile, out);
  // Each frame is flushed unless the next input frame is already in the
  // input buffer: a consumer down the pipe gets every frame before netrun
  // could wait for input (a live pipe: frame by frame), while a stream that
  // arrives faster than it is processed costs one write per input block, not
  // one per frame.
  struct Writer {
    const RunOptions* options;
    FILE* out;
    const DataStorage* data;
  } writer{&options, out, data};
  runNetwork(
      net, lin, context, options, data,
      [](void* user, Posteriors* posteriors, int flag) {
        Writer* w = static_cast<Writer*>(user);
        outputPosteriors(posteriors, *w->options, w->out, flag, !FrameWaiting(w->data));
      },
      &writer);

  closeDataStorage(data);
  if (out != stdout) Sfclose(out);
  freeContext(context);
  freeLIN(lin);
  freeNetwork(net);
  return 0;
}
