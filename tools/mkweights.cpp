// mkweights: writes a netrun weights file of given sizes with seeded random
// weights, for tests, benchmarks and the demo.
//
//   mkweights -ninp 13 -nstate 256 -nout 45 -seed 7 net.wts
//
// Unit layout: nbias constant units (value 1.0), ninp inputs, nstate state
// inputs (initial value 0.0), nstate + nhidden hidden units (the first nstate
// of them are the new state), nout phone outputs. Every weight is
// scale * (standard normal draw) / sqrt(number of source units), drawn with
// the library's generator seeded by -seed, so the same command always writes
// the same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "slib/slib.h"

int main(int argc, char** argv) {
  int ninp = 13, nstate = 0, nhidden = 0, nout = 4, nbias = 1, seed = 1;
  float scale = 1.0f;
  FILE* out = stdout;
  SgetArgs(argc, argv, nullptr, nullptr,
           "-h", "-help", nullptr,
           "-info", nullptr,
           "-version", "1.0",
           "-ninp", "%d", &ninp, "number of feature inputs",
           "-nstate", "%d", &nstate, "number of recurrent state units",
           "-nhidden", "%d", &nhidden, "hidden units beyond the state units",
           "-nout", "%d", &nout, "number of phone outputs",
           "-nbias", "%d", &nbias, "number of constant (bias) units",
           "-seed", "%d", &seed, "seed of the random weights",
           "-scale", "%.2f", &scale, "weight scale (times 1/sqrt(fan-in))",
           nullptr,
           "weights-file", "wb", &out, nullptr, "netrun weights file to write",
           nullptr);

  const int64_t limit = 1 << 24;
  if (ninp < 1 || nout < 1 || nstate < 0 || nhidden < 0 || nbias < 0 || ninp > limit ||
      nout > limit || nstate > limit || nhidden > limit || nbias > limit)
    Spanic("sizes out of range: -ninp and -nout at least 1, the others at least 0, "
           "all at most %lld\n", static_cast<long long>(limit));

  const int32_t firstInput = nbias;
  const int32_t firstState = firstInput + ninp;
  const int32_t firstComputed = firstState + nstate;
  const int32_t firstOutput = firstComputed + nstate + nhidden;
  const int32_t nUnit = firstOutput + nout;
  const int64_t nWeight = static_cast<int64_t>(firstComputed) * (nUnit - firstComputed);
  if (nWeight > (1 << 28)) Spanic("network too large: %lld weights\n", static_cast<long long>(nWeight));

  int32_t header[12] = {nstate, 0, 0, 0, 0, 0, firstInput, firstState,
                        firstComputed, firstComputed, firstOutput, nUnit};
  SfwriteHL(header, 4, 12, out);

  std::vector<float> unit(nUnit, 0.0f);
  for (int u = 0; u < firstInput; u++) unit[u] = 1.0f;
  SfwriteHL(unit.data(), 4, nUnit, out);

  SrandInit(static_cast<unsigned>(seed));
  const float perSource = static_cast<float>(scale / std::sqrt(static_cast<double>(firstComputed)));
  std::vector<float> row(firstComputed);
  for (int32_t r = firstComputed; r < nUnit; r++) {
    for (float& w : row) w = perSource * SrandGauss();
    SfwriteHL(row.data(), 4, firstComputed, out);
  }
  if (out == stdout) {
    if (fflush(stdout) != 0) Sperror("fflush(stdout)");
  } else {
    Sfclose(out);
  }
  return 0;
}
