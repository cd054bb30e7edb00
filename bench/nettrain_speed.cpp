// Training speed of the library's recurrent network (13 inputs + bias, 256
// state units, 40 outputs): one update over a batch of 16 utterances of 200
// frames (forward pass, back-propagation through time, SrnnUpdate), by the
// trainer's batched engine and by the library's step-by-step routines
// (SrnnForward, SrnnBackAcc) in the same run.
//
//   build/bench/nettrain_speed
//
// Both report training frames per second (items_per_second); their ratio is
// what the batching gains.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "nettrain/rnnbatch.h"
#include "slib/slib.h"

namespace {

constexpr int kInputs = 13, kState = 256, kPhones = 40, kUtts = 16, kFrames = 200, kDelay = 4;

struct Data {
  std::vector<std::vector<float>> feats;
  std::vector<std::vector<int16_t>> targets;
  Data() {
    SrandInit(5);
    for (int u = 0; u < kUtts; u++) {
      std::vector<float> f(kFrames * kInputs);
      for (float& x : f) x = SrandGauss();
      std::vector<int16_t> t(kFrames);
      for (int16_t& p : t) p = static_cast<int16_t>(SrandFloat() * kPhones);
      feats.push_back(f);
      targets.push_back(t);
    }
  }
};

void BatchedEngine(benchmark::State& state) {
  openblas_set_num_threads(1);
  Data d;
  SrnnNet* net = SrnnInit(kInputs, kState, kPhones, kDelay, SRNN_TRAINING, 0.001f);
  net->train->avgFactor = 0.9f;
  RnnBatch engine(kInputs, kState, kPhones, kDelay, 20);
  engine.loadWeights(net);
  std::vector<TrainUtt> batch;
  for (int u = 0; u < kUtts; u++)
    batch.push_back({d.feats[u].data(), d.targets[u].data(), kFrames});
  for (auto _ : state) {
    engine.forward(batch.data(), kUtts, true);
    engine.backward();
    engine.addGradients(net);
    SrnnUpdate(net, 1.1f, 0.9f);
    engine.loadWeights(net);
  }
  state.SetItemsProcessed(state.iterations() * kUtts * kFrames);
  SrnnFree(net);
}

void LibraryStepByStep(benchmark::State& state) {
  Data d;
  SrnnNet* net = SrnnInit(kInputs, kState, kPhones, kDelay, SRNN_TRAINING, 0.001f);
  net->train->avgFactor = 0.9f;
  const int steps = kFrames + kDelay;
  std::vector<std::vector<float>> x(steps, std::vector<float>(kInputs + 1)),
      s(steps + 1, std::vector<float>(kState)), y(steps, std::vector<float>(kPhones));
  std::vector<float> settled(kState), next(kState), dOut(kPhones), dOutState(kState),
      dInState(kState);
  for (auto _ : state) {
    for (int u = 0; u < kUtts; u++) {
      for (int t = 0; t < steps; t++) {
        x[t][0] = 1.0f;
        const float* f = &d.feats[u][std::min(t, kFrames - 1) * kInputs];
        std::copy(f, f + kInputs, &x[t][1]);
      }
      std::fill(settled.begin(), settled.end(), 0.0f);
      for (int pass = 0; pass < 20; pass++) {
        SrnnForward(net, x[0].data(), settled.data(), next.data(), y[0].data());
        settled.swap(next);
      }
      s[0] = settled;
      for (int t = 0; t < steps; t++)
        SrnnForward(net, x[t].data(), s[t].data(), s[t + 1].data(), y[t].data());
      std::fill(dOutState.begin(), dOutState.end(), 0.0f);
      for (int t = steps - 1; t >= 0; t--) {
        const int target = t >= kDelay ? d.targets[u][t - kDelay] : -1;
        for (int o = 0; o < kPhones; o++) dOut[o] = target < 0 ? 0.0f : (o == target) - y[t][o];
        SrnnBackAcc(net, dOut.data(), dOutState.data(), dInState.data(), nullptr, x[t].data(),
                    s[t].data());
        dOutState.swap(dInState);
      }
    }
    SrnnUpdate(net, 1.1f, 0.9f);
  }
  state.SetItemsProcessed(state.iterations() * kUtts * kFrames);
  SrnnFree(net);
}

}  // namespace

BENCHMARK(BatchedEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryStepByStep)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
