/*
 * Runs the packed recurrent network over a batch of utterances and back-propagates through time.
 * forward() fills U with each step's sources and A with the activations, settling the first state
 * with settle(); backward() walks those buffers in reverse and writes G, which addGradients()
 * hands to the network. loadWeights() must run again after each weight update so that W and WT
 * match the network.
 */
#include "nettrain/rnnbatch.h"

#include <algorithm>
#include <cmath>

#include "netrun/weights_file.h"
#include "nettrain/matmul.h"

// With 20 inputs, 100 states and 40 outputs, W, WT and G each hold 140 rows of 121 columns (bias,
// 20 features, 100 states).
RnnBatch::RnnBatch(int nInput_, int nState_, int nOutput_, int delay_, int warmup_)
    : W(static_cast<size_t>(nState_ + nOutput_) * (nInput_ + 1 + nState_)),
      WT(W.size()),
      G(W.size()),
      nInput(nInput_),
      nState(nState_),
      nOutput(nOutput_),
      delay(delay_),
      warmup(warmup_) {}

void RnnBatch::loadWeights(const SrnnNet* net) {
  if (!net->wIO) Spanic("loadWeights: the network has no input-to-output weights\n");
  // Each state row takes its ni bias-and-input weights from wIS, then nState from wSS; each output
  // row does the same from wIO and wSO.
  const int c = cols(), ni = nInput + 1;
  for (int k = 0; k < nState; k++) {
    float* row = &W[static_cast<size_t>(k) * c];
    std::copy(net->wIS[k], net->wIS[k] + ni, row);
    std::copy(net->wSS[k], net->wSS[k] + nState, row + ni);
  }
  for (int o = 0; o < nOutput; o++) {
    float* row = &W[static_cast<size_t>(nState + o) * c];
    std::copy(net->wIO[o], net->wIO[o] + ni, row);
    std::copy(net->wSO[o], net->wSO[o] + nState, row + ni);
  }
  const int r = rows();
  // WT is rebuilt from W on every call, because forward's products read only WT.
  for (int j = 0; j < r; j++)
    for (int k = 0; k < c; k++)
      WT[static_cast<size_t>(k) * r + j] = W[static_cast<size_t>(j) * c + k];
}

void RnnBatch::addGradients(SrnnNet* net) const {
  SrnnTrain* tr = net->train;
  if (!tr) Spanic("addGradients: the network has no training record\n");
  const int c = cols(), ni = nInput + 1;
  for (int k = 0; k < nState; k++) {
    const float* row = &G[static_cast<size_t>(k) * c];
    // Adds rather than sets, so the record's gradients accumulate until the update consumes them.
    for (int j = 0; j < ni; j++) tr->gradIS[k][j] += row[j];
    for (int j = 0; j < nState; j++) tr->gradSS[k][j] += row[ni + j];
  }
  for (int o = 0; o < nOutput; o++) {
    const float* row = &G[static_cast<size_t>(nState + o) * c];
    for (int j = 0; j < ni; j++) tr->gradIO[o][j] += row[j];
    for (int j = 0; j < nState; j++) tr->gradSO[o][j] += row[ni + j];
  }
}

static inline float logistic(float x) { return 1.0f / (1.0f + std::exp(-x)); }

static void softmaxInPlace(float* y, int n) {
  // Subtracting the largest value first keeps every exp at most 1, so large scores cannot
  // overflow.
  float m = y[0];
  for (int i = 1; i < n; i++) m = std::max(m, y[i]);
  float sum = 0.0f;
  for (int i = 0; i < n; i++) {
    y[i] = std::exp(y[i] - m);
    sum += y[i];
  }
  for (int i = 0; i < n; i++) y[i] /= sum;
}

// The state settles on each utterance's first frame, starting from zero.
void RnnBatch::settle(int n) {
  // Reads current, so it runs only after forward has set it. Each pass computes every row but
  // writes back only the state's logistic; with warmup 0 the state stays zero.
  const int c = cols(), r = rows(), ni = nInput + 1;
  warm.assign(static_cast<size_t>(n) * c, 0.0f);
  warmOut.resize(static_cast<size_t>(n) * r);
  for (int b = 0; b < n; b++) {
    float* u = &warm[static_cast<size_t>(b) * c];
    u[0] = 1.0f;
    std::copy(current[b]->feats, current[b]->feats + nInput, u + 1);
  }
  for (int pass = 0; pass < warmup; pass++) {
    matMul(n, r, c, warm.data(), c, 1, WT.data(), r, warmOut.data(), r);
    for (int b = 0; b < n; b++)
      for (int k = 0; k < nState; k++)
        warm[static_cast<size_t>(b) * c + ni + k] =
            logistic(warmOut[static_cast<size_t>(b) * r + k]);
  }
}

