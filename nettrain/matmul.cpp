// Dispatch of the trainer's matrix product and its plain version.
#include "nettrain/matmul.h"

#include "slib/core/simd.h"

namespace sse2_matmul {
// Each vector version is the body of matmul_impl.h compiled in its own file with that instruction
// set's flags; they are called only from matMulAtLevel below, after the level has been capped to
// what the processor offers.
void matMul(int m, int n, int k, const float* a, long aRow, long aCol, const float* b, long ldb,
            float* c, long ldc);
}
namespace avx2_matmul {
void matMul(int m, int n, int k, const float* a, long aRow, long aCol, const float* b, long ldb,
            float* c, long ldc);
}
namespace avx512_matmul {
void matMul(int m, int n, int k, const float* a, long aRow, long aCol, const float* b, long ldb,
            float* c, long ldc);
}

namespace {

void plainMatMul(int m, int n, int k, const float* a, long aRow, long aCol, const float* b,
                 long ldb, float* c, long ldc) {
  for (int i = 0; i < m; i++)
    for (int x = 0; x < n; x++) {
      float s = 0.0f;
      // The terms go in increasing t from a zero start, one product and one addition each: the
      // order matmul.h fixes, so this loop gives the same bits as the vector versions.
      for (int t = 0; t < k; t++) s += b[t * ldb + x] * a[i * aRow + t * aCol];
      c[i * ldc + x] = s;
    }
}

}  // namespace

void matMulAtLevel(int level, int m, int n, int k, const float* a, long aRow, long aCol,
                   const float* b, long ldb, float* c, long ldc) {
  // The requested level is capped at the machine's: asking for AVX512 on an AVX2 processor runs
  // the AVX2 version. Off x86-64 every level falls through to the plain loop.
  level = level < SsimdMachineLevel() ? level : SsimdMachineLevel();
#if defined(__x86_64__)
  if (level >= SSIMD_AVX512) return avx512_matmul::matMul(m, n, k, a, aRow, aCol, b, ldb, c, ldc);
  if (level >= SSIMD_AVX2) return avx2_matmul::matMul(m, n, k, a, aRow, aCol, b, ldb, c, ldc);
  if (level >= SSIMD_SSE2) return sse2_matmul::matMul(m, n, k, a, aRow, aCol, b, ldb, c, ldc);
#endif
  plainMatMul(m, n, k, a, aRow, aCol, b, ldb, c, ldc);
}

void matMul(int m, int n, int k, const float* a, long aRow, long aCol, const float* b, long ldb,
            float* c, long ldc) {
  matMulAtLevel(SsimdLevel(), m, n, k, a, aRow, aCol, b, ldb, c, ldc);
}
