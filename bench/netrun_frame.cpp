// Cost of one netrun frame (13 inputs, 256 state units, 40 phones: input,
// forward pass, state copy, LNA coding and writing, flushed) at every vector
// level the machine offers, next to the same frame built on OpenBLAS's
// sgemv for the weight product (the reference, measured first in the same
// run). Each netrun figure carries its speed as a multiple of the
// reference's (x_openblas).
//
// Then the same frame with the shipped model (models/en40: 512 state units,
// 1.2 MB of weights, more than the second-level cache holds) at the best
// level, twice: with every pass reading the weight panels in the same order
// (/0, the order before passes alternated) and as netrun runs it, the
// passes sweeping up and down (/1). The second carries its speed as a
// multiple of the first's (x_one_way).
//
// Last, the shipped model with every weight rounded to the nearest bfloat16
// value (as the trainer writes them), as netrun runs it: with float panels
// (/0) and with half-width panels (/1, half the memory: the weights then fit
// the second-level cache). The second carries its speed as a multiple of
// the first's (x_float_panels).
//
//   build/bench/netrun_frame
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "featplp/plp_config.h"
#include "netrun/lin.h"
#include "netrun/network.h"
#include "netrun/posteriors.h"
#include "netrun/weights_file.h"
#include "slib/core/simd.h"
#include "slib/lna/lna.h"
#include "slib/slib.h"

namespace {

constexpr int kInputs = PlpConfig().nplp, kState = 256, kPhones = 40;
// Processor time per frame of the reference's last run, for the ratios.
double referenceSecondsPerFrame = 0;

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

WeightsLayout layout() {
  WeightsLayout l;
  l.nInput = kInputs;
  l.nState = kState;
  l.nOutput = kPhones;
  return l;
}

// Random weights of the benchmark's sizes, row by row.
std::vector<float> randomWeights() {
  SrandInit(7);
  std::vector<float> w(weightsCount(layout()));
  for (float& x : w) x = SrandGauss() * 0.06f;
  return w;
}

Network* makeNetwork() {
  char name[] = "/tmp/netrun-bench-XXXXXX";
  FILE* f = fdopen(mkstemp(name), "wb");
  writeWeights(f, layout(), randomWeights().data());
  fclose(f);
  Network* net = readNetwork(name);
  remove(name);
  return net;
}

void nextInput(std::vector<float>& input, int& k) {
  input[k % kInputs] = -input[k % kInputs];
  k++;
}

// The reference frame: the weight product by sgemv over the row-major
// matrix, then the same logistic, softmax, LNA coding and flushed write.
void BM_OpenBlasFrame(benchmark::State& state) {
  openblas_set_num_threads(1);
  const WeightsLayout l = layout();
  const int fc = weightsFirstComputed(l), nUnit = weightsUnitCount(l), rows = nUnit - fc;
  const int firstOutput = fc + kState;
  std::vector<float> w = randomWeights(), unit(nUnit, 0.0f), sum(rows);
  unit[0] = 1.0f;
  std::vector<unsigned char> frame(kPhones + 1);
  FILE* out = fopen("/dev/null", "wb");
  std::vector<float> input(kInputs);
  for (int i = 0; i < kInputs; i++) input[i] = 0.1f * i - 0.6f;
  int k = 0;
  const double t0 = threadSeconds();
  for (auto _ : state) {
    nextInput(input, k);
    std::copy(input.begin(), input.end(), unit.begin() + 1);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, fc, 1.0f, w.data(), fc, unit.data(), 1, 0.0f,
                sum.data(), 1);
    for (int u = 0; u < kState; u++) {
      float x = std::fmax(-32.0f, std::fmin(32.0f, sum[u]));
      unit[fc + u] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
    }
    float* o = unit.data() + firstOutput;
    float m = sum[kState];
    for (int i = 0; i < kPhones; i++) m = std::fmax(m, sum[kState + i]);
    for (int i = 0; i < kPhones; i++) {
      const float d = sum[kState + i] - m;
      o[i] = d > -85.195648f ? static_cast<float>(std::exp(static_cast<double>(d))) : 1e-37f;
    }
    SscaleToUnitSum(o, o, kPhones);
    std::copy(unit.begin() + fc, unit.begin() + fc + kState, unit.begin() + 1 + kInputs);
    Slinear2lna(o, frame.data() + 1, kPhones);
    fwrite(frame.data(), 1, frame.size(), out);
    fflush(out);
  }
  referenceSecondsPerFrame = (threadSeconds() - t0) / state.iterations();
  state.SetItemsProcessed(state.iterations());
  fclose(out);
}

