// The S library's recurrent network: creation, the network file, the forward
// step, one step of back-propagation through time, gradient accumulation and
// a weight update with a per-weight adaptive step size.
//
// The network has four weight matrices between an input vector x (nInput+1
// values, one of them a constant bias input chosen by the caller; all are
// treated alike here), a state vector s (nState) and an output vector y
// (nOutput). Matrices are Sfloat2d row-pointer matrices, row = destination
// unit, column = source:
//   wIO  nOutput x (nInput+1)   input to output (absent when mode bit 0 is set)
//   wIS  nState  x (nInput+1)   input to next state
//   wSO  nOutput x nState       current state to output
//   wSS  nState  x nState       current state to next state
// mode bit 0: no direct input-to-output weights; bit 1: training record.
//
// Forward step (single precision products):
//   y = softmax(wSO s + wIO x)       exp in double of (y_i - max), stored as
//                                    float, summed and divided in float
//   s' = logistic(wIS x + wSS s)     1 / (1 + exp(-v)) in double, stored float
// Backward step: the errors are directions of improvement (for softmax
// outputs trained on targets, target - output), taken before the softmax and
// before the next state's logistic:
//   dInput  = dOutput^T wIO + dStateOut^T wIS   (without wIO: dStateOut^T wIS)
//   dStateIn[k] = (dOutput^T wSO + dStateOut^T wSS)[k] * s_k (1 - s_k),
//                 s = stateIn: the error of the previous step's state before
//                 its logistic, to be passed as that step's dStateOut.
// SrnnBackAcc also adds dOutput x input to gradIO, dStateOut x input to
// gradIS, dOutput x stateIn to gradSO and dStateOut x stateIn to gradSS (a
// positive gradient asks for a larger weight).
//
// Update of each weight w with gradient g, average change a, step s, using
// B = avgFactor, lo = meanStep/16, hi = 16*meanStep (mean step before the
// update; with nWeight 0 the mean step stays as it was): s *= up when g and
// a have the same sign (zero counts as positive), else s *= down; w += s
// when g > 0, else w -= s; statistics; s limited to [lo, hi]; w limited to
// [-32, 32], a limited weight pulling s half way back to initStep;
// a = B a + (1 - B) g; g = 0. SrnnUpdate then sets meanStep to the mean
// step taken and returns stats: [1] sum of steps, [2] sum of
// sign(g) * s * a (old a), [3] sum of s*s, [4] sum of a*a, [5] the normalised
// agreement [2] / sqrt([3] * [4] + 1e-30); [0] carries no value.
//
// Network file: a typed-array text file (typed.h) starting with "RNN\n",
// then labelled items (a comment line with the label, then the value):
// version number (1), the number of inputs, states and outputs, the delay,
// the mode, the weight matrices (wIO only when present), the total number of
// weights, and with mode bit 1 the number of training passes, the initial
// and current mean step sizes, the four "average change" and the four "step
// size" matrices. Values are written with "%g": six significant digits.
//
// Ownership: SrnnInit and SrnnFread return a network made of separate
// allocations (the record, each matrix, the training record); SrnnFree
// releases them all. SrnnUpdate returns a static array of six floats,
// overwritten by the next call.
//
// Failures end the process: "SrnnFread: Bad magic number, file starts with:
// %s\n"; "SrnnFread: bad network sizes: %d inputs, %d states, %d outputs\n"
// (and "SrnnInit: ..." alike) for negative sizes or matrices too large to
// allocate;
// "SrnnBackAcc: network has no training record\n" and "SrnnUpdate: network
// has no training record\n"; the typed-array readers' messages for
// malformed items.
#ifndef SLIB_RNN_RNN_H
#define SLIB_RNN_RNN_H
#include "slib/core/core.h"

#define SRNN_NO_IO 1     // mode bit 0: no input-to-output weights
#define SRNN_TRAINING 2  // mode bit 1: training record present

