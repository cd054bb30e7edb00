// The forward-pass kernels for SSE2 (4 floats per vector).
#define KERNEL_NS sse2_kernels
#define KERNEL_FLOATS 4
#include "netrun/kernels_impl.h"

extern const NetKernels sse2Kernels = {sse2_kernels::product, sse2_kernels::productHalf,
                                       sse2_kernels::logistic};
