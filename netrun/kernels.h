// The forward pass's inner loops, in one version per vector instruction set,
// chosen at run time from SsimdLevel(). Every version gives the same bits:
//
//  - The weight product keeps each computed unit's sum in the order of its
//    source units (0, 1, 2, ...), one single-precision product and one
//    single-precision addition per term, exactly as the plain row loop does;
//    the vectors run across computed units (rows), never along a sum. For
//    that the weights are stored a second time, blocked in panels of
//    kPanelRows rows: panel p holds rows p*kPanelRows .. +kPanelRows-1,
//    source unit by source unit (panel[(p*k + t)*kPanelRows + lane]); rows
//    past the last computed unit are zero.
//  - When every weight is a bfloat16 value (a float whose low 16 bits are
//    zero, as the trainer writes them), the panels may hold only the upper
//    16 bits of each weight, in the same order: half the memory, so that a
//    network of 512 state units fits the second-level cache. The half-width
//    product widens each weight back to its float in registers (the 16 bits
//    shifted into the upper half of a zero word) and then multiplies and
//    adds exactly as the float product does: the same bits.
//  - The logistic, float(1 / (1 + exp(-x))) in double precision with x
//    limited to -32..32, is computed with a vector exp. Its double result is
//    rounded to float only where that rounding cannot depend on the last few
//    bits of the double (which may differ from the math library's exp); the
//    rare lane that lies within kLogisticGuard double steps of a float
//    rounding boundary, and any NaN, is recomputed with the library's exp.
//    netrun_kernels proves the result equal to logisticOf for every float.
#ifndef NETRUN_KERNELS_H
#define NETRUN_KERNELS_H

#include <cstdint>

constexpr int kPanelRows = 64;
// Distance, in units of the last place of the double result, from a float
// rounding boundary below which the library's exp decides the float.
constexpr int64_t kLogisticGuard = 1024;

struct NetKernels {
  // y[r] = sum over t < k of w[r][t] * x[t], in increasing t, for the
  // nPanel * kPanelRows rows of the blocked weights.
  void (*product)(const float* panel, int nPanel, int k, const float* x, float* y);
  // The same over half-width panels (the upper 16 bits of each weight).
  void (*productHalf)(const uint16_t* panel, int nPanel, int k, const float* x, float* y);
  // y[i] = logisticOf(x[i]) for i < n; x and y may be the same array.
  void (*logistic)(const float* x, float* y, int n);
};

// The kernels of a vector level (SSIMD_SSE2 and up; SSIMD_SCALAR gives the
// plain loops over the blocked weights).
const NetKernels& netKernels(int level);

// The reference logistic: x limited to -32..32, then 1 / (1 + exp(-x)) in
// double precision, rounded to float.
float logisticOf(float x);

// Panels needed for `rows` computed units.
int panelCount(int rows);
// Fills `panel` (panelCount(rows) * kPanelRows * k floats) from the row-major
// weights (rows rows of k).
void blockWeights(const float* weight, int rows, int k, float* panel);
// True when every one of the n weights has zero low 16 bits (is exactly the
// bfloat16 number in its upper half).
bool weightsAreBfloat16(const float* weight, long n);
// Fills `panel` as blockWeights does, with the upper 16 bits of each weight.
void blockWeightsHalf(const float* weight, int rows, int k, uint16_t* panel);

#endif
