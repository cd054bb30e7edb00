// Phone-probability coding: byte codes from a frame decode to probabilities,
// and any float (NaN, infinities, negatives included) encodes to a code
// without undefined conversions. The input is read both as codes and as
// floats. Then the LNA frame reader reads it as a stream of frames (the
// first byte: phones - 1 in bits 0-5, the sum check in bit 6, whole
// utterances in bit 7): every frame and utterance it returns fits the input.
// Last the same reader takes the input as byte-coded feature frames of as
// many channels (padded to SbyteFrameBytes when bit 6 is set, else not):
// every frame fits the input, and its flag byte agrees with the end flag.
#include <cmath>
#include <cstring>

#include "fuzz/fuzz.h"
#include "slib/lna/lna.h"

namespace {

// Reads every frame (or utterance, with `whole`) of r: each fits the
// `size` bytes of input, and a frame's end flag is its flag byte's bit 7.
void readAll(SlnaReader* r, bool whole, size_t size) {
  long frames = 0;
  for (;;) {
    const unsigned char* codes = nullptr;
    if (whole) {
      const long n = SlnaReadUtterance(r, &codes, 1000);
      if (n == 0) break;
      frames += n;
    } else {
      int last = 0;
      const int got = SlnaReadFrame(r, &codes, &last);
      if (got < 0 && !r->error[0]) abort();
      if (got <= 0) break;
      if (codes != r->frame + 1 || last != ((r->frame[0] & SLNA_END_OF_UTTERANCE) != 0)) abort();
      frames++;
    }
    if (frames * r->frameBytes > static_cast<long>(size)) abort();
  }
  SlnaCloseReader(r);
}

}  // namespace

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
    for (int c = 0; c < 256; c++)
      if (!(SlnaCodeToLog(c) < 0.0f)) abort();
  });
  if (size < 1) return 0;
  const int nphones = 1 + (data[0] & 63), check = (data[0] >> 6) & 1;
  const bool whole = data[0] & 128;
  fuzz::guarded([&] {
    fuzz::MemStream lna(data + 1, size - 1);
    readAll(SlnaOpenReader(lna.stream(), "fuzz.lna", nphones, check, nullptr), whole, size - 1);
  });
  fuzz::guarded([&] {
    const int frameBytes = check ? SbyteFrameBytes(nphones) : nphones + 1;
    fuzz::MemStream bytes(data + 1, size - 1);
    readAll(SbyteOpenReader(bytes.stream(), "fuzz.ftr", nphones, frameBytes, nullptr), whole,
            size - 1);
  });
  return 0;
}
