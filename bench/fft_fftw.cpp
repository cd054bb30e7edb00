// The library's real transform Srfft against FFTW's single-precision real
// transform at the same sizes, in the same run. Both transform n real
// samples out of place; FFTW with a measured plan.
//
//   BM_Srfft/n, BM_FftwR2c/n   each alone (items_per_second: transforms/s)
//   BM_SrfftOverFftw/n         both in turn, batch by batch, in one loop:
//                              the counter `ratio` is Srfft's time over
//                              FFTW's, measured side by side so that a load
//                              that comes and goes on a shared machine
//                              weighs on both alike
//
//   build/bench/fft_fftw --benchmark_filter=512
//   TARNO_SIMD=sse2 build/bench/fft_fftw     (a lower vector level)
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <time.h>

#include <cmath>
#include <vector>

#include "slib/core/simd.h"
#include "slib/dsp/fft.h"

namespace {

std::vector<float> testSignal(int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(2.1 * i));
  return x;
}

// FFTW's plan with its own aligned arrays, filled with the test signal.
struct FftwReal {
  float* in;
  fftwf_complex* out;
  fftwf_plan plan;
  explicit FftwReal(int n) {
    in = fftwf_alloc_real(n);
    out = fftwf_alloc_complex(n / 2 + 1);
    plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> x = testSignal(n);  // planning may overwrite `in`
    for (int i = 0; i < n; ++i) in[i] = x[i];
  }
  ~FftwReal() {
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
  }
};

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

void BM_Srfft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> in = testSignal(n);
  std::vector<float> out(n);
  Srfft(in.data(), out.data(), n);  // builds the tables outside the timing
  for (auto _ : state) {
    Srfft(in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(SsimdName(SsimdLevel()));
}

void BM_FftwR2c(benchmark::State& state) {
  FftwReal fftw(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    fftwf_execute(fftw.plan);
    benchmark::DoNotOptimize(fftw.out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SrfftOverFftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kBatch = 64;
  const std::vector<float> in = testSignal(n);
  std::vector<float> out(n);
  FftwReal fftw(n);
  Srfft(in.data(), out.data(), n);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t0 = threadSeconds();
    for (int i = 0; i < kBatch; ++i) {
      Srfft(in.data(), out.data(), n);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    const double t1 = threadSeconds();
    for (int i = 0; i < kBatch; ++i) {
      fftwf_execute(fftw.plan);
      benchmark::DoNotOptimize(fftw.out);
      benchmark::ClobberMemory();
    }
    const double t2 = threadSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
    state.SetIterationTime(t1 - t0);
  }
  state.counters["ratio"] = ours / theirs;
  state.counters["Srfft_ns"] = 1e9 * ours / (kBatch * static_cast<double>(state.iterations()));
  state.counters["fftw_ns"] = 1e9 * theirs / (kBatch * static_cast<double>(state.iterations()));
  state.SetLabel(SsimdName(SsimdLevel()));
}

}  // namespace

BENCHMARK(BM_Srfft)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftwR2c)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_SrfftOverFftw)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime();

BENCHMARK_MAIN();
