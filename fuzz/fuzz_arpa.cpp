// The ARPA language model reader: any input is read or refused with a
// message; a model read is written, read back and written again to the same
// bytes, and its look-ups give log probabilities that are at most 0 (or
// -infinity) for n-grams of every order over its words.
#include <cmath>
#include <string>

#include "fuzz/fuzz.h"
#include "slib/lna/arpa.h"

namespace {

std::string written(const SarpaModel* m) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  SfwriteArpa(out, m);
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::guarded([&] {
    fuzz::MemFile file(data, size);
    SarpaModel* m = SfreadArpa(file.stream(), "fuzz.arpa");
    const std::string once = written(m);
    fuzz::MemFile again(reinterpret_cast<const uint8_t*>(once.data()), once.size());
    SarpaModel* back = SfreadArpa(again.stream(), "written.arpa");
    if (written(back) != once) abort();
    const int v = m->count[0];
    for (int k = 0; k < 64; k++) {
      int words[SARPA_MAX_ORDER];
      const int n = 1 + k % m->order;
      for (int i = 0; i < n; i++) words[i] = (k * 7 + i * 13) % (v + 1) - 1;  // -1: unknown
      const double lp = SarpaLogProb(m, words, n);
      if (std::isnan(lp) || lp > 0) abort();
    }
    SfreeArpa(back);
    SfreeArpa(m);
  });
  return 0;
}
