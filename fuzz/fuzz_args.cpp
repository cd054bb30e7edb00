// The command-line parser: arguments are the input's NUL-separated pieces.
// It runs in an empty directory of its own holding one file "f", with its
// outputs deferred (never opened), and file names with a '/' or ending in
// ".gz" skipped, so that no input reaches outside that directory or starts
// gzip. First byte: whether the program takes extra arguments and a
// name-only row.
#include <sys/stat.h>

#include <cstring>

#include "fuzz/fuzz.h"
#include "slib/core/args.h"

namespace {

const bool ready = [] {
  char dir[] = "/tmp/tarno-fuzz-args-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) abort();
  FILE* f = fopen("f", "w");
  fputs("input\n", f);
  fclose(f);
  // Help, information and version texts go to standard output.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return true;
}();

char programName[] = "prog";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ready;
  if (size < 1 || size > 512) return 0;
  const int flags = data[0];
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 1; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  if (words.size() > 32) return 0;
  for (const std::string& w : words)
    if (w.find('/') != std::string::npos ||
        (w.size() >= 3 && w.compare(w.size() - 3, 3, ".gz") == 0))
      return 0;
  std::vector<char*> argv = {programName};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  fuzz::guarded([&] {
    int sw = 0, n = 5, first = -1;
    float rate = 8000.0f;
    char c = 'x';
    const char* path = "/a/default";
    FILE* in = stdin;
    FILE* out = nullptr;
    const char *inName = nullptr, *listName = nullptr;
    char* dump = nullptr;
    SargsDeferOutputs();
    if (flags & 1) {
      SgetArgs(argc, argv.data(), (flags & 2) ? &first : nullptr, &dump, "-h", "-help", nullptr,
               "-info", nullptr, "-version", "1.0", "-s", nullptr, &sw, "a switch", "-n", "%d", &n,
               "a number", "-rate", "%.1f", &rate, "a rate", "-c", "%c", &c, "a character", "-path",
               "%s", &path, "a path", nullptr, "in-file", "rb", &in, &inName, "input", "out-file",
               "wb", &out, nullptr, "output", "list", nullptr, nullptr, &listName, "a name",
               nullptr);
    } else {
      SgetArgs(argc, argv.data(), (flags & 2) ? &first : nullptr, &dump, "-h", "-help", nullptr,
               "-info", "text\n", nullptr, "-n", "%d", &n, "a number", "-rate", "%.1f", &rate,
               "a rate", "-path", "%s", &path, "a path", nullptr, "in-file", "rb", &in, &inName,
               "input", "out-file", "wb", &out, nullptr, "output", nullptr);
    }
    if (in && in != stdin) Sfclose(in);
    if (out) abort();  // deferred outputs are never opened here
    if (dump) Sfree(dump);
  });
  return 0;
}
