// A frame's posteriors: computed in one step, written in another.
//
// Output forms (one frame per call, the stream flushed after each):
//   LNA (default)  flag byte, then one LNA code (Slinear2lna) per phone: the
//                  main network's outputs, or with -context the
//                  context-dependent phones
//   -fpOut         flag byte, then the main network's nOutput posteriors as
//                  floats in the host's byte order, unaligned
//   -asciiOut      "\n%d\n" with the flag, then each posterior as "%1.4f",
//                  "\n" after every tenth and " " after the others, then "\n"
// -asciiOut wins over -fpOut; both write the context-independent posteriors
// whether or not -context is given, and then no context network runs.
#ifndef NETRUN_POSTERIORS_H
#define NETRUN_POSTERIORS_H

#include <cstdint>
#include <cstdio>

#include "netrun/context.h"
#include "netrun/network.h"
#include "netrun/options.h"

struct Posteriors {
  int32_t n;             // posteriors of the frame
  const float* prob;     // the main outputs, or the context model's cdProb
  unsigned char* frame;  // LNA frame: room for the flag and n codes
};

Posteriors* initPosteriors(const Network& main, const ContextModel* context);
void freePosteriors(Posteriors* posteriors);

// The posteriors of the network's current outputs in the form the options
// ask for (runs the context networks for LNA output with -context).
void computePosteriors(Posteriors* posteriors, const Network& main, ContextModel* context,
                       const RunOptions& options);
// Writes the frame computed last with the given flag, then flushes when
// `flush` is true. A write error ends the process.
void outputPosteriors(Posteriors* posteriors, const RunOptions& options, FILE* stream, int flag,
                      bool flush = true);

#endif
