// The phone model's text files, read from memory. First byte: which reader
// (labels, priors, utterance table, phone set), against a small fixed phone
// set; what a reader accepts is written back and read again, and must read
// the same.
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "slib/lna/modelfiles.h"

namespace {

PhiRecord gPhones[4] = {
    {"sil", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}, {"#x", 0, 0, 0, 0}};

// Output of `write` as bytes.
template <typename Write>
std::string captured(Write write) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) abort();
  write(f);
  fclose(f);
  std::string s(data, size);
  free(data);
  return s;
}

FILE* reading(const std::string& s) {
  FILE* f =
      s.empty() ? fopen("/dev/null", "rb") : fmemopen(const_cast<char*>(s.data()), s.size(), "rb");
  if (!f) abort();
  return f;
}

void labels(FILE* in) {
  int n = -1;
  int* l = SfreadFrameLabels(in, "labels", gPhones, 4, &n);
  for (int i = 0; i < n; i++)
    if (l[i] < 0 || l[i] >= 4) abort();
  const std::string text = captured([&](FILE* f) { SfwriteFrameLabels(f, l, n, gPhones, 4); });
  FILE* again = reading(text);
  int m = -1;
  int* k = SfreadFrameLabels(again, "again", gPhones, 4, &m);
  fclose(again);
  if (m != n || (n > 0 && memcmp(k, l, sizeof(int) * static_cast<size_t>(n)) != 0)) abort();
  Sfree(k);
  Sfree(l);
}

void priors(FILE* in) {
  double* p = SfreadPriors(in, "priors", gPhones, 4);
  for (int i = 0; i < 4; i++)
    if (!(p[i] > 0.0 && p[i] <= 1.0)) abort();
  Sfree(p);
}

void utts(FILE* in) {
  int n = -1;
  UttRecord* u = SfreadUtts(in, "utts", &n);
  for (int i = 0; i < n; i++)
    if (!u[i].id[0] || strchr(u[i].id, '/') || u[i].frames < 1 || u[i].frames > SMODEL_MAX_FRAMES)
      abort();
  Sfree(u);
}

void phoneSet(FILE* in) {
  int n = -1;
  PhiRecord* p = SfreadPhi(in, "phones", &n);
  for (int i = 0; i < n; i++)
    if (strlen(p[i].name) >= PHI_NAME_SIZE) abort();
  Sfree(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 4;
  fuzz::guarded([&] {
    fuzz::MemStream in(data + 1, size - 1);
    switch (which) {
      case 0:
        labels(in.stream());
        break;
      case 1:
        priors(in.stream());
        break;
      case 2:
        utts(in.stream());
        break;
      default:
        phoneSet(in.stream());
        break;
    }
  });
  return 0;
}
