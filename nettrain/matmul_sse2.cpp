// The trainer's matrix product for SSE2 (4 floats per vector).
#define MATMUL_NS sse2_matmul
#define MATMUL_FLOATS 4
#include "nettrain/matmul_impl.h"