void BM_NetrunFrame(benchmark::State& state) {
  const int level = SsimdSetLevel(static_cast<int>(state.range(0)));
  state.SetLabel(SsimdName(level));
  Network* net = makeNetwork();
  RunOptions options;
  Posteriors* posteriors = initPosteriors(*net, nullptr);
  FILE* out = fopen("/dev/null", "wb");
  std::vector<float> input(kInputs);
  for (int i = 0; i < kInputs; i++) input[i] = 0.1f * i - 0.6f;
  int k = 0;
  const double t0 = threadSeconds();
  for (auto _ : state) {
    nextInput(input, k);
    SetInput(net, nullptr, input.data());
    forward(net);
    computePosteriors(posteriors, *net, nullptr, options);
    saveState(net);
    outputPosteriors(posteriors, options, out, 0);
  }
  const double perFrame = (threadSeconds() - t0) / state.iterations();
  state.counters["x_openblas"] = referenceSecondsPerFrame / perFrame;
  state.SetItemsProcessed(state.iterations());
  fclose(out);
  freePosteriors(posteriors);
  freeNetwork(net);
  SsimdSetLevel(SSIMD_AVX512);
}

// Runs a model's frames (input, forward pass, posteriors coded and written
// to /dev/null) for the benchmark's iterations, sweeping the panels one way
// only when `oneWay`; frees the network and returns the processor seconds
// per frame.
double modelSecondsPerFrame(benchmark::State& state, Network* net, bool oneWay) {
  RunOptions options;
  Posteriors* posteriors = initPosteriors(*net, nullptr);
  FILE* out = fopen("/dev/null", "wb");
  std::vector<float> input(net->nInput);
  for (int i = 0; i < net->nInput; i++) input[i] = 0.1f * i - 0.6f;
  int k = 0;
  const double t0 = threadSeconds();
  for (auto _ : state) {
    input[k % net->nInput] = -input[k % net->nInput];
    k++;
    SetInput(net, nullptr, input.data());
    if (oneWay) net->descending = 0;
    forward(net);
    computePosteriors(posteriors, *net, nullptr, options);
    saveState(net);
    outputPosteriors(posteriors, options, out, 0);
  }
  const double perFrame = (threadSeconds() - t0) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  fclose(out);
  freePosteriors(posteriors);
  freeNetwork(net);
  return perFrame;
}

// Processor time per frame of the shipped model read one way, for the ratio.
double oneWaySecondsPerFrame = 0;

void BM_ShippedModelFrame(benchmark::State& state) {
  const bool alternate = state.range(0) != 0;
  state.SetLabel(alternate ? "en40, sweeps alternate" : "en40, one way");
  Network* net = readNetwork(TARNO_DATA_DIR "/../../models/en40/net.wts");
  const double perFrame = modelSecondsPerFrame(state, net, !alternate);
  if (alternate)
    state.counters["x_one_way"] = oneWaySecondsPerFrame / perFrame;
  else
    oneWaySecondsPerFrame = perFrame;
}

// A copy of the shipped model, every weight rounded to the nearest bfloat16
// value (ties to even) on its upper 16 bits; returns its file name.
std::string roundedModel() {
  static char name[] = "/tmp/netrun-bench-bf16-XXXXXX";
  static bool made = false;
  if (made) return name;
  FILE* in = Sfopen(TARNO_DATA_DIR "/../../models/en40/net.wts", "r");
  int32_t header[12];
  SfreadHL(header, 4, 12, in);
  const int32_t firstComputed = header[9], nUnit = header[11];
  std::vector<float> unit(nUnit);
  SfreadHL(unit.data(), 4, nUnit, in);
  std::vector<uint32_t> w(static_cast<size_t>(nUnit - firstComputed) * firstComputed);
  SfreadHL(w.data(), 4, static_cast<int>(w.size()), in);
  fclose(in);
  for (uint32_t& b : w)
    if ((b & 0x7F800000) != 0x7F800000) b = (b + 0x7FFF + ((b >> 16) & 1)) & 0xFFFF0000;
  FILE* out = fdopen(mkstemp(name), "wb");
  SfwriteHL(header, 4, 12, out);
  SfwriteHL(unit.data(), 4, nUnit, out);
  SfwriteHL(w.data(), 4, static_cast<int>(w.size()), out);
  fclose(out);
  made = true;
  return name;
}

// Processor time per frame of the rounded model with float panels.
double floatPanelsSecondsPerFrame = 0;

void BM_RoundedModelFrame(benchmark::State& state) {
  const bool half = state.range(0) != 0;
  Network* net = readNetwork(roundedModel().c_str(), "", !half);
  if (half != (net->panelHalf != nullptr)) {
    state.SkipWithError("unexpected panel form");
    freeNetwork(net);
    return;
  }
  state.SetLabel(half ? "en40 bfloat16, half-width panels" : "en40 bfloat16, float panels");
  const double perFrame = modelSecondsPerFrame(state, net, false);
  if (half)
    state.counters["x_float_panels"] = floatPanelsSecondsPerFrame / perFrame;
  else
    floatPanelsSecondsPerFrame = perFrame;
}

}  // namespace

BENCHMARK(BM_OpenBlasFrame);
BENCHMARK(BM_NetrunFrame)->DenseRange(SSIMD_SCALAR, SsimdMachineLevel());
BENCHMARK(BM_ShippedModelFrame)->Arg(0)->Arg(1);
BENCHMARK(BM_RoundedModelFrame)->Arg(0)->Arg(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove(roundedModel().c_str());
}
