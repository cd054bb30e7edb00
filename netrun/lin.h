// The linear input transform of netrun (-lin): each input unit becomes an
// affine combination of the frame's features before the network sees it,
//   unit[firstInput + i] = w[i][0] * 1.0 + sum over t of w[i][t + 1] * x[t],
// summed in that order (MM2x2P).
//
// File: nInput rows of nInput + 1 floats (bias weight first), in the host's
// byte order, no header; it must hold exactly that many floats or more (the
// rest is ignored).
#ifndef NETRUN_LIN_H
#define NETRUN_LIN_H

#include <cstdint>

struct Network;

struct LinearTransform {
  int32_t nInput;
  float** weight;  // nInput rows of nInput + 1 floats (bias first)
  float* input;    // nInput + 1 floats; element 0 is 1.0
};

LinearTransform* initLIN(const char* fileName, int nInput);
void freeLIN(LinearTransform* lin);

// Puts a frame's nInput feature values into the network's input units,
// through the transform when `lin` is not null.
void SetInput(Network* network, LinearTransform* lin, const float* values);

#endif
