// The trainer's matrix product, with the same bits on every machine.
//
// A BLAS chooses its kernels by processor type and splits sums between
// threads and cache blocks as it likes: the same training then gives other
// weights on another processor. This product fixes the arithmetic instead:
// every element of the result is the sum of its products in increasing order
// of the inner index, starting from zero, one single-precision product and
// one single-precision addition per term (no fused multiply-add). Vectors
// run across result columns, never along a sum, and the sums are cut into
// blocks only by storing and reloading the running float, so every vector
// level (slib/core/simd.h) and every block size gives the same bits.
#ifndef NETTRAIN_MATMUL_H
#define NETTRAIN_MATMUL_H

// c[i * ldc + x] = sum over t < k, in increasing t, of
// a[i * aRow + t * aCol] * b[t * ldb + x], for i < m and x < n. The strides
// of a allow it to be read transposed (aRow 1, aCol its row length). c must
// not overlap a or b.
void matMul(int m, int n, int k, const float* a, long aRow, long aCol, const float* b, long ldb,
            float* c, long ldc);

// The product of one vector level (SSIMD_SCALAR to SSIMD_AVX512, lowered to
// what the processor offers); matMul uses SsimdLevel()'s. For tests.
void matMulAtLevel(int level, int m, int n, int k, const float* a, long aRow, long aCol,
                   const float* b, long ldb, float* c, long ldc);

#endif
