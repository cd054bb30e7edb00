// netrun's network: reading the weights file, the forward pass.
#include "netrun/network.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "netrun/kernels.h"
#include "netrun/read_floats.h"
#include "slib/core/core.h"
#include "slib/core/simd.h"
#include "slib/numerics/vector.h"

namespace {

constexpr int kHeaderWords = 12;

void checkHeader(const char* name, const int32_t* h, const char* hint) {
  const int32_t nState = h[0], firstInput = h[6], firstState = h[7];
  const int32_t firstComputed = h[9], firstOutput = h[10], nUnit = h[11];
  // Taken in 64 bits so that the difference of two extreme 32-bit indices cannot overflow before
  // it is compared.
  const int64_t indexState = static_cast<int64_t>(firstComputed) - firstState;
  if (static_cast<int64_t>(nState) != indexState)
    Spanic(
        "Reading incorrect weights file!?! Sizes don't match: in %s the first word gives %d "
        "state units, the unit indices %lld; it is not a weights file%s\n",
        name, nState, static_cast<long long>(indexState), hint);
  // The word-0 check above has already made nState equal firstComputed - firstState. So
  // firstComputed + nState <= firstOutput means the hidden units hold at least the nState new
  // state units, and firstOutput < nUnit means at least one output exists.
  if (!(firstInput >= 0 && firstInput < firstState && firstState <= firstComputed &&
        static_cast<int64_t>(firstComputed) + nState <= firstOutput && firstOutput < nUnit))
    Spanic(
        "%s: weights file has unit indices out of order: firstInput %d, firstState %d, "
        "firstComputed %d (%d state units), firstOutput %d, nUnit %d%s\n",
        name, firstInput, firstState, firstComputed, nState, firstOutput, nUnit, hint);
  const int64_t rows = nUnit - firstComputed;
  // Rows rounded up to whole panels, in 64 bits: any 32-bit row count fits.
  const int64_t blocked = (rows + kPanelRows - 1) / kPanelRows * kPanelRows;
  // The panels are allocated with the rounded-up row count, so that count is the one limited.
  // Example: 10 rows with 4-row panels count as 12 rows of firstComputed weights.
  if (nUnit > kMaxFloats || blocked * firstComputed > kMaxFloats)
    Spanic("%s: weights file network too large: %d units, %lld weights\n", name, nUnit,
           static_cast<long long>(rows * firstComputed));
}

}  // namespace

Network* readNetwork(const char* fileName, const char* hint, bool floatPanels) {
  FloatSource src = openFloatSource(fileName, "weights file");
  int32_t h[kHeaderWords];
  if (!readWordsHL(&src, h, kHeaderWords))
    Spanic("%s: weights file too short for its %d-word header%s\n", fileName, kHeaderWords, hint);
  checkHeader(fileName, h, hint);
  const int32_t nUnit = h[11], firstComputed = h[9];
  const int64_t rows = nUnit - firstComputed;
  const int64_t nWeight = rows * firstComputed;
  // The header is followed by nUnit unit values and then nWeight weights, 4 bytes each.
  requireBytes(&src, 4 * (nUnit + nWeight));

  std::vector<float> unit = readFloatsHL(&src, nUnit);
  std::vector<float> weight = readFloatsHL(&src, nWeight);
  // A shorter read than the header promised is caught here, before anything is allocated.
  if (static_cast<int64_t>(unit.size()) != nUnit || static_cast<int64_t>(weight.size()) != nWeight)
    Spanic("%s: weights file ends early: expected %d unit values and %lld weights\n", fileName,
           nUnit, static_cast<long long>(nWeight));
  closeFloatSource(&src);

  Network* net = static_cast<Network*>(Smalloc(sizeof(Network)));
  // Zeroing leaves panel and panelHalf null until one of them is set below, and descending 0, so
  // the first pass sweeps upward.
  memset(net, 0, sizeof(Network));
  net->fileName = fileName;
  net->firstInput = h[6];
  net->firstState = h[7];
  net->firstComputed = firstComputed;
  net->firstOutput = h[10];
  net->nUnit = nUnit;
  net->nInput = net->firstState - net->firstInput;
  net->nState = firstComputed - net->firstState;
  net->nOutput = nUnit - net->firstOutput;
  net->unit = Sfloat1d(nUnit);
  memcpy(net->unit, unit.data(), sizeof(float) * nUnit);
  net->nPanel = panelCount(static_cast<int>(rows));
  // Sized for whole panels: the last panel can hold rows past the `rows` real ones.
  const int nBlocked = net->nPanel * kPanelRows * firstComputed;
  // The half-width form is used only when every weight is a bfloat16 value and the caller has not
  // asked for float panels.
  if (!floatPanels && weightsAreBfloat16(weight.data(), nWeight)) {
    net->panelHalf = Sushort1d(nBlocked);
    blockWeightsHalf(weight.data(), static_cast<int>(rows), firstComputed, net->panelHalf);
  } else {
    net->panel = Sfloat1d(nBlocked);
    blockWeights(weight.data(), static_cast<int>(rows), firstComputed, net->panel);
  }
  // One sum per panel row, padding included. The first nHidden entries feed the logistic units and
  // the next nOutput the softmax.
  net->sum = Sfloat1d(net->nPanel * kPanelRows);
  return net;
}