BatchStats RnnBatch::forward(const TrainUtt* utts, int n, bool keep) {
  (void)keep;  // activations are always kept; the flag documents the caller's intent
  const int c = cols(), r = rows(), ni = nInput + 1;
  current.resize(n);
  steps = 0;
  for (int b = 0; b < n; b++) {
    current[b] = &utts[b];
    // The batch runs to its longest utterance plus the delay: frames 50 and 80 with delay 3 give
    // 83 steps.
    steps = std::max(steps, utts[b].frames + delay);
  }
  batch = n;
  const size_t uSize = static_cast<size_t>(steps) * n * c,
               aSize = static_cast<size_t>(steps) * n * r;
  if (U.size() < uSize) U.resize(uSize);
  if (A.size() < aSize) A.resize(aSize);

  // Sources: bias and features for every step (the last frame repeats over
  // the delay steps; padding past an utterance's end holds zeros).
  for (int t = 0; t < steps; t++)
    for (int b = 0; b < n; b++) {
      float* u = &U[(static_cast<size_t>(t) * n + b) * c];
      const TrainUtt& utt = *current[b];
      if (t < utt.frames + delay) {
        // Past the last frame the last one repeats: frames 50, delay 3, step 51 reads frame 49.
        const float* x = utt.feats + static_cast<size_t>(std::min(t, utt.frames - 1)) * nInput;
        u[0] = 1.0f;
        std::copy(x, x + nInput, u + 1);
      } else {
        std::fill(u, u + ni, 0.0f);
      }
    }
  settle(n);
  for (int b = 0; b < n; b++)
    std::copy(&warm[static_cast<size_t>(b) * c + ni], &warm[static_cast<size_t>(b) * c + c],
              &U[static_cast<size_t>(b) * c + ni]);

  BatchStats stats;
  for (int t = 0; t < steps; t++) {
    float* ut = &U[static_cast<size_t>(t) * n * c];
    float* at = &A[static_cast<size_t>(t) * n * r];
    matMul(n, r, c, ut, c, 1, WT.data(), r, at, r);
    for (int b = 0; b < n; b++) {
      float* a = at + static_cast<size_t>(b) * r;
      for (int k = 0; k < nState; k++) a[k] = logistic(a[k]);
      if (t + 1 < steps)
        std::copy(a, a + nState, &U[(static_cast<size_t>(t + 1) * n + b) * c + ni]);
      float* y = a + nState;
      softmaxInPlace(y, nOutput);
      const TrainUtt& utt = *current[b];
      // Only steps delay to frames+delay-1 with a target of 0 or more are scored; the 1e-30 floor
      // keeps the log finite, and a tie counts only when the target is the first largest output.
      if (t >= delay && t < utt.frames + delay) {
        const int target = utt.targets[t - delay];
        if (target >= 0) {
          stats.frames++;
          stats.loss -= std::log(std::max(y[target], 1e-30f));
          if (std::max_element(y, y + nOutput) - y == target) stats.correct++;
        }
      }
    }
  }
  return stats;
}

const float* RnnBatch::output(int b, int t) const {
  return &A[(static_cast<size_t>(t) * batch + b) * rows() + nState];
}

void RnnBatch::backward() {
  const int n = batch, c = cols(), r = rows(), ni = nInput + 1;
  const size_t aSize = static_cast<size_t>(steps) * n * r;
  if (dA.size() < aSize) dA.resize(aSize);
  dU.assign(static_cast<size_t>(n) * c, 0.0f);
  for (int t = steps - 1; t >= 0; t--) {
    float* dat = &dA[static_cast<size_t>(t) * n * r];
    const float* at = &A[static_cast<size_t>(t) * n * r];
    for (int b = 0; b < n; b++) {
      float* d = dat + static_cast<size_t>(b) * r;
      const float* a = at + static_cast<size_t>(b) * r;
      const TrainUtt& utt = *current[b];
      const int length = utt.frames + delay;
      // Error of the new state before its logistic: what the next step sent
      // back to its state sources (none from the last step).
      if (t < length - 1) {
        const float* du = &dU[static_cast<size_t>(b) * c + ni];
        // Logistic derivative a(1-a) times the error the next step sent back; an utterance's last
        // step and its padding get zero.
        for (int k = 0; k < nState; k++) d[k] = du[k] * a[k] * (1.0f - a[k]);
      } else {
        std::fill(d, d + nState, 0.0f);
      }
      float* dy = d + nState;
      const int target = (t >= delay && t < length) ? utt.targets[t - delay] : -1;
      if (target >= 0) {
        const float* y = a + nState;
        // Target minus output is the direction of improvement at the softmax; steps without a
        // target send nothing back.
        for (int o = 0; o < nOutput; o++) dy[o] = -y[o];
        dy[target] += 1.0f;
      } else {
        std::fill(dy, dy + nOutput, 0.0f);
      }
    }
    // Only the state sources carry errors further back.
    if (t > 0) matMul(n, nState, r, dat, r, 1, W.data() + ni, c, dU.data() + ni, c);
  }
  // dA is read transposed (aRow 1, aCol r), so G[j][k] sums dA·U over all steps*n rows in step
  // order; padded steps add only zeros.
  matMul(r, c, steps * n, dA.data(), 1, r, U.data(), c, G.data(), c);
}

void writeNetrunWeights(FILE* out, const SrnnNet* net) {
  // An engine built only for its packing (delay and warmup 0); its W rows are netrun's weight
  // rows.
  RnnBatch packed(net->nInput, net->nState, net->nOutput, 0, 0);
  packed.loadWeights(net);
  WeightsLayout layout;
  layout.nBias = 1;
  layout.nInput = net->nInput;
  layout.nState = net->nState;
  layout.nHidden = 0;
  layout.nOutput = net->nOutput;
  writeWeights(out, layout, packed.W.data());
}
