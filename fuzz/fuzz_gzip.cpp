// Names ending in ".gz": the name reaches gzip as one argument whatever it
// holds, compressed data round-trips, and damaged compressed data is a
// reported failure. The name is the input up to its first NUL (at most 64
// bytes, no '/'), the rest the data; first byte: round trip or damaged file.
// Runs in an empty directory of its own.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fuzz/fuzz.h"

namespace {

const bool ready = [] {
  char dir[] = "/tmp/tarno-fuzz-gzip-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) abort();
  return true;
}();

// Everything up to the end of the stream. libFuzzer's timer signal can
// interrupt a read from the pipe: that is not the end, so read on.
std::string readAll(FILE* f) {
  std::string s;
  char buf[4096];
  for (;;) {
    size_t k = fread(buf, 1, sizeof buf, f);
    s.append(buf, k);
    if (k > 0) continue;
    if (ferror(f) && errno == EINTR) {
      clearerr(f);
      continue;
    }
    return s;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ready;
  if (size < 2 || size > 4096) return 0;
  const bool damaged = data[0] & 1;
  const char* p = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  size_t nameLen = strnlen(p, left);
  if (nameLen == 0 || nameLen > 64 || memchr(p, '/', nameLen)) return 0;
  std::string name = std::string(p, nameLen) + ".gz";
  std::string body = nameLen < left ? std::string(p + nameLen + 1, left - nameLen - 1) : "";
  if (name == "." || name == "..") return 0;
  fuzz::guarded([&] {
    if (damaged) {
      FILE* raw = fopen(name.c_str(), "wb");
      if (!raw) abort();
      fwrite(body.data(), 1, body.size(), raw);
      fclose(raw);
    } else {
      FILE* w = Sfopen(name.c_str(), "wb");
      if (!body.empty()) Sfwrite(body.data(), 1, static_cast<int>(body.size()), w);
      Sfclose(w);
    }
    FILE* r = Sfopen(name.c_str(), "rb");
    std::string back = readAll(r);
    Sfclose(r);
    if (!damaged && back != body) abort();  // the round trip lost or changed data
  });
  unlink(name.c_str());
  return 0;
}
