// netrun's pass over a stream of frames: the network, its warm-up, and the
// delay between an input frame and the posteriors that answer it.
#ifndef TARNO_NETRUN_RUNLOOP_H
#define TARNO_NETRUN_RUNLOOP_H

#include "netrun/context.h"
#include "netrun/input.h"
#include "netrun/lin.h"
#include "netrun/network.h"
#include "netrun/options.h"
#include "netrun/posteriors.h"

// Passes of the warm-up, once per run, on the first frame.
constexpr int kNetrunWarmUpPasses = 20;

// Called once per output frame, in order, after the frame's posteriors are
// in `posteriors`; `flag` is the input frame's flag (the end of an
// utterance in SLNA_END_OF_UTTERANCE).
typedef void (*NetrunEmit)(void* user, Posteriors* posteriors, int flag);

// Fills `frame` with the next input frame; false at the end of the input.
typedef bool (*NetrunNext)(void* source, Frame* frame);

// The core of the run: `net` (with `lin` and `context`, either may be null)
// over every frame that `next` delivers from `source`, calling `emit` for
// each output frame, `options.delay` frames late: at each utterance's end it
// makes `delay` more passes so that every input frame gets its answer.
// Allocates once; nothing per frame.
void runNetworkFrames(Network* net, LinearTransform* lin, ContextModel* context,
                      const RunOptions& options, NetrunNext next, void* source, NetrunEmit emit,
                      void* user);

// netrun's stream loop: runNetworkFrames over the frames `data` reads.
void runNetwork(Network* net, LinearTransform* lin, ContextModel* context,
                const RunOptions& options, DataStorage* data, NetrunEmit emit, void* user);

// The same run on byte codes in memory: codes holds nFrames x net->nInput
// codes (featnorm's, without the flag byte and padding), flags[f] the flag
// of frame f (SLNA_END_OF_UTTERANCE ends an utterance); a code is decoded
// by the normal quantile table as netrun decodes its input. Gives the
// posteriors netrun gives for the same frames.
void runNetworkCodes(Network* net, LinearTransform* lin, ContextModel* context,
                     const RunOptions& options, const unsigned char* codes,
                     const unsigned char* flags, long nFrames, NetrunEmit emit, void* user);

#endif