void freeNetwork(Network* net) {
  if (!net) return;
  Sfree(net->unit);
  if (net->panel) Sfree(net->panel);
  if (net->panelHalf) Sfree(net->panelHalf);
  Sfree(net->sum);
  Sfree(net);
}

void forward(Network* net) {
  const NetKernels& k = netKernels(SsimdLevel());
  float* unit = net->unit;
  const int fc = net->firstComputed;
  // Panels p .. p+n-1 into their sums.
  auto product = [&](int p, int n) {
    // Each panel holds kPanelRows rows of fc weights, so panel p starts p * fc * kPanelRows
    // elements in. Every product reads units 0 .. fc-1 as its inputs.
    const long at = static_cast<long>(p) * fc * kPanelRows;
    if (net->panelHalf)
      k.productHalf(net->panelHalf + at, n, fc, unit, net->sum + p * kPanelRows);
    else
      k.product(net->panel + at, n, fc, unit, net->sum + p * kPanelRows);
  };
  // Downward sweeps go one panel per call, from the last panel to the first. Upward sweeps cover
  // all panels in one call.
  if (net->descending)
    for (int p = net->nPanel - 1; p >= 0; p--) product(p, 1);
  else
    product(0, net->nPanel);
  // Flipped after every pass, so consecutive calls alternate direction.
  net->descending = !net->descending;
  const int nHidden = net->firstOutput - fc;
  k.logistic(net->sum, unit + fc, nHidden);

  float* out = unit + net->firstOutput;
  const int nOut = net->nOutput;
  memcpy(out, net->sum + nHidden, sizeof(float) * nOut);
  // Subtracting the largest output makes its exponential exactly 1 and keeps every other one at or
  // below 1, so exp cannot overflow.
  const float m = out[SvecMax(out, nOut)];
  for (int o = 0; o < nOut; o++) {
    // An output 85.195648 or more below the maximum gets 1e-37 instead of its exponential, so no
    // output is set to zero.
    if (m - out[o] < 85.195648)
      out[o] = static_cast<float>(std::exp(static_cast<double>(out[o] - m)));
    else
      out[o] = 1e-37f;
  }
  SscaleToUnitSum(out, out, nOut);
}

void saveState(Network* net) {
  // The first nState hidden units become the state inputs of the next pass. It is called between
  // one forward pass and the next, because forward overwrites the hidden units.
  memmove(net->unit + net->firstState, net->unit + net->firstComputed, sizeof(float) * net->nState);
}

// c is m by n with row stride n; a and b have row strides lda and ldb. c is written, not added to.
void MM2x2P(float* c, const float* a, const float* b, int m, int n, int k, int lda, int ldb) {
  int i = 0;
  // Rows are taken in pairs so that each b value loaded serves two rows.
  for (; i + 1 < m; i += 2) {
    const float* a0 = a + static_cast<size_t>(i) * lda;
    const float* a1 = a0 + lda;
    int j = 0;
    for (; j + 1 < n; j += 2) {
      float s00 = 0.0f, s01 = 0.0f, s10 = 0.0f, s11 = 0.0f;
      for (int t = 0; t < k; t++) {
        const float b0 = b[t * ldb + j], b1 = b[t * ldb + j + 1];
        s00 += a0[t] * b0;
        s01 += a0[t] * b1;
        s10 += a1[t] * b0;
        s11 += a1[t] * b1;
      }
      c[i * n + j] = s00;
      c[i * n + j + 1] = s01;
      c[(i + 1) * n + j] = s10;
      c[(i + 1) * n + j + 1] = s11;
    }
    if (j < n) {
      // The odd column (the linear transform: n = 1): two rows, each summed
      // in increasing t, inner loop unrolled by three.
      float s0 = 0.0f, s1 = 0.0f;
      int t = 0;
      // With ldb == 1, column j of b is contiguous. Example k = 8: the unrolled loop handles t =
      // 0..5 and the loop below handles t = 6 and 7.
      if (ldb == 1) {
        const float* bj = b + j;
        for (; t + 2 < k; t += 3) {
          s0 += a0[t] * bj[t];
          s1 += a1[t] * bj[t];
          s0 += a0[t + 1] * bj[t + 1];
          s1 += a1[t + 1] * bj[t + 1];
          s0 += a0[t + 2] * bj[t + 2];
          s1 += a1[t + 2] * bj[t + 2];
        }
      }
      for (; t < k; t++) {
        const float bt = b[t * ldb + j];
        s0 += a0[t] * bt;
        s1 += a1[t] * bt;
      }
      c[i * n + j] = s0;
      c[(i + 1) * n + j] = s1;
    }
  }
  // When m is odd, the last row is summed alone against every column.
  if (i < m) {
    // The odd row.
    const float* a0 = a + static_cast<size_t>(i) * lda;
    for (int j = 0; j < n; j++) {
      float s = 0.0f;
      for (int t = 0; t < k; t++) s += a0[t] * b[t * ldb + j];
      c[i * n + j] = s;
    }
  }
}
