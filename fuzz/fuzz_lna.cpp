// Phone-probability coding: byte codes from a frame decode to probabilities,
// and any float (NaN, infinities, negatives included) encodes to a code
// without undefined conversions. The input is read both as codes and as
// floats.
#include <cmath>
#include <cstring>

#include "fuzz/fuzz.h"
#include "slib/lna/lna.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::guarded([&] {
    std::vector<float> p(size);
    Slna2linear(data, p.data(), static_cast<int>(size));
    for (size_t i = 0; i < size; i++) {
      if (!(p[i] >= 0.0f && p[i] <= 1.0f)) abort();
      SmurelDecodeProb(data[i]);
      SmurelDecodeLog10Prob(data[i]);
    }
    std::vector<float> values(size / 4);
    if (!values.empty()) memcpy(values.data(), data, values.size() * 4);
    std::vector<unsigned char> codes(values.size());
    Slinear2lna(values.data(), codes.data(), static_cast<int>(values.size()));
    for (float v : values) {
      SrnnintProb(v);
      SmurelEncodeProb(v);
      SmurelEncodeLog10Prob(v);
    }
  });
  return 0;
}
