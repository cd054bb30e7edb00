// The recogniser's stages over one file, in memory: the model loaded once
// and shared, a worker's own working state, and one call that turns an audio
// file into the bytes featplp, featnorm | netrun and lnadecode -model write
// for it.
//
// The stages are the programs' own library code (plpcore, featnormcore,
// netcore, lnadecodecore) called with the settings the programs use by
// default, so the bytes are the programs' bytes. Intermediate streams are
// memory streams: no file and no process per stage.
//
// Errors inside the library end up in the fatal hook, which the batch
// program turns into a C++ exception (BatchFailure) so that one bad file
// fails alone; a file whose input is not what the stages read, or that
// yields no frames, fails the same way.
#ifndef TARNOBATCH_STAGES_H
#define TARNOBATCH_STAGES_H

#include <cstdio>
#include <string>
#include <vector>

#include "featplp/plp.h"
#include "lnadecode/phoneloop.h"
#include "netrun/network.h"
#include "netrun/options.h"

// What a failed file throws; the message names the file.
struct BatchFailure {
  std::string message;
};

// A further network of a combination (-combine): its posteriors are merged
// with the main network's (SlnaMergeCodes) before the phones are decoded.
struct BatchNet {
  std::string dir;
  Network* network = nullptr;
  std::vector<float> unitStart;
  RunOptions net;        // its folder's delay
  bool reverse = false;  // its network.txt says reverse 1: run on each utterance reversed
};

// The loaded model, read-only while workers run.
struct BatchModel {
  PlpConfig plp;                              // featplp's defaults
  float hiPassFreq = PlpConfig().hiPassFreq;  // featplp's DC filter corner
  RunOptions net;                             // netrun's defaults (LNA output, delay 4)
  Network* network = nullptr;    // the weights; every worker runs its own copy of the units
  std::vector<float> unitStart;  // the units as read from the weights file
  bool decode = false;           // phones with the phone loop
  std::vector<std::string> phones;
  PhoneLoop loop;
  std::vector<BatchNet> combine;  // further networks merged with the main one
};

// Loads the weights file, and with a model folder holding phones.phi and
// priors.txt (decode true) the phone set, priors, decode.txt and
// phones.arpa as lnadecode -model DIR reads them. Errors end the process.
void loadBatchModel(BatchModel* model, const char* weights, const char* modelDir, bool decode);
// Adds the network of model folder `dir` (net.wts, network.txt) to the
// combination; errors (a network of other inputs or outputs) end the process.
void addBatchNet(BatchModel* model, const char* dir);
// Frees what loadBatchModel read, once every worker is done.
void freeBatchModel(BatchModel* model);

// A worker's working state: the PLP analysis, its own copy of the network's
// units, the feature table and scratch frames.
struct BatchWorker;
BatchWorker* newBatchWorker(const BatchModel& model);
void freeBatchWorker(BatchWorker* worker);

// The outputs of one file, as bytes.
struct FileOutputs {
  std::string plp, lna, phn;
  long frames = 0;       // PLP frames
  double seconds = 0.0;  // audio analysed
};

// Runs `input` (a headerless file of 16-bit samples, high byte first, or a
// WAVE file, as featplp takes it; ".gz" names decompressed) through every
// stage; with networks to combine, the LNA frames are the merge of every
// network's, as lnamerge makes them from the programs' streams. Throws
// BatchFailure for a file the stages cannot use, a text file, or one that
// yields no frames. `decode` false leaves out the phones.
void runBatchFile(const BatchModel& model, BatchWorker* worker, const std::string& input,
                  bool decode, FileOutputs* out);

#endif
