// Text lines, word lists and tables. First byte: the reader; the rest is
// the text (a stream of unknown size, as standard input is).
#include <cstring>

#include "fuzz/fuzz.h"
#include "slib/core/text.h"

namespace {

void readLines(char* (*reader)(FILE*), FILE* f) {
  while (char* line = reader(f)) Sfree(line);
}

void run(FILE* f, int which, const std::string& text) {
  int n = 0, rows = 0, cols = 0;
  switch (which) {
    case 0:
      readLines(Sreadln, f);
      break;
    case 1:
      readLines(SreadString, f);
      break;
    case 2:
      readLines(SreadlnData, f);
      break;
    case 3:
      while (char* line = SreadlnSkip(f, "%;")) Sfree(line);
      break;
    case 4: {
      char** list = SfreadList(f, &n);
      for (int i = 0; i < n; i++)
        if (!list[i] || SlistLookup(list[i], list, n) > i) abort();
      if (list[n]) abort();
      Sfree(list);
      break;
    }
    case 5: {
      char*** lines = SfreadListList(f, &n);
      for (int i = 0; i < n; i++)
        for (char** w = lines[i]; *w; w++)
          if (!**w || strpbrk(*w, " \t\n")) abort();  // a word is never empty nor blank
      Sfree(lines);
      break;
    }
    case 6: {
      char*** table = SfscanTable(f, &rows, &cols);
      FILE* sink = fopen("/dev/null", "w");
      SfprintTable(table, rows, cols, sink);
      fclose(sink);
      Sfree(table);
      break;
    }
    case 7:
      Sfree(SfscanFloat2d(f, &rows, &cols));
      break;
    default: {
      char** words = Sstr2words(text.c_str(), &n);
      if (n != ScountWords(text.c_str())) abort();
      for (int i = 0; i < n; i++)
        if (SlistIndex(words[i], words, n) > i) abort();
      Sfree(words);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 9;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // the word splitters take a C string
  fuzz::guarded([&] {
    fuzz::MemStream in(data + 1, size - 1);
    run(in.stream(), which, text);
  });
  return 0;
}
