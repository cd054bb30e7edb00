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
//
// The trainer's own matrix product (matmul.h: the same bits on every
// machine) against OpenBLAS's sgemm on one thread, in the same run: the
// products of one batch update of the shipped model's shape (13 inputs + bias,
// 512 state units, 40 outputs, 16 utterances of 100 steps): per step the
// forward product and the errors of the state, then the gradient over all
// steps. x_openblas is OpenBLAS's time over the product's (below 1: slower).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <ctime>
#include <vector>

#include "nettrain/matmul.h"
#include "nettrain/rnnbatch.h"
#include "slib/core/simd.h"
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

// The products' shapes: u (steps x batch x cols), w (rows x cols), its
// transpose, the errors (steps x batch x rows), the gradient (rows x cols).
struct Products {
  static constexpr int kBatch = 16, kSteps = 100, kS = 512, kRows = kS + kPhones,
                       kCols = kInputs + 1 + kS;
  std::vector<float> u, w, wt, a, du, g;
  Products()
      : u(kSteps * kBatch * kCols),
        w(kRows * kCols),
        wt(w.size()),
        a(kSteps * kBatch * kRows),
        du(kBatch * kCols),
        g(w.size()) {
    SrandInit(7);
    for (float& x : u) x = SrandFloat();
    for (float& x : w) x = 0.1f * SrandGauss();
    for (int j = 0; j < kRows; j++)
      for (int k = 0; k < kCols; k++) wt[k * kRows + j] = w[j * kCols + k];
    for (float& x : a) x = 0.01f * SrandGauss();
  }
};

// Processor time of this thread: other work on the machine does not count.
double seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

double openBlasSeconds = 0;  // per batch update, from the reference run

void OpenBlasProducts(benchmark::State& state) {
  openblas_set_num_threads(1);
  Products p;
  const int n = p.kBatch, r = p.kRows, c = p.kCols, ni = kInputs + 1;
  const double t0 = seconds();
  for (auto _ : state) {
    for (int t = 0; t < p.kSteps; t++) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, r, c, 1.0f, &p.u[t * n * c], c,
                  p.w.data(), c, 0.0f, &p.a[t * n * r], r);
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, p.kS, r, 1.0f, &p.a[t * n * r], r,
                  p.w.data() + ni, c, 0.0f, p.du.data() + ni, c);
    }
    cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, r, c, p.kSteps * n, 1.0f, p.a.data(), r,
                p.u.data(), c, 0.0f, p.g.data(), c);
  }
  openBlasSeconds = (seconds() - t0) / state.iterations();
  state.SetItemsProcessed(state.iterations() * p.kBatch * p.kSteps);
}

void OwnProducts(benchmark::State& state) {
  const int level = SsimdSetLevel(static_cast<int>(state.range(0)));
  state.SetLabel(SsimdName(level));
  Products p;
  const int n = p.kBatch, r = p.kRows, c = p.kCols, ni = kInputs + 1;
  const double t0 = seconds();
  for (auto _ : state) {
    for (int t = 0; t < p.kSteps; t++) {
      matMul(n, r, c, &p.u[t * n * c], c, 1, p.wt.data(), r, &p.a[t * n * r], r);
      matMul(n, p.kS, r, &p.a[t * n * r], r, 1, p.w.data() + ni, c, p.du.data() + ni, c);
    }
    matMul(r, c, p.kSteps * n, p.a.data(), 1, r, p.u.data(), c, p.g.data(), c);
  }
  state.counters["x_openblas"] = openBlasSeconds / ((seconds() - t0) / state.iterations());
  state.SetItemsProcessed(state.iterations() * p.kBatch * p.kSteps);
}

}  // namespace

BENCHMARK(BatchedEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryStepByStep)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenBlasProducts)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnProducts)
    ->Arg(SSIMD_AVX512)
    ->Arg(SSIMD_AVX2)
    ->Arg(SSIMD_SSE2)
    ->Arg(SSIMD_SCALAR)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
