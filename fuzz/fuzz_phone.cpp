// Phone sets, label files and pronunciation dictionaries. First byte: which
// reader. For a dictionary the first line of the rest is the word list (one
// word per blank-separated field) and the remaining lines the dictionary,
// read against a small fixed phone set.
#include <cstring>

#include "fuzz/fuzz.h"
#include "slib/core/text.h"
#include "slib/lna/phone.h"

namespace {

PhiRecord phoneSet[5];
const char* kPhones[] = {"a", "b", "sil", "h#", "ng"};

void dictionary(const uint8_t* data, size_t size) {
  for (int i = 0; i < 5; i++) strcpy(phoneSet[i].name, kPhones[i]);
  const uint8_t* nl = static_cast<const uint8_t*>(memchr(data, '\n', size));
  size_t first = nl ? static_cast<size_t>(nl - data) : size;
  std::string wordLine(reinterpret_cast<const char*>(data), first);
  wordLine = wordLine.c_str();
  size_t rest = nl ? size - first - 1 : 0;
  fuzz::MemFile dict(nl ? nl + 1 : data + size, rest);
  int nwords = 0;
  char** words = Sstr2words(wordLine.c_str(), &nwords);
  StrhashTable* table = ShdctRead(dict.name(), words, nwords, phoneSet, 5);
  FILE* sink = fopen("/dev/null", "w");
  ShdctPrint(table, phoneSet, 5, sink);
  fclose(sink);
  ShdctFree(table);
  Sfree(table);
  Sfree(words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 4;
  fuzz::guarded([&] {
    switch (which) {
      case 0: {
        fuzz::MemFile in(data + 1, size - 1);
        int n = 0;
        PhiRecord* phones = SreadPhi(in.name(), &n);
        for (int i = 0; i < n; i++)
          if (SphiIndex(phones[i].name, phones, n) > i) abort();
        Sfree(phones);
        break;
      }
      case 1: {
        fuzz::MemStream in(data + 1, size - 1);
        int n = 0;
        Sfree(SfscanLabel(in.stream(), &n));
        break;
      }
      case 2:
        dictionary(data + 1, size - 1);
        break;
      default: {
        std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
        line = line.c_str();
        SwordPrior(line.c_str());
        Sdctcmp(line.c_str(), "word");
        for (int i = 0; i < 5; i++) strcpy(phoneSet[i].name, kPhones[i]);
        DctPron pron;
        SparseDctln(line.c_str(), phoneSet, 5, &pron);
        Sfree(pron.phone);
        break;
      }
    }
  });
  return 0;
}
