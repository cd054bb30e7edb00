// Run-time choice of the vector instruction set.
//
// One binary runs on every x86-64: kernels are compiled for several
// instruction sets (SSE2 is the x86-64 baseline) and each call picks the
// highest level that both the processor and the environment allow. Every
// level must give the same bytes; the levels differ only in speed.
//
// The environment variable TARNO_SIMD ("scalar", "sse2", "avx2", "avx512")
// caps the level, so that tests and users can run a lower path on any
// machine; an unknown value is a fatal error naming it. SsimdSetLevel does
// the same from inside a process (tests run every path in turn); a request
// above what the processor offers is lowered to the best it offers.
#ifndef SLIB_CORE_SIMD_H
#define SLIB_CORE_SIMD_H

enum SsimdLevelCode {
  SSIMD_SCALAR = 0,  // plain C++, no intrinsics
  SSIMD_SSE2 = 1,    // x86-64 baseline
  SSIMD_AVX2 = 2,    // AVX2
  SSIMD_AVX512 = 3,  // AVX-512 F, DQ, BW and VL
};

// The level in force: the processor's best, capped by TARNO_SIMD and by the
// last SsimdSetLevel. Cheap after the first call.
int SsimdLevel(void);
// The best level the processor offers (ignores TARNO_SIMD).
int SsimdMachineLevel(void);
// Sets the level in force to min(level, SsimdMachineLevel()); returns it.
int SsimdSetLevel(int level);
// "scalar", "sse2", "avx2" or "avx512".
const char* SsimdName(int level);

#endif
