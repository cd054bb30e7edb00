// The forward-pass kernels for AVX512 (16 floats per vector).
#define KERNEL_NS avx512_kernels
#define KERNEL_FLOATS 16
#include "netrun/kernels_impl.h"

extern const NetKernels avx512Kernels = {avx512_kernels::product, avx512_kernels::productHalf,
                                         avx512_kernels::logistic};