struct SrnnTrain {
  float passes;     // number of training passes
  float avgFactor;  // weight of the old value in the running average; set by the caller (0 until
                    // then)
  float initStep;   // initial step size
  float meanStep;   // current mean step size
  float** gradIO;   // accumulated gradients, shapes of the weight matrices
  float** gradIS;   //   (gradIO, avgIO, stepIO absent without wIO)
  float** gradSO;
  float** gradSS;
  float** avgIO;  // average change in weights
  float** avgIS;
  float** avgSO;
  float** avgSS;
  float** stepIO;  // per-weight step sizes
  float** stepIS;
  float** stepSO;
  float** stepSS;
};

struct SrnnNet {
  int nInput;        // inputs; input vectors hold nInput + 1 values
  int nState;        // state units
  int nOutput;       // outputs
  int delay;         // delay between input and output (kept for the caller)
  int mode;          // SRNN_NO_IO | SRNN_TRAINING
  float** wIO;       // nOutput x (nInput + 1), or null
  float** wIS;       // nState x (nInput + 1)
  float** wSO;       // nOutput x nState
  float** wSS;       // nState x nState
  int nWeight;       // weights in all present matrices
  SrnnTrain* train;  // null unless mode has SRNN_TRAINING
};

// A network with random weights: every weight, matrix by matrix (wIO, wIS,
// wSO, wSS) and row by row, is 0.125 * (r1 - r2) with SrandFloat draws r1,
// r2; after each row i of wSS, wSS[i][i] += 2 * r. With mode bit 1 also a
// training record: passes 0, initStep and meanStep `step`, gradients and
// averages 0, every step size `step`.
SrnnNet* SrnnInit(int nInput, int nState, int nOutput, int delay, int mode, float step);
// Releases everything SrnnInit or SrnnFread allocated.
void SrnnFree(SrnnNet* net);

// Reads a network file from an open stream / from the file `name` (opened
// with mode "rb" and closed). The file's total weight count replaces the
// computed one; gradients start at 0. Consumes random draws (SrnnInit), but
// only after the whole file has been read: every size is checked and every
// matrix read before the network is allocated. Largest input accepted: sizes
// whose matrices (with row tables) each fit 2^31 - 1 bytes and whose weights
// number at most 2^31 - 1; without state units at most 4096 outputs. A matrix
// that a regular file cannot hold (one byte per text value, four per binary
// value) is refused before it is read ("SrnnFread: a %d x %d matrix needs
// more than the %lld bytes left in the file\n"); from a pipe, memory grows
// with the values that arrive.
SrnnNet* SrnnFread(FILE* file);
SrnnNet* SrnnRead(const char* name);
// Writes the network file.
void SrnnFprint(const SrnnNet* net, FILE* file);

// One time step: input (nInput+1), stateIn (nState) -> stateOut (nState),
// output (nOutput). stateOut must not be stateIn.
void SrnnForward(const SrnnNet* net, const float* input, const float* stateIn, float* stateOut,
                 float* output);
// One step back: dOutput (nOutput) and dStateOut (nState) -> dStateIn
// (nState) and, when not null, dInput (nInput+1). stateIn is the forward
// step's stateIn.
void SrnnBackward(const SrnnNet* net, const float* dOutput, const float* dStateOut, float* dStateIn,
                  float* dInput, const float* stateIn);
// SrnnBackward, then adds the step's gradients to the training record
// (which must be present).
void SrnnBackAcc(SrnnNet* net, const float* dOutput, const float* dStateOut, float* dStateIn,
                 float* dInput, const float* input, const float* stateIn);

// Updates every weight from the accumulated gradients (see above) and
// returns the statistics.
float* SrnnUpdate(SrnnNet* net, float up, float down);
// The update of one rows x cols matrix, adding to stats[1..4].
void SrnnUpdateMatrix(float** w, float** grad, float** avg, float** step, int rows, int cols,
                      SrnnNet* net, float up, float down, float* stats);

#endif
