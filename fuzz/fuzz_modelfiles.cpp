// The phone model's text files, read from memory. First byte: which reader
// (labels, priors, utterance table, phone set, phone map), against a small
// fixed phone set; what the label, table and phone-set readers accept is
// written back by the library's writer and read again, and must read the
// same.
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "slib/lna/modelfiles.h"

namespace {

// The fixed phone set of four names that the label, priors and phone-map readers are checked
// against, so 0 to 3 are the only valid phone indices below.
PhiRecord gPhones[4] = {
    {"sil", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}, {"#x", 0, 0, 0, 0}};

// Output of `write` as bytes. A writer that refuses what it is given ends
// the input here; the memory stream is released then too.
template <typename Write>
std::string captured(Write write) {
  struct Memory {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = nullptr;
    ~Memory() {
      if (f) fclose(f);
      free(data);
    }
  } m;
  m.f = open_memstream(&m.data, &m.size);
  if (!m.f) abort();
  write(m.f);
  // Closing the stream flushes it, so that m.data and m.size hold the whole output. Clearing m.f
  // keeps the destructor from closing it again, while the destructor still frees the buffer after
  // the copy.
  fclose(m.f);
  m.f = nullptr;
  return std::string(m.data, m.size);
}

// Empty text is read from /dev/null, which gives end of file at once, rather than through fmemopen
// with zero length.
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
  // The labels written out and read again must give the same count and the same indices. The
  // memcmp runs only when n > 0, so an empty result never compares its pointers.
  if (m != n || (n > 0 && memcmp(k, l, sizeof(int) * static_cast<size_t>(n)) != 0)) abort();
  Sfree(k);
  Sfree(l);
}

void priors(FILE* in) {
  double* p = SfreadPriors(in, "priors", gPhones, 4);
  // Each of the four priors must lie in (0, 1]. The negated test also catches NaN, since every
  // comparison with NaN is false.
  for (int i = 0; i < 4; i++)
    if (!(p[i] > 0.0 && p[i] <= 1.0)) abort();
  Sfree(p);
}

// A null field and an empty one compare equal, so a field the reader leaves null matches one that
// reads back as empty.
bool sameText(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

void utts(FILE* in) {
  int n = -1;
  char* names = nullptr;
  UttRecord* u = SfreadUttTable(in, "utts", &n, &names);
  for (int i = 0; i < n; i++)
    if (!u[i].id[0] || strchr(u[i].id, '/') || u[i].frames < 1 || u[i].frames > SMODEL_MAX_FRAMES)
      abort();
  const std::string text = captured([&](FILE* f) { SfwriteUttTable(f, u, n, names); });
  FILE* again = reading(text);
  int m = -1;
  char* namesAgain = nullptr;
  UttRecord* v = SfreadUttTable(again, "again", &m, &namesAgain);
  fclose(again);
  if (m != n || !sameText(names, namesAgain)) abort();
  for (int i = 0; i < n; i++)
    if (!sameText(u[i].id, v[i].id) || !sameText(u[i].set, v[i].set) ||
        !sameText(u[i].voice, v[i].voice) || !sameText(u[i].sentence, v[i].sentence) ||
        u[i].frames != v[i].frames || !sameText(u[i].text, v[i].text) ||
        !sameText(u[i].extra, v[i].extra))
      abort();
  Sfree(namesAgain);
  Sfree(v);
  Sfree(names);
  Sfree(u);
}

// NaN never equals itself, so two NaNs count as the same here and a NaN field passes the round
// trip; 0.0 and -0.0 also match.
bool sameFloat(float a, float b) { return a == b || (a != a && b != b); }

void phoneSet(FILE* in) {
  int n = -1;
  PhiRecord* p = SfreadPhi(in, "phones", &n);
  for (int i = 0; i < n; i++)
    if (strlen(p[i].name) >= PHI_NAME_SIZE) abort();
  const std::string text = captured([&](FILE* f) { SfwritePhi(f, p, n); });
  FILE* again = reading(text);
  int m = -1;
  PhiRecord* q = SfreadPhi(again, "again", &m);
  fclose(again);
  if (m != n) abort();
  for (int i = 0; i < n; i++)
    if (strcmp(p[i].name, q[i].name) != 0 || !sameFloat(p[i].field2, q[i].field2) ||
        p[i].field3 != q[i].field3 || !sameFloat(p[i].field4, q[i].field4) ||
        !sameFloat(p[i].field5, q[i].field5))
      abort();
  Sfree(q);
  Sfree(p);
}

void phoneMap(FILE* in) {
  int n = -1;
  SphoneMapEntry* map = SfreadPhoneMap(in, "map", gPhones, 4, &n);
  for (int i = 0; i < n; i++) {
    // Each map entry needs a synthesiser name and a name, and maps to at most two phones, each an
    // index into gPhones.
    if (!map[i].synth[0] || !map[i].name[0] || map[i].nphones < 0 || map[i].nphones > 2) abort();
    for (int k = 0; k < map[i].nphones; k++)
      if (map[i].phone[k] < 0 || map[i].phone[k] >= 4) abort();
  }
  Sfree(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // For example, a first byte of 7 gives 2, the utterance table; 4 and 9 both reach the phone map
  // through the default case.
  const int which = data[0] % 5;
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
      case 3:
        phoneSet(in.stream());
        break;
      default:
        phoneMap(in.stream());
        break;
    }
  });
  return 0;
}
