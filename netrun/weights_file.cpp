#include "netrun/weights_file.h"

#include <vector>

#include "slib/slib.h"

// Writes the twelve-word header of unit indices derived from the layout, then nUnit initial unit
// values, then one row of firstComputed weights per computed unit, all high byte first through
// SfwriteHL.
void writeWeights(FILE* out, const WeightsLayout& l, const float* weights) {
  const int32_t firstInput = l.nBias;
  const int32_t firstState = firstInput + l.nInput;
  const int32_t firstComputed = weightsFirstComputed(l);
  const int32_t firstOutput = firstComputed + l.nState + l.nHidden;
  const int32_t nUnit = weightsUnitCount(l);
  int32_t header[12] = {
      l.nState,      0,           0,    0, 0, 0, firstInput, firstState, firstComputed,
      firstComputed, firstOutput, nUnit};
  SfwriteHL(header, 4, 12, out);

  std::vector<float> unit(nUnit, 0.0f);
  // The first nBias units are the constant units and start at 1.0; all other units start at 0.0.
  for (int32_t u = 0; u < firstInput; u++) unit[u] = 1.0f;
  SfwriteHL(unit.data(), 4, nUnit, out);

  // Row by row, so that no count passed to the writer exceeds an int.
  for (int32_t r = firstComputed; r < nUnit; r++)
    SfwriteHL(const_cast<float*>(weights) + static_cast<int64_t>(r - firstComputed) * firstComputed,
              4, firstComputed, out);
}
