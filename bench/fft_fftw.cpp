// The library's real transform Srfft against FFTW's single-precision real
// transform at the same sizes, in the same run. Both transform n real
// samples out of place; FFTW with a measured plan.
//
//   build-xxx/bin/fft_fftw --benchmark_filter=512
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "slib/dsp/fft.h"

namespace {

std::vector<float> testSignal(int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(2.1 * i));
  return x;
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
}

void BM_FftwR2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  const std::vector<float> x = testSignal(n);  // planning may overwrite `in`
  for (int i = 0; i < n; ++i) in[i] = x[i];
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

}  // namespace

BENCHMARK(BM_Srfft)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_FftwR2c)->Arg(256)->Arg(512)->Arg(1024);

BENCHMARK_MAIN();
