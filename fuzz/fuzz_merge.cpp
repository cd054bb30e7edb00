// The merge of LNA streams (SlnaMergeOpen, SlnaMergeNext) and the reversal
// of utterances (SframesReverse). The first byte: 2 to 5 streams (bits 0-1),
// the sum check (bit 2), 1 to 16 phones (bits 4-7); the rest is cut into as
// many streams of nearly equal length. Every merged frame must carry codes
// of a distribution (their probabilities sum to about one), never more
// frames than the shortest stream holds, and a merge that stops early must
// say why. The rest, read as frames of the same size, reversed twice, must
// come back unchanged.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "slib/lna/merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int k = 2 + (data[0] & 3), check = (data[0] >> 2) & 1, nphones = 1 + (data[0] >> 4);
  const size_t rest = size - 1, piece = rest / k;
  fuzz::guarded([&] {
    std::vector<std::unique_ptr<fuzz::MemStream>> mem;
    std::vector<FILE*> streams;
    std::vector<std::string> names;
    std::vector<const char*> nameText;
    for (int j = 0; j < k; j++) {
      const size_t from = 1 + j * piece, n = j + 1 == k ? rest - j * piece : piece;
      mem.emplace_back(new fuzz::MemStream(data + from, n));
      streams.push_back(mem.back()->stream());
      names.push_back("in" + std::to_string(j) + ".lna");
    }
    for (const std::string& n : names) nameText.push_back(n.c_str());
    SlnaMerger* m = SlnaMergeOpen(streams.data(), nameText.data(), k, nphones, check, nullptr);
    int got;
    while ((got = SlnaMergeNext(m)) > 0) {
      double sum = 0;
      for (int i = 0; i < nphones; i++) sum += m->p[i];
      if (!(std::fabs(sum - 1.0) < 1e-3)) abort();
      if (static_cast<size_t>(m->frames) * (nphones + 1) > piece) abort();
    }
    if (got < 0 && !m->error[0]) abort();
    SlnaMergeClose(m);
  });
  std::vector<unsigned char> frames(data + 1, data + size);
  const long n = static_cast<long>(frames.size() / (nphones + 1));
  SframesReverse(frames.data(), n, nphones + 1);
  SframesReverse(frames.data(), n, nphones + 1);
  if (!frames.empty() && memcmp(frames.data(), data + 1, frames.size()) != 0) abort();
  return 0;
}
