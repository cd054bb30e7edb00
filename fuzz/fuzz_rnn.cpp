// The library's network file. First byte: bit 0 picks a regular file or a
// stream of unknown size; the rest is the file.
#include "fuzz/fuzz.h"
#include "slib/rnn/rnn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool pipeLike = data[0] & 1;
  fuzz::guarded([&] {
    if (pipeLike) {
      fuzz::MemStream in(data + 1, size - 1);
      SrnnFree(SrnnFread(in.stream()));
    } else {
      fuzz::MemFile in(data + 1, size - 1);
      SrnnFree(SrnnFread(in.stream()));
    }
  });
  return 0;
}
