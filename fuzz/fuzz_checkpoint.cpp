// The trainer's checkpoint, read from memory into a small network (3 inputs,
// 4 state units, 5 outputs): whatever it accepts holds only finite numbers
// and a consistent progress record.
#include <cmath>

#include "fuzz/fuzz.h"
#include "nettrain/checkpoint.h"

namespace {

SrnnNet* gNet = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gNet) {
    SrandInit(1);
    gNet = SrnnInit(3, 4, 5, 2, SRNN_TRAINING, 0.01f);  // kept for the whole run
  }
  fuzz::guarded([&] {
    fuzz::MemStream in(data, size);
    Progress p;
    readCheckpoint(in.stream(), "checkpoint", gNet, &p);
    if (p.epoch < 0 || p.badEpochs < 0 || p.badEpochs > p.epoch) abort();
    if (!(p.bestAccuracy == -1.0f || (p.bestAccuracy >= 0.0f && p.bestAccuracy <= 1.0f))) abort();
    for (const CheckpointMatrix& m : checkpointMatrices(gNet))
      for (int r = 0; r < m.nrows; r++)
        for (int c = 0; c < m.ncols; c++)
          if (!std::isfinite(m.rows[r][c])) abort();
  });
  return 0;
}
