// Brackets code compiled for one vector instruction set inside a file that
// is otherwise built for the baseline, so that the kernels of every level
// live in one object and are chosen at run time (simd.h):
//
//   SSIMD_TARGET_AVX2_BEGIN
//   ... functions that may use AVX2 ...
//   SSIMD_TARGET_END
//
// GCC takes the target as a pushed option, clang as an attribute applied to
// every function in between.
#pragma once

// clang-format off
#if defined(__clang__)
#define SSIMD_TARGET_AVX2_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define SSIMD_TARGET_AVX512_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512dq,avx512bw,avx512vl\"))), apply_to = function)")
#define SSIMD_TARGET_END _Pragma("clang attribute pop")
#else
#define SSIMD_TARGET_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define SSIMD_TARGET_AVX512_BEGIN \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq,avx512bw,avx512vl\")")
#define SSIMD_TARGET_END _Pragma("GCC pop_options")
#endif
// clang-format on
