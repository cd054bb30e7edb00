// The trainer's matrix product for AVX2 (8 floats per vector).
#define MATMUL_NS avx2_matmul
#define MATMUL_FLOATS 8
#include "nettrain/matmul_impl.h"
