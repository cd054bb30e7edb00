// featnorm's frame formats: FrameReader over every layout, byte order and
// stream kind, and what featnorm does with each frame (per-utterance blocks,
// or -nobuffer's running statistics) written byte-coded or as floats to
// /dev/null. First byte: ninp (1 to 32); second byte: bits 0 and 1 the
// layout (32-bit index, 8-bit index, rasta_plp), bit 2 swapped words, bit 3
// -nopad, bit 4 -fpout, bit 5 -nobuffer, bit 6 a stream of unknown size; the
// rest is the frame stream. Indexed frames are read whole or refused: the
// count of frames follows from the input's length.
#include <cstring>

#include "featnorm/norm.h"
#include "fuzz/fuzz.h"
#include "slib/lna/lna.h"

namespace {

// featnorm's loop over one input; returns the number of frames read.
size_t normaliseAll(const FrameFormat& format, FILE* in, bool nobuffer, FILE* sink) {
  FrameReader* reader = newFrameReader(format, in, "fuzz input");
  FrameWriter* writer = newFrameWriter(format, sink);
  const long frames = normaliseStream(reader, writer, NormConfig().decay, nobuffer);
  freeFrameReader(reader);
  freeFrameWriter(writer);
  return static_cast<size_t>(frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FrameFormat format;
  format.ninp = 1 + data[0] % 32;
  const FrameLayout layouts[] = {kIndex32, kIndex8, kRastaPlp, kIndex32};
  format.layout = layouts[data[1] & 3];
  format.swap = data[1] & 4;
  format.nopad = data[1] & 8;
  format.fpout = data[1] & 16;
  const bool nobuffer = data[1] & 32;
  const bool pipeLike = data[1] & 64;
  static FILE* sink = fopen("/dev/null", "w");
  const size_t bytes = size - 2;

  size_t frames = 0;
  bool failed = true;
  fuzz::guarded([&] {
    if (pipeLike) {
      fuzz::MemStream in(data + 2, bytes);
      frames = normaliseAll(format, in.stream(), nobuffer, sink);
    } else {
      fuzz::MemFile in(data + 2, bytes);
      frames = normaliseAll(format, in.stream(), nobuffer, sink);
    }
    failed = false;
  });
  if (format.layout != kRastaPlp) {
    // An input that ends inside an index is at its end; one that ends after
    // an index and before the frame's last value is refused.
    const size_t index = format.layout == kIndex32 ? 4 : 1;
    const size_t frameBytes = index + 4 * static_cast<size_t>(format.ninp);
    const bool cut = bytes % frameBytes >= index;
    if (failed != cut || (!failed && frames != bytes / frameBytes)) abort();
  }
  return 0;
}
