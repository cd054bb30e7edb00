// lnascope's reader of the utterance it draws (readLnaUtterance), over a
// regular file or a pipe. First byte: the number of phones (1 to 64); second
// byte: bits 0 to 6 the frame limit (2 to 129), bit 7 a pipe; the rest is
// the LNA file.
#include "fuzz/fuzz.h"
#include "lnascope/lnaread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int nphone = 1 + data[0] % 64;
  const int maxFrames = 2 + (data[1] & 127);
  const bool pipeLike = data[1] & 128;
  const size_t bytes = size - 2;
  // Rows for the frames and one guard row, which must stay untouched.
  std::vector<unsigned char> block(static_cast<size_t>(maxFrames + 1) * nphone, 0xA5);
  std::vector<unsigned char*> rows(maxFrames);
  for (int t = 0; t < maxFrames; t++) rows[t] = block.data() + static_cast<size_t>(t) * nphone;
  int count = -1;
  fuzz::guarded([&] {
    if (pipeLike) {
      fuzz::FifoFile in(data + 2, bytes);
      count = readLnaUtterance(in.name(), nphone, rows.data(), maxFrames, 0);
    } else {
      fuzz::MemFile in(data + 2, bytes);
      count = readLnaUtterance(in.name(), nphone, rows.data(), maxFrames, 0);
    }
  });
  if (count < -1 || count >= maxFrames) abort();
  if (count >= 0 && static_cast<size_t>(count) * (nphone + 1) > bytes) abort();
  for (size_t i = static_cast<size_t>(maxFrames) * nphone; i < block.size(); i++)
    if (block[i] != 0xA5) abort();
  return 0;
}
