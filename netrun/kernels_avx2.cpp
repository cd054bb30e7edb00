// The forward-pass kernels for AVX2 (8 floats per vector).
#define KERNEL_NS avx2_kernels
#define KERNEL_FLOATS 8
#include "netrun/kernels_impl.h"

extern const NetKernels avx2Kernels = {avx2_kernels::product, avx2_kernels::productHalf,
                                       avx2_kernels::logistic};
