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
#include <new>
#include <vector>

#include "featplp/plp_config.h"
#include "netrun/weights_file.h"
#include "slib/slib.h"

int main(int argc, char** argv) {
  int ninp = PlpConfig().nplp, nstate = 0, nhidden = 0, nout = 4, nbias = 1, seed = 1;
  float scale = 1.0f;
  FILE* out = stdout;
  const char* outName = "-";
  // The weights file is created only once the sizes are known good, so that
  // a mistyped command leaves an existing file as it was.
  SargsDeferOutputs();
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.0", "-ninp", "%d", &ninp, "number of feature inputs", "-nstate", "%d", &nstate,
           "number of recurrent state units", "-nhidden", "%d", &nhidden,
           "hidden units beyond the state units", "-nout", "%d", &nout, "number of phone outputs",
           "-nbias", "%d", &nbias, "number of constant (bias) units", "-seed", "%d", &seed,
           "seed of the random weights", "-scale", "%.2f", &scale,
           "weight scale (times 1/sqrt(fan-in))", nullptr, "weights-file", "wb", &out, &outName,
           "netrun weights file to write", nullptr);

  const int64_t limit = 1 << 24;
  if (ninp < 1 || nout < 1 || nstate < 0 || nhidden < 0 || nbias < 0 || ninp > limit ||
      nout > limit || nstate > limit || nhidden > limit || nbias > limit)
    Spanic(
        "sizes out of range: -ninp and -nout at least 1, the others at least 0, "
        "all at most %lld\n",
        static_cast<long long>(limit));

  WeightsLayout layout;
  layout.nBias = nbias;
  layout.nInput = ninp;
  layout.nState = nstate;
  layout.nHidden = nhidden;
  layout.nOutput = nout;
  const int32_t firstComputed = weightsFirstComputed(layout);
  const int64_t nWeight = weightsCount(layout);
  if (nWeight > (1 << 28))
    Spanic("network too large: %lld weights\n", static_cast<long long>(nWeight));

  // The weights are held whole before the file is opened: a machine without
  // the memory gets a message and keeps its file.
  std::vector<float> weights;
  try {
    weights.resize(static_cast<size_t>(nWeight));
  } catch (const std::bad_alloc&) {
    Spanic("not enough memory for the %lld weights (%lld MB) of this network\n",
           static_cast<long long>(nWeight), static_cast<long long>(nWeight * 4 >> 20));
  }
  SargsOpenOutputs();
  if (out == stdout) SrefuseTerminal(stdout, "a weights file");
  SrandInit(static_cast<unsigned>(seed));
  const float perSource = static_cast<float>(scale / std::sqrt(static_cast<double>(firstComputed)));
  for (float& w : weights) w = perSource * SrandGauss();
  writeWeights(out, layout, weights.data());
  // Flushed here so that a write error names the file.
  if (fflush(out) != 0 || ferror(out))
    Sperror("writing %s", out == stdout ? "standard output" : outName);
  if (out != stdout) Sfclose(out);
  return 0;
}
