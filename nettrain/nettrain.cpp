// nettrain: trains the library's recurrent network (SrnnNet) on a labelled
// corpus, by back-propagation through time over whole utterances, with the
// library's per-weight adaptive step (SrnnUpdate) after every batch.
//
//   nettrain corpus out/mymodel
//
// Inputs are exactly what netrun feeds the network (featplp's analysis and
// featnorm's byte code, computed in this process, decoded through the
// quantile table); the target of output step t is the phone of frame
// t - delay, so the result runs with netrun's defaults. Utterances of similar
// length are batched side by side and every time step is one matrix product
// (matmul.h: its sums in one fixed order, so that the same command gives the
// same model, byte for byte, on any x86-64 machine). The output folder becomes a complete model
// folder (trainer.h). A progress line goes to standard error every few seconds.
#include <cstring>

#include "nettrain/trainer.h"
#include "slib/slib.h"

int main(int argc, char** argv) {
  // Older versions ran featplp and featnorm from a folder given with -bin.
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-bin") == 0)
      Spanic("-bin is no longer taken: nettrain computes the features itself; leave it out\n");
  // Older versions ran their products through a BLAS on -threads threads.
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-threads") == 0)
      Spanic(
          "-threads is no longer taken: nettrain's products run on one thread, with the same bits "
          "on every machine; leave it out\n");

  TrainOptions o;
  // clang-format off
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version", "1.1",
      "-phi", "%s", &o.phiName, "phone set: the network's outputs in channel order (default: the shipped model's)",
      "-nstate", "%d", &o.nstate, "number of recurrent state units",
      "-delay", "%d", &o.delay, "frames between an input frame and its phone's output",
      "-warmup", "%d", &o.warmup, "passes on the first frame that settle the state",
      "-seed", "%d", &o.seed, "seed of the initial weights and the batch order",
      "-batch", "%d", &o.batchSize, "utterances side by side in one update",
      "-epochs", "%d", &o.maxEpochs, "most epochs to train",
      "-patience", "%d", &o.patience, "epochs without a better validation accuracy before stopping",
      "-step", "%f", &o.step, "initial step size of every weight",
      "-up", "%f", &o.up, "step factor when gradient and average change agree",
      "-down", "%f", &o.down, "step factor when they disagree",
      "-avg", "%f", &o.avgFactor, "weight of the old value in the average change",
      "-maxutts", "%d", &o.maxUtts, "use at most this many utterances per set (0: all)",
      "-jobs", "%d", &o.jobs, "threads computing the features while reading the corpus",
      "-init", "%s", &o.initName, "start from this network file's weights (net.rnn of a model)",
      "-reverse", nullptr, &o.reverse,
      "train on every utterance reversed in time, last frame first (network.txt: reverse 1)",
      "-bf16", nullptr, &o.bf16, "round net.wts's weights to bfloat16 values (netrun holds them in half the memory)",
      "-resume", nullptr, &o.resume, "continue from the output folder's checkpoint",
      "-replace", nullptr, &o.replace, "train a new model in place of the one in the output folder",
      "-forgetbest", nullptr, &o.forgetBest,
      "with -resume: forget the best validation accuracy (the validation set has changed)",
      nullptr,
      "corpus-dir", nullptr, nullptr, &o.corpusDir, "corpus folder (utts.tsv, raw/, lab/)",
      "out-dir", nullptr, nullptr, &o.outDir, "model folder to write (network, weights, priors, "
      "phone set, decoder settings, checkpoint)",
      nullptr);
  // clang-format on
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-nstate") == 0) o.nstateGiven = 1;

  // The shipped model's phone set, beside the program (build tree or
  // install prefix).
  char* shipped = o.phiName ? nullptr : SdataPath("en40/phones.phi");
  if (!o.phiName) o.phiName = shipped;
  if (!o.phiName)
    Spanic(
        "no phone set: the shipped one (share/tarno/en40/phones.phi beside the program) is "
        "missing; give -phi\n");
  Trainer trainer(o);
  trainer.prepareFolder();
  trainer.readCorpus();
  trainer.prepareModel();
  trainer.train();
  if (shipped) Sfree(shipped);
  return 0;
}
