// The model folder: the one place that knows which files make a model and
// what they are called, and the record of how its network is to be run.
//
//   net.wts      netrun's weights file
//   net.rnn      the library's network file (SrnnRead), the trainer's output
//   phones.phi   the phone set: channel i of the network's output is phone i
//   priors.txt   the phone priors (modelfiles.h)
//   decode.txt   the phone decoder's tuned settings (lnadecode/settings.h)
//   phones.arpa  the phone language model (arpa.h)
//   network.txt  how the network is run: its output delay and the front end
//                it was trained on (SnetRun below)
//   README.md    what the model is, how it was made, its licence
//   checkpoint   the trainer's state after its last epoch
//
// Programs name these files only through SmodelPath/SmodelOptional, and
// scripts through `lnadecode -modelfile NAME DIR`.
//
// Optional files (decode.txt, phones.arpa, network.txt): only a name that
// does not exist means the model has no such file. A name that exists but
// cannot be read as a file (a dangling symbolic link, a folder, a FIFO, a
// file without read permission) ends the process naming it.
#ifndef SLIB_LNA_MODELFOLDER_H
#define SLIB_LNA_MODELFOLDER_H

#include <cstdio>

#include "slib/lna/settingsfile.h"

typedef enum {
  SMODEL_WEIGHTS,
  SMODEL_NETWORK,
  SMODEL_PHONES,
  SMODEL_PRIORS,
  SMODEL_DECODE,
  SMODEL_LM,
  SMODEL_RUN,
  SMODEL_README,
  SMODEL_CHECKPOINT,
  SMODEL_WORDS_DICT,      // the word decoder's pronouncing dictionary
  SMODEL_WORDS_LM,        // its word language model
  SMODEL_WORDS_SETTINGS,  // its tuned settings
  SMODEL_NFILES
} SmodelFile;

// The file's name in the folder ("net.wts").
const char* SmodelFileName(SmodelFile file);

// The kind whose name is `name`, or -1.
int SmodelFileByName(const char* name);

// Each kind's key, for the command line of a program that names files to a
// script ("weights", "network", "phones", "priors", "settings", "lm", "run",
// "readme", "checkpoint", "dict", "wordlm", "wordsettings"); the kind whose key is `key`, or -1;
// the keys
// ", "-separated (one Sfree).
const char* SmodelFileKey(SmodelFile file);
int SmodelFileByKey(const char* key);
char* SmodelFileKeys(void);

// DIR/NAME (one Sfree).
char* SmodelPath(const char* dir, SmodelFile file);

// 1 when `path` is a folder (a link to one included), else 0.
int SmodelIsFolder(const char* path);

// Ends the process unless `dir` is a folder: "cannot read the model folder
// DIR: <reason>" when it cannot be looked at, "OPTION DIR: expected a model
// folder" when it is something else (`option` names how it was given, e.g.
// "-model").
void SmodelCheckFolder(const char* dir, const char* option);

// The path of the optional file, or null when the folder holds no file of
// that name (one Sfree); NAME.gz (read through gzip) when there is no NAME. A name that exists but
// cannot be read as a file ends the process: "cannot read DIR/NAME: <reason>".
char* SmodelOptional(const char* dir, SmodelFile file);

// The shipped model's folder (share/tarno/en40 beside the program), or null
// when there is none (one Sfree).
char* SmodelShipped(void);

// How a model's network is run: what the trainer used, so that netrun and
// the front end can be run the same way. The fields hold the option values
// of the programs (featplp -samFreq -frame -window -nplp -maxFreq -freqWarp
// -hiPassFreq, featnorm -decay, netrun -delay); the table's names are those
// options, and "reverse" (0 or 1) says which way through time the network
// reads an utterance.
typedef struct {
  int delay;         // frames between an input frame and its phone's output
  float samFreq;     // samples per second of the audio
  int frame;         // samples between frames
  int window;        // samples in the analysis window
  int nplp;          // features per frame (the network's inputs)
  float maxFreq;     // highest frequency analysed, Hz
  float freqWarp;    // the frequency warp
  float hiPassFreq;  // corner of the high-pass filter removing DC, Hz
  float decay;       // featnorm's normalisation decay
  // 1: the network was trained on time-reversed utterances: each
  // utterance's features are given to it last frame first and its outputs
  // put back in time order (SframesReverse, merge.h) before they are merged
  // with a forward network's. netrun itself runs every network forward;
  // the batch combination (tarnobatch -combine) reads this.
  int reverse;
} SnetRun;

extern const SsettingTable SnetRunTable;

// Reads DIR/network.txt over `run` (the settings it does not name keep their
// values); 1 when the folder has the file, 0 when not (`run` unchanged).
int SmodelReadRun(const char* dir, SnetRun* run);

// Writes `run` as network.txt's text.
void SmodelWriteRun(FILE* f, const SnetRun* run);

#endif
