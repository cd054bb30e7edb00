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
#include "lnadecode/worddecoder.h"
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
  WordDecoder* words = nullptr;   // the word decoder, when words are asked for
  bool wordLines = false;         // write lnawords' lines of words (NAME.wrd)
  bool wordCtm = false;           // and/or its -ctm lines (NAME.ctm)
  // The frequency warps tried on every file (featplp -freqWarp), best path
  // of the phone decoder wins; empty: featplp's own warp alone.
  std::vector<float> warps;
};

// The warps tried by -warps auto.
extern const std::vector<float> kDefaultWarps;

// Loads the weights file, and with a model folder holding phones.phi and
// priors.txt (decode true) the phone set, priors, decode.txt and
// phones.arpa as lnadecode -model DIR reads them. Errors end the process.
void loadBatchModel(BatchModel* model, const char* weights, const char* modelDir, bool decode);
// Adds the network of model folder `dir` (net.wts, network.txt) to the
// combination; errors (a network of other inputs or outputs) end the process.
void addBatchNet(BatchModel* model, const char* dir);
// Reads the word decoder of the model folder as lnawords -model DIR reads it
// (decode.txt, words.txt, the dictionary and the language model, or the
// grammar or key phrases of `sources`). Errors end the process.
void loadBatchWords(BatchModel* model, const char* modelDir, const WordSources& sources);
// Checks the warps (each must give featplp a usable warp) and keeps them;
// the model must have been loaded with its phone decoder.
void setBatchWarps(BatchModel* model, const std::vector<float>& warps);
// Frees what loadBatchModel read, once every worker is done.
void freeBatchModel(BatchModel* model);

// A worker's working state: the PLP analysis, its own copy of the network's
// units, the feature table and scratch frames.
struct BatchWorker;
BatchWorker* newBatchWorker(const BatchModel& model);
void freeBatchWorker(BatchWorker* worker);

// The warps' best-path scores of a file or a group of files: for each warp
// of the model's grid the sum of the scores, and the frames.
struct WarpScores {
  std::vector<double> sum;
  long frames = 0;
};

// Adds the scores of `input` at every warp to `scores` (sized here). Throws
// BatchFailure as runBatchFile does.
void scoreBatchWarps(const BatchModel& model, BatchWorker* worker, const std::string& input,
                     WarpScores* scores);

// The outputs of one file, as bytes.
struct FileOutputs {
  // In: a group's scores (one speaker's files) that choose the warp of the
  // file instead of its own; null: its own.
  const WarpScores* group = nullptr;
  std::string plp, lna, phn;
  std::string wrd, ctm;  // the words (when asked for)
  std::string warp;      // the warps' scores and the one chosen (when warps are tried)
  long frames = 0;       // PLP frames
  double seconds = 0.0;  // audio analysed
};

// Runs `input` (a headerless file of 16-bit samples, high byte first, or a
// WAVE file, as featplp takes it; ".gz" names decompressed) through every
// stage; with networks to combine, the LNA frames are the merge of every
// network's, as lnamerge makes them from the programs' streams. Throws
// BatchFailure for a file the stages cannot use, a text file, or one that
// yields no frames. `decode` false leaves out the phones. With warps, the file goes through
// featplp, featnorm, netrun and the phone decoder once per warp, and the outputs are those of the
// warp whose best path scores highest per frame (the first of equals), or of the warp its group's
// scores choose.
void runBatchFile(const BatchModel& model, BatchWorker* worker, const std::string& input,
                  bool decode, FileOutputs* out);

#endif
