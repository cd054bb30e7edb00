/*
 * Chooses the vector level once per process. The processor's best comes from CPU feature checks
 * and is cached in a static. The first SsimdLevel call caps it by TARNO_SIMD and keeps the result
 * in levelInForce. SsimdSetLevel later replaces that value without reading the environment.
 */
#include "slib/core/simd.h"

#include <cstdlib>
#include <cstring>

#include "slib/core/core.h"

namespace {

// Indexed by the level codes, so the order must match SsimdLevelCode.
const char* const kNames[] = {"scalar", "sse2", "avx2", "avx512"};
int levelInForce = -1;  // -1 until the first SsimdLevel

int machineLevel() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // AVX-512 counts only when all four subsets are present, the same set the AVX-512 target macro
  // enables.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    return SSIMD_AVX512;
  if (__builtin_cpu_supports("avx2")) return SSIMD_AVX2;
  return SSIMD_SSE2;
#else
  return SSIMD_SCALAR;
#endif
}

// The cap from TARNO_SIMD, or the highest level when it is unset or empty.
int environmentCap() {
  const char* value = getenv("TARNO_SIMD");
  if (value == nullptr || *value == '\0') return SSIMD_AVX512;
  for (int level = SSIMD_SCALAR; level <= SSIMD_AVX512; level++)
    if (strcmp(value, kNames[level]) == 0) return level;
  Spanic("TARNO_SIMD=\"%s\": expected scalar, sse2, avx2 or avx512\n", value);
  return SSIMD_SCALAR;
}

}  // namespace

int SsimdMachineLevel(void) {
  static const int level = machineLevel();
  return level;
}

int SsimdLevel(void) {
  if (levelInForce < 0) {
    const int cap = environmentCap();
    const int best = SsimdMachineLevel();
    levelInForce = cap < best ? cap : best;
  }
  return levelInForce;
}

// A negative level is raised to scalar, and one above the machine's best is lowered to it: 3 on an
// AVX2-only processor gives 2.
int SsimdSetLevel(int level) {
  if (level < SSIMD_SCALAR) level = SSIMD_SCALAR;
  const int best = SsimdMachineLevel();
  levelInForce = level < best ? level : best;
  return levelInForce;
}

const char* SsimdName(int level) {
  // Guards the kNames index against any int passed in.
  if (level < SSIMD_SCALAR || level > SSIMD_AVX512) return "unknown";
  return kNames[level];
}
