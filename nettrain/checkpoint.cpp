/*
 * Writes and reads the trainer's checkpoint. writeCheckpoint emits the magic text, five int32
 * values and four floats, then every matrix of checkpointMatrices row by row. readCheckpoint reads
 * the same sequence, so both rely on that list keeping one order. The reader checks each field and
 * ends the process with a message naming the file and the field. checkpointSizes reads only the
 * three sizes and then closes the file.
 */
#include "nettrain/checkpoint.h"

#include <cmath>
#include <cstring>

namespace {

// sizeof kMagic counts the terminating NUL, so sizeof kMagic - 1 is the 22 bytes actually in the
// file.
const char kMagic[] = "NETTRAIN CHECKPOINT 1\n";

// Reads `count` 4-byte words (high byte first); a short read names the field.
void readWords(void* to, int count, FILE* in, const char* name, const char* field) {
  // ferror separates a read error from a file cut short; both end the process, with different
  // messages.
  if (fread(to, 4, static_cast<size_t>(count), in) != static_cast<size_t>(count)) {
    if (ferror(in)) Sperror("%s: reading the %s", name, field);
    Spanic("%s: the checkpoint ends inside the %s\n", name, field);
  }
  if (!SbyteOrderHL()) Sswab4(to, to, 4 * count);
}

void readMagic(FILE* in, const char* name) {
  // The buffer is one byte longer than the text and zeroed, so strcmp sees a terminated string; a
  // short file and a wrong text both count as not a checkpoint.
  char magic[sizeof kMagic] = {0};
  if (fread(magic, 1, sizeof kMagic - 1, in) != sizeof kMagic - 1 || strcmp(magic, kMagic) != 0)
    Spanic("%s: not a nettrain checkpoint\n", name);
}

}  // namespace

std::vector<CheckpointMatrix> weightMatrices(SrnnNet* net) {
  const int I = net->nInput + 1, S = net->nState, O = net->nOutput;
  return {{"weights IO", net->wIO, O, I},
          {"weights IS", net->wIS, S, I},
          {"weights SO", net->wSO, O, S},
          {"weights SS", net->wSS, S, S}};
}

std::vector<CheckpointMatrix> checkpointMatrices(SrnnNet* net) {
  SrnnTrain* t = net->train;
  const int I = net->nInput + 1, S = net->nState, O = net->nOutput;
  // The weights come first, then the averages, then the steps; file offsets depend on this order.
  std::vector<CheckpointMatrix> all = weightMatrices(net);
  all.insert(all.end(), {{"averages IO", t->avgIO, O, I},
                         {"averages IS", t->avgIS, S, I},
                         {"averages SO", t->avgSO, O, S},
                         {"averages SS", t->avgSS, S, S},
                         {"steps IO", t->stepIO, O, I},
                         {"steps IS", t->stepIS, S, I},
                         {"steps SO", t->stepSO, O, S},
                         {"steps SS", t->stepSS, S, S}});
  return all;
}

void writeCheckpoint(FILE* out, SrnnNet* net, const Progress& p) {
  Sfwrite(kMagic, 1, sizeof kMagic - 1, out);
  int32_t ints[5] = {net->nInput, net->nState, net->nOutput, p.epoch, p.badEpochs};
  SfwriteHL(ints, 4, 5, out);
  float floats[4] = {p.bestAccuracy, net->train->passes, net->train->initStep,
                     net->train->meanStep};
  SfwriteHL(floats, 4, 4, out);
  for (const CheckpointMatrix& m : checkpointMatrices(net))
    for (int r = 0; r < m.nrows; r++) SfwriteHL(m.rows[r], 4, m.ncols, out);
}

void checkpointSizes(const char* name, int sizes[3]) {
  FILE* in = Sfopen(name, "rb");
  readMagic(in, name);
  int32_t ints[3];
  readWords(ints, 3, in, name, "sizes");
  Sfclose(in);
  for (int k = 0; k < 3; k++) sizes[k] = ints[k];
}

void readCheckpoint(FILE* in, const char* name, SrnnNet* net, Progress* p) {
  readMagic(in, name);
  int32_t ints[5];
  readWords(ints, 5, in, name, "sizes");
  // The sizes must equal this network's; a checkpoint is never reshaped.
  if (ints[0] != net->nInput || ints[1] != net->nState || ints[2] != net->nOutput)
    Spanic("%s: checkpoint of a %d-%d-%d network, this run makes %d-%d-%d\n", name, ints[0],
           ints[1], ints[2], net->nInput, net->nState, net->nOutput);
  if (ints[3] < 0) Spanic("%s: bad epoch count %d: expected 0 or more\n", name, ints[3]);
  // The bad-epoch count can't exceed the epochs done: epoch 3 with badEpochs 4 is refused.
  if (ints[4] < 0 || ints[4] > ints[3])
    Spanic("%s: bad count of epochs without progress %d: expected 0 to the epoch count %d\n", name,
           ints[4], ints[3]);
  float floats[4];
  readWords(floats, 4, in, name, "training state");
  const float best = floats[0];
  // The test is negated so that NaN, which fails every comparison, is refused too.
  if (!(best == -1.0f || (best >= 0.0f && best <= 1.0f)))
    Spanic("%s: bad best validation accuracy %g: expected 0 to 1, or -1 for none\n", name, best);
  // Every epoch is validated, so a best accuracy exists exactly when an epoch
  // is done.
  if ((ints[3] > 0) != (best >= 0.0f))
    Spanic("%s: best validation accuracy %g does not fit %d epochs done\n", name, best, ints[3]);
  // isfinite refuses NaN and infinities; the pass count may be 0, while the initial step must be
  // above 0.
  if (!(std::isfinite(floats[1]) && floats[1] >= 0.0f))
    Spanic("%s: bad pass count %g: expected a number of 0 or more\n", name, floats[1]);
  if (!(std::isfinite(floats[2]) && floats[2] > 0.0f))
    Spanic("%s: bad initial step %g: expected a positive number\n", name, floats[2]);
  if (!(std::isfinite(floats[3]) && floats[3] >= 0.0f))
    Spanic("%s: bad mean step %g: expected a number of 0 or more\n", name, floats[3]);
  // Rows are read straight into the network's matrices; a non-finite value ends the process.
  for (const CheckpointMatrix& m : checkpointMatrices(net))
    for (int r = 0; r < m.nrows; r++) {
      readWords(m.rows[r], m.ncols, in, name, m.name);
      for (int c = 0; c < m.ncols; c++)
        if (!std::isfinite(m.rows[r][c]))
          Spanic("%s: %s row %d column %d is not a finite number\n", name, m.name, r, c);
    }
  // One more byte means a longer file than the layout allows.
  if (getc(in) != EOF) Spanic("%s: data after the checkpoint's last matrix\n", name);
  // getc also returns EOF on a read error, so ferror tells the two apart.
  if (ferror(in)) Sperror("%s: reading", name);
  // Progress and the training scalars are assigned only after every check has passed.
  p->epoch = ints[3];
  p->badEpochs = ints[4];
  p->bestAccuracy = best;
  net->train->passes = floats[1];
  net->train->initStep = floats[2];
  net->train->meanStep = floats[3];
}
