// The netrun weights file writer, shared by the trainer, mkweights, the
// benchmarks and the tests, so that the file's header is written in one place.
//
// Layout (32-bit words and floats, high byte first, no magic number):
//   word 0      number of state units
//   words 1..5  zero (not read)
//   word 6      firstInput     (= nBias)
//   word 7      firstState     (= firstInput + nInput)
//   word 8      firstComputed  (= firstState + nState)
//   word 9      firstComputed again
//   word 10     firstOutput    (= firstComputed + nState + nHidden)
//   word 11     nUnit          (= firstOutput + nOutput)
//   then nUnit floats, the initial unit values: 1.0 for the constant units,
//   0.0 for every other unit;
//   then one row of firstComputed weights for every computed unit
//   (firstComputed .. nUnit-1), over the source units 0 .. firstComputed-1.
#ifndef NETRUN_WEIGHTS_FILE_H
#define NETRUN_WEIGHTS_FILE_H

#include <cstdint>
#include <cstdio>

#include "featplp/plp_config.h"

// Unit counts of a network; the unit indices follow from them.
struct WeightsLayout {
  int32_t nBias = 1;                  // constant units (value 1.0)
  int32_t nInput = PlpConfig().nplp;  // feature inputs: the front end's channels
  int32_t nState = 0;                 // recurrent state units (previous and new)
  int32_t nHidden = 0;                // computed units beyond the new state
  int32_t nOutput = 0;                // phone outputs (softmax)
};

inline int32_t weightsFirstComputed(const WeightsLayout& l) {
  return l.nBias + l.nInput + l.nState;
}
inline int32_t weightsUnitCount(const WeightsLayout& l) {
  return weightsFirstComputed(l) + l.nState + l.nHidden + l.nOutput;
}
// Number of floats in the weight rows: firstComputed * (nUnit - firstComputed).
inline int64_t weightsCount(const WeightsLayout& l) {
  return static_cast<int64_t>(weightsFirstComputed(l)) *
         (weightsUnitCount(l) - weightsFirstComputed(l));
}

// Writes the whole file to `out` (not closed): `weights` holds
// weightsCount(layout) floats, row by row. Write errors end the process.
void writeWeights(FILE* out, const WeightsLayout& layout, const float* weights);

#endif
