// Phone-probability coding: the LNA byte scale and the two integer log scales.
#include "slib/lna/lna.h"

#include <climits>
#include <cmath>

namespace {

// floor() result to int32 without undefined behaviour: out of range and NaN
// give INT_MIN, which is what the host's conversion instruction yields.
int toInt(double v) {
  if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int SbyteFrameBytes(int nchannels) { return 4 * ((nchannels + 1 + 3) / 4); }

void Slinear2lna(const float* p, unsigned char* codes, int n) {
  for (int i = 0; i < n; i++) {
    double c = std::floor(-24.0 * std::log(p[i] + 1e-30));
    if (c > 255.0 || std::isnan(c))
      codes[i] = 255;
    else if (c < 0.0)
      codes[i] = 0;
    else
      codes[i] = static_cast<unsigned char>(c);
  }
}

void Slna2linear(const unsigned char* codes, float* p, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; i++) {
    p[i] = static_cast<float>(std::exp(-(codes[i] + 0.5) / 24.0));
    sum += p[i];
  }
  for (int i = 0; i < n; i++) p[i] /= sum;
}

int SrnnintProb(float p) {
  if (p == 0.0f) return -16777216;
  return toInt(std::floor(std::log(static_cast<double>(p)) * 24.0 + 0.5));
}

float SrnniintProb(int i) { return static_cast<float>(std::exp(i / 24.0)); }

int SmurelEncodeProb(float p) {
  return toInt(std::floor(std::log10(static_cast<double>(p)) * 8192.0 + 0.5));
}

int SmurelEncodeLog10Prob(float l) { return toInt(std::floor(l * 8192.0 + 0.5)); }

float SmurelDecodeProb(int i) { return static_cast<float>(std::pow(10.0, i * 0.0001220703125)); }

float SmurelDecodeLog10Prob(int i) { return static_cast<float>(i * 0.0001220703125); }
