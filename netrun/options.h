// netrun's command line: the run options with their defaults, the parser and
// the usage text (which prints the defaults from this record).
//
//   netrun {options} weights-file feature-file out-file
//   netrun {options} feature-file out-file        (the shipped model)
//
// Options may stand anywhere: the arguments are scanned from the last to the
// first, each recognised option is removed with its values, and the last
// three arguments left are the files (two: no weights file, which leaves
// weightsFile null). "-" names standard input or output.
#ifndef NETRUN_OPTIONS_H
#define NETRUN_OPTIONS_H

#include <cfloat>
#include <cstddef>
#include <cstdio>

#include "slib/core/options.h"

struct RunOptions {
  int delay = 4;              // frames between input and output
  int delayGiven = 0;         // -delay given (it wins over a model folder's delay)
  int fpIn = 0;               // input frames are a flag word and floats
  int fpOut = 0;              // output frames are a flag byte and floats
  int asciiOut = 0;           // output frames are text
  int context = 0;            // -context given
  int lin = 0;                // -lin given
  float alpha = 0.5f;         // weight of the context networks' opinion
  float probfloor = 2.5e-5f;  // below this a phone's context network is skipped
  const char* cdWtList = nullptr;
  const char* ciPhones = nullptr;
  const char* cdPhones = nullptr;
  const char* linWts = nullptr;
  const char* weightsFile = nullptr;
  const char* featureFile = nullptr;
  const char* outFile = nullptr;
};

// Largest -delay accepted: the flag queue holds delay + 1 entries.
constexpr int kMaxDelay = 10000;

// The network run's options that take a number (netrun's command line
// keeps its own parser and texts; the Python module goes through this
// table). alpha and probfloor have no range of their own on netrun's
// command line: any float is taken.
inline const Soption kRunOptionTable[] = {
    {"delay", SOPTION_INT, offsetof(RunOptions, delay), 0, kMaxDelay,
     "number of frames to delay target output"},
    {"alpha", SOPTION_FLOAT, offsetof(RunOptions, alpha), -FLT_MAX, FLT_MAX, "cd-ci match factor"},
    {"probfloor", SOPTION_FLOAT, offsetof(RunOptions, probfloor), -FLT_MAX, FLT_MAX,
     "phone deactivation threshold used in decoder"},
};
constexpr int kRunOptionCount = sizeof kRunOptionTable / sizeof kRunOptionTable[0];

// Fills `options` from the command line. -h/-help prints the usage on
// standard output and -version the version line, both with status 0; a bad
// command line prints a message and the usage on standard error, status 1.
void procComLine(int argc, char** argv, RunOptions* options);

// The usage text, with the defaults of a fresh RunOptions.
void printUsage(FILE* stream);

// "netrun: version V (from release R)\n".
void printVersion(FILE* stream);

#endif
