// The S library: the utility library every tarno program is built on.
//
// Include this one header to get all of it. Conventions shared by every
// member: plain free functions over plain structs and arrays; what a function
// allocates and returns belongs to the caller and is freed with one Sfree;
// a function either succeeds or prints one line on standard error and ends
// the process (Spanic: status 1; Sperror: the error number).
#ifndef SLIB_SLIB_H
#define SLIB_SLIB_H

#include "slib/core/args.h"        // command-line parser and help
#include "slib/core/core.h"        // fatal errors, memory, arrays, streams, byte order
#include "slib/core/simd.h"        // run-time choice of vector instructions
#include "slib/core/text.h"        // text lines, word lists and tables
#include "slib/core/typed.h"       // typed array files
#include "slib/dsp/audio.h"        // audio input: WAVE, headerless, decoded
#include "slib/dsp/fft.h"          // fast Fourier transforms
#include "slib/dsp/lpc.h"          // windows, autocorrelation, linear prediction, cepstra
#include "slib/dsp/warp.h"         // bilinear frequency warping
#include "slib/dsp/wave.h"         // framed waveform input, WAVE headers
#include "slib/lna/hash.h"         // hash tables
#include "slib/lna/lna.h"          // phone-probability coding and files
#include "slib/lna/phone.h"        // phone sets, labels and dictionaries
#include "slib/numerics/matrix.h"  // matrices and linear algebra
#include "slib/numerics/random.h"  // random numbers
#include "slib/numerics/vector.h"  // vector operations, statistics, quantile table
#include "slib/rnn/rnn.h"          // recurrent network library

#endif
