// Batched forward pass and back-propagation through time for the library's
// recurrent network (SrnnNet), many utterances side by side.
//
// The four weight matrices are packed into one matrix W of
// (nState + nOutput) rows and (nInput + 1 + nState) columns, the same layout
// as netrun's weight rows: rows 0 .. nState-1 compute the next state
// ([wIS | wSS]), rows nState .. nState+nOutput-1 the outputs ([wIO | wSO]);
// the source columns are the input vector (bias 1.0 first, then the nInput
// features), then the current state. One time step of a batch of B
// utterances is one matrix product  A (B x rows) = U (B x cols) * W^T, with U
// holding [1, features, state] per utterance: the same arithmetic as
// SrnnForward, in float throughout (the library rounds its exp through
// double; the difference stays within a few float steps). The products are
// the trainer's own (matmul.h), whose sums are taken in one fixed order, so
// that a training run gives the same bits on every machine.
//
// Timing, as netrun runs the network: before the first frame the state
// settles from zero over `warmup` passes on that frame (no gradient flows
// into the settled state); then an utterance of T frames takes T + delay
// steps, the last `delay` steps repeating its last frame; the output of step
// t is trained on the phone of frame t - delay (steps t < delay have no
// target). A target below 0 marks a frame without a target.
//
// Errors are directions of improvement as in SrnnBackAcc: target - output at
// the softmax outputs, and the accumulated gradient G (same shape as W) is
// the sum over steps of dA^T U, so that G[r][c] equals what SrnnBackAcc adds
// into gradIS/gradSS (r < nState) and gradIO/gradSO (r >= nState).
//
// Ownership: RnnBatch holds every buffer; buffers grow with the longest batch
// seen and are reused, so a training run allocates only when a longer batch
// arrives.
#ifndef NETTRAIN_RNNBATCH_H
#define NETTRAIN_RNNBATCH_H

#include <cstdint>
#include <vector>

#include "slib/slib.h"

// One utterance: T frames of nInput features (row-major) and T targets.
struct TrainUtt {
  const float* feats = nullptr;
  const int16_t* targets = nullptr;
  int frames = 0;
};

struct BatchStats {
  double loss = 0.0;    // sum of -ln(output of the target phone)
  int64_t frames = 0;   // steps with a target
  int64_t correct = 0;  // of them, steps whose largest output is the target
};

class RnnBatch {
 public:
  RnnBatch(int nInput, int nState, int nOutput, int delay, int warmup);

  int rows() const { return nState + nOutput; }
  int cols() const { return nInput + 1 + nState; }
  // Packs the network's matrices into W (the network must have wIO).
  void loadWeights(const SrnnNet* net);
  // Adds G into the network's gradient matrices (training record needed).
  void addGradients(SrnnNet* net) const;

  // Forward pass over `n` utterances; with `keep`, the activations stay for
  // backward(). Returns loss and accuracy of the steps with targets.
  BatchStats forward(const TrainUtt* utts, int n, bool keep);
  // Back-propagation through time over the batch of the last forward(keep);
  // sets G (the previous G is overwritten).
  void backward();
  // Output probabilities of utterance b at step t after forward() (nOutput
  // floats), valid for t < frames + delay.
  const float* output(int b, int t) const;

  std::vector<float> W;   // rows() x cols()
  std::vector<float> WT;  // cols() x rows(): W transposed, for the forward products
  std::vector<float> G;   // rows() x cols()

  const int nInput, nState, nOutput, delay, warmup;

 private:
  void settle(int n);
  int batch = 0, steps = 0;
  std::vector<const TrainUtt*> current;
  std::vector<float> U;        // steps x batch x cols(): sources of every step
  std::vector<float> A;        // steps x batch x rows(): new state (logistic), outputs (softmax)
  std::vector<float> dA;       // steps x batch x rows(): errors before the non-linearities
  std::vector<float> dU;       // batch x cols(): errors of the sources of one step
  std::vector<float> warm;     // batch x cols(): sources of the settling passes
  std::vector<float> warmOut;  // batch x rows()
};

// Converts a network with wIO (mode without SRNN_NO_IO) into netrun's weights
// file: one constant unit, nInput inputs, nState state units, nOutput
// outputs, the weight rows as in W above.
void writeNetrunWeights(FILE* out, const SrnnNet* net);

#endif
