// The trainer's matrix product for AVX512 (16 floats per vector).
#define MATMUL_NS avx512_matmul
#define MATMUL_FLOATS 16
#include "nettrain/matmul_impl.h"
