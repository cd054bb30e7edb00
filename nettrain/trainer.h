// The trainer: its options, and one object that reads the corpus, prepares
// (or resumes) the network, runs the epochs and writes the model folder.
//
// The model folder it writes (what lnadecode -model and scripts read; the
// names are the model folder record's, slib/lna/modelfolder.h):
//   net.rnn      the library's network file of the best network so far
//                (best validation frame accuracy), without training record
//   net.wts      netrun's weights file converted from net.rnn (with -bf16 its
//                weights rounded to bfloat16 values)
//   priors.txt   phone priors from the training labels
//   phones.phi   a copy of the phone set file
//   decode.txt   the decoder's settings, lnadecode's defaults
//   network.txt  the delay and the front end the network was trained with,
//                and whether it reads utterances reversed in time (-reverse)
//   checkpoint   the whole training state after every epoch (-resume)
//   train.norm, valid.norm   the byte-coded features of the corpus, which the
//                next run in the folder reuses instead of computing them
//                again (work files: a model is complete without them)
// Every file is written under a temporary name and renamed when complete.
#ifndef NETTRAIN_TRAINER_H
#define NETTRAIN_TRAINER_H

#include <string>
#include <vector>

#include "featplp/plp_config.h"
#include "netrun/options.h"
#include "netrun/runloop.h"
#include "nettrain/checkpoint.h"
#include "nettrain/corpus.h"
#include "nettrain/rnnbatch.h"
#include "slib/lna/modelfolder.h"

struct TrainOptions {
  const char* phiName = nullptr;
  const char* corpusDir = nullptr;
  const char* outDir = nullptr;
  const char* initName = nullptr;  // network file whose weights start the training
  // The delay and the warm-up are netrun's: the network runs as it was trained.
  int nstate = 256, delay = RunOptions().delay, warmup = kNetrunWarmUpPasses;
  int seed = 1, batchSize = 16, maxEpochs = 40, patience = 3;
  int maxUtts = 0, resume = 0, replace = 0, forgetBest = 0, jobs = 2, bf16 = 0;
  int reverse = 0;      // train on every utterance reversed in time (network.txt: reverse 1)
  int nstateGiven = 0;  // -nstate was given: the -init network and the checkpoint must agree
  float step = 0.005f, up = 1.2f, down = 0.85f, avgFactor = 0.8f;
};

// Ends the process with a message naming the first option out of range.
void checkOptions(const TrainOptions& o);

// The bfloat16 value nearest to x (ties to even), as a float.
float roundToBfloat16(float x);

struct Batch {
  std::vector<TrainUtt> utts;
  int64_t frames = 0;
};

// Utterances sorted by length, cut into batches of at most `size`.
std::vector<Batch> makeBatches(const std::vector<CorpusUtt>& corpus, int size);

class Trainer {
 public:
  explicit Trainer(const TrainOptions& options);
  ~Trainer();
  // Refuses an output folder that holds a model unless resuming or
  // replacing; makes the folder, and holds it for this run: a folder
  // another nettrain is writing is refused, and the temporaries of a run
  // that was killed are removed (and named).
  void prepareFolder();
  void readCorpus();
  // Writes priors.txt, phones.phi, decode.txt and network.txt; makes the network and,
  // with -resume, loads the checkpoint.
  void prepareModel();
  void train();

 private:
  std::string file(const char* name) const { return out + "/" + name; }
  void removeLeftovers();
  std::string file(SmodelFile kind) const { return file(SmodelFileName(kind)); }
  void runEpoch();
  void writeNetwork();

  TrainOptions o;
  std::string out;
  std::vector<PhiRecord> phones;
  const int nInput = PlpConfig().nplp;  // the front end's channels
  std::vector<CorpusUtt> trainSet, validSet;
  int64_t trainFrames = 0;
  SrnnNet* net = nullptr;
  RnnBatch* engine = nullptr;
  Progress progress;
  std::vector<Batch> sortedBatches, validBatches;
  double started = 0;   // seconds on the steady clock
  int folderLock = -1;  // the output folder, locked while this run writes it
};

#endif
