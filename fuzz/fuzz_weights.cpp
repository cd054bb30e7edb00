// netrun's binary inputs: the weights file (readNetwork) and the linear
// input transform (initLIN), which share the float reader. First byte: bit 0
// a regular file or a pipe, bit 1 the weights file or a transform for 0 to 15
// inputs (bits 2 to 5); the rest is the file. A network that reads is run
// for two passes.
#include "fuzz/fuzz.h"
#include "netrun/lin.h"
#include "netrun/network.h"

namespace {

void readAndRun(const char* name, bool transform, int nInput) {
  if (transform) {
    freeLIN(initLIN(name, nInput));
    return;
  }
  Network* net = readNetwork(name);
  for (int pass = 0; pass < 2; pass++) {
    forward(net);
    saveState(net);
  }
  freeNetwork(net);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool pipeLike = data[0] & 1;
  const bool transform = data[0] & 2;
  const int nInput = (data[0] >> 2) & 15;
  fuzz::guarded([&] {
    if (pipeLike) {
      fuzz::FifoFile in(data + 1, size - 1);
      readAndRun(in.name(), transform, nInput);
    } else {
      fuzz::MemFile in(data + 1, size - 1);
      readAndRun(in.name(), transform, nInput);
    }
  });
  return 0;
}
