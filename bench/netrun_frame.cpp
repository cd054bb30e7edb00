// Cost of one netrun frame (input, forward pass, state copy, LNA coding and
// writing) for 13 inputs, 256 state units and 45 phones, next to a plain
// matrix-vector loop over the same weight matrix.
//
//   build/bin/netrun_frame
//
// Both report frames per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "netrun/network.cpp"
#include "slib/slib.h"

namespace {

constexpr int kInputs = 13, kState = 256, kPhones = 45;

// Writes a random weights file of the benchmark's sizes and reads it back.
Network* makeNetwork() {
  const int32_t firstInput = 1, firstState = firstInput + kInputs;
  const int32_t firstComputed = firstState + kState, firstOutput = firstComputed + kState;
  const int32_t nUnit = firstOutput + kPhones;
  char name[] = "/tmp/netrun-bench-XXXXXX";
  int fd = mkstemp(name);
  FILE* f = fdopen(fd, "wb");
  int32_t header[12] = {kState, 0, 0, 0, 0, 0, firstInput, firstState,
                        firstComputed, firstComputed, firstOutput, nUnit};
  SfwriteHL(header, 4, 12, f);
  SrandInit(7);
  std::vector<float> unit(nUnit, 0.0f);
  unit[0] = 1.0f;
  SfwriteHL(unit.data(), 4, nUnit, f);
  std::vector<float> w(static_cast<size_t>(firstComputed) * (nUnit - firstComputed));
  for (float& x : w) x = SrandGauss() * 0.06f;
  SfwriteHL(w.data(), 4, static_cast<int>(w.size()), f);
  fclose(f);
  Network* net = readNetwork(name, true);
  remove(name);
  return net;
}

void BM_NetrunFrame(benchmark::State& state) {
  Network* net = makeNetwork();
  RunOptions options;
  FILE* out = fopen("/dev/null", "wb");
  std::vector<float> input(kInputs);
  for (int i = 0; i < kInputs; i++) input[i] = 0.1f * i - 0.6f;
  int k = 0;
  for (auto _ : state) {
    input[k % kInputs] = -input[k % kInputs];
    k++;
    SetInput(net, input.data());
    forward(net);
    outputPosteriors(net, options, out, 0);
    saveState(net);
  }
  state.SetItemsProcessed(state.iterations());
  fclose(out);
  freeNetwork(net);
}
BENCHMARK(BM_NetrunFrame);

// The weight product alone, as the textbook loop: one sum per computed unit.
void BM_ReferenceMatVec(benchmark::State& state) {
  Network* net = makeNetwork();
  const int fc = net->firstComputed, rows = net->nUnit - fc;
  std::vector<float> result(rows);
  for (auto _ : state) {
    const float* w = net->weight;
    for (int r = 0; r < rows; r++) {
      float s = 0.0f;
      for (int t = 0; t < fc; t++) s += w[r * fc + t] * net->unit[t];
      result[r] = s;
    }
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  freeNetwork(net);
}
BENCHMARK(BM_ReferenceMatVec);

// The blocked product netrun uses, alone.
void BM_MM2x2P(benchmark::State& state) {
  Network* net = makeNetwork();
  const int fc = net->firstComputed, rows = net->nUnit - fc;
  std::vector<float> result(rows);
  for (auto _ : state) {
    MM2x2P(result.data(), net->weight, net->unit, rows, 1, fc, fc, 1);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  freeNetwork(net);
}
BENCHMARK(BM_MM2x2P);

}  // namespace

BENCHMARK_MAIN();
