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

#include <cstdio>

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

// Fills `options` from the command line. -h/-help prints the usage on
// standard output and -version the version line, both with status 0; a bad
// command line prints a message and the usage on standard error, status 1.
void procComLine(int argc, char** argv, RunOptions* options);

// The usage text, with the defaults of a fresh RunOptions.
void printUsage(FILE* stream);

// "netrun: version V (from release R)\n".
void printVersion(FILE* stream);

#endif
