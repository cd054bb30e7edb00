// netrun's recurrent network: its layout, units and weights, read from a
// weights file; one forward pass; the state copy.
//
// The network is one array of units:
//
//   0 .. firstInput-1               constant units (biases), from the file
//   firstInput .. firstState-1      the current frame's features (SetInput)
//   firstState .. firstComputed-1   the previous frame's state (saveState)
//   firstComputed .. firstOutput-1  hidden units, logistic; the first
//                                   nState of them are the new state
//   firstOutput .. nUnit-1          phone outputs, softmax
//
// One weight matrix computes every unit from firstComputed on: a row of
// firstComputed weights per computed unit. The file's layout is in
// weights_file.h; the rows are kept here blocked for the vector kernels
// (kernels.h), which is the only copy: half-width panels when every weight
// is a bfloat16 value, float panels otherwise. Both give the same bits.
//
// The header is checked before anything is allocated: word 0 must equal
// firstComputed - firstState, the indices must be in order (0 <= firstInput
// < firstState <= firstComputed, firstComputed + nState <= firstOutput <
// nUnit), the arrays must fit 32-bit sizes, and a regular file must hold the
// unit values and weights that the header promises. A pipe (or a ".gz" name)
// is read in chunks as the data arrives, so a header promising more than
// arrives costs no more memory than what arrived. Any failure ends the
// process with a message naming the file.
//
// readNetwork allocates; forward and saveState allocate nothing.
#ifndef NETRUN_NETWORK_H
#define NETRUN_NETWORK_H

#include <cstdint>

struct Network {
  int32_t nInput;  // firstState - firstInput
  int32_t nUnit;
  int32_t firstInput;
  int32_t firstState;
  int32_t firstComputed;
  int32_t firstOutput;
  int32_t nState;        // firstComputed - firstState
  int32_t nOutput;       // nUnit - firstOutput
  float* unit;           // nUnit activations
  int32_t nPanel;        // weight panels (kernels.h)
  float* panel;          // the weights, blocked; null when panelHalf holds them
  uint16_t* panelHalf;   // their upper 16 bits, blocked, or null
  float* sum;            // nPanel * kPanelRows: the weight product of a pass
  const char* fileName;  // for messages
  int32_t descending;    // the next pass reads the panels from the last to the first
};

// A header that does not describe a network ends the process with a message
// naming the file, followed by `hint` (netrun's says how its arguments are
// ordered, since a feature file given first is the likely cause).
// `floatPanels` keeps float panels even for bfloat16 weights (the tests and
// benchmarks compare the two forms).
Network* readNetwork(const char* fileName, const char* hint = "", bool floatPanels = false);
void freeNetwork(Network* network);

// One forward pass: the weight product, logistic hidden units (limited to
// -32..32), softmax outputs (exp(x - max) within 85.195648 of the largest,
// else 1e-37, scaled to sum 1). Uses the kernels of SsimdLevel().
//
// The weights are read once per pass, and a network of a few hundred state
// units holds more weights than the processor's second-level cache (512
// state units: 1.2 MB): read in the same order every pass, each pass would
// find none of them there, the cache having kept the end of the last pass
// and dropped its start. So the passes sweep the panels alternately up and
// down (`descending`), and each begins with the panels the last one read
// most recently. Every unit's sum is formed over its own row in the same
// order either way, so the results do not depend on the direction.
void forward(Network* network);
// Copies the new state units down into the state inputs.
void saveState(Network* network);

// c[i*n + j] = sum over t < k of a[i*lda + t] * b[t*ldb + j], single
// precision, each sum in increasing t; two rows against two columns at a
// time. Used by the linear input transform.
void MM2x2P(float* c, const float* a, const float* b, int m, int n, int k, int lda, int ldb);

#endif
