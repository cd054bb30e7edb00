/*
 * Reads a linear input transform into a LinearTransform: n rows of n + 1 floats plus a scratch
 * vector whose element 0 stays 1.0. SetInput copies each frame into that vector after the 1.0 and
 * multiplies it by the rows straight into the network's input units. n must be the network's
 * nInput, so the network is read first.
 */
#include "netrun/lin.h"

#include <cstring>
#include <vector>

#include "netrun/network.h"
#include "netrun/read_floats.h"
#include "slib/core/core.h"

LinearTransform* initLIN(const char* fileName, int n) {
  // Formed in 64 bits before the size check: n = 3 gives 4 * 3 = 12 floats.
  const int64_t count = (static_cast<int64_t>(n) + 1) * n;
  if (count > kMaxFloats)
    Spanic("%s: linear input transform too large for %d inputs\n", fileName, n);
  // Its size follows from the network already read, so it is read as it
  // comes and checked after.
  FloatSource src = openFloatSource(fileName, "linear input transform file");
  std::vector<float> w = readFloatsHost(&src, count);
  if (static_cast<int64_t>(w.size()) != count)
    Spanic("%s: linear input transform file ends early: expected %lld floats\n", fileName,
           static_cast<long long>(count));
  closeFloatSource(&src);

  LinearTransform* lin = static_cast<LinearTransform*>(Smalloc(sizeof(LinearTransform)));
  lin->nInput = n;
  lin->weight = Sfloat2d(n, n + 1);
  if (count > 0) memcpy(lin->weight[0], w.data(), sizeof(float) * count);  // rows are contiguous
  lin->input = Sfloat1d(n + 1);
  memset(lin->input, 0, sizeof(float) * (n + 1));
  lin->input[0] = 1.0f;
  return lin;
}

void freeLIN(LinearTransform* lin) {
  if (!lin) return;
  Sfree(lin->weight);
  Sfree(lin->input);
  Sfree(lin);
}

void SetInput(Network* net, LinearTransform* lin, const float* values) {
  float* in = net->unit + net->firstInput;
  const int n = net->nInput;
  if (!lin) {
    memcpy(in, values, sizeof(float) * n);
    return;
  }
  memcpy(lin->input + 1, values, sizeof(float) * n);
  // The weights form an n by n + 1 matrix and the input one column of n + 1, so in[i] =
  // weight[i][0] + the sum over t of weight[i][t + 1] * values[t].
  MM2x2P(in, lin->weight[0], lin->input, n, 1, n + 1, n + 1, 1);
}
