/*
 * Opens a binary input with Sfopen and uses fstat to note whether it is a regular file and how
 * large it is; a directory ends the process. requireBytes compares the bytes left in a regular
 * file with a promised count, so a caller can refuse a short file before allocating. readFloats
 * grows its vector one chunk at a time, so memory follows the data that actually arrives. Bytes
 * are swapped after each read when the host's order is not high byte first. readChecked ends the
 * process on a stream error but returns a short count at end of input.
 */
#include "netrun/read_floats.h"

#include <sys/stat.h>

#include <algorithm>

#include "slib/core/core.h"

namespace {

// Floats read per chunk from a pipe: the buffer never runs ahead of the data
// by more than this.
constexpr int64_t kChunk = 1 << 16;

// Returns the bytes read: an error ends the process through Sperror, while end of input only gives
// fewer bytes.
size_t readChecked(FloatSource* src, void* into, size_t bytes) {
  size_t got = fread(into, 1, bytes, src->file);
  if (got < bytes && ferror(src->file)) Sperror("%s: reading the %s", src->name, src->what);
  return got;
}

std::vector<float> readFloats(FloatSource* src, int64_t count, bool swap) {
  std::vector<float> v;
  // Only a regular file reserves the whole count at once; a pipe grows by at most kChunk floats
  // per read.
  if (src->regular) v.reserve(static_cast<size_t>(count));
  while (static_cast<int64_t>(v.size()) < count) {
    const size_t have = v.size();
    // For a count of 150000 the chunks are 65536, 65536 and 18928.
    const size_t want = static_cast<size_t>(std::min(count - static_cast<int64_t>(have), kChunk));
    v.resize(have + want);
    // Dividing by 4 drops a trailing partial float.
    const size_t got = readChecked(src, v.data() + have, 4 * want) / 4;
    v.resize(have + got);
    // A short chunk means the input has ended, so the vector comes back shorter than count.
    if (got < want) break;
  }
  if (swap && !v.empty()) Sswab4(v.data(), v.data(), static_cast<int>(4 * v.size()));
  return v;
}

}  // namespace

FloatSource openFloatSource(const char* name, const char* what) {
  FloatSource src{Sfopen(name, "rb"), name, what, false, 0};
  struct stat st;
  if (fstat(fileno(src.file), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Spanic("%s: the %s is a directory\n", name, what);
    src.regular = S_ISREG(st.st_mode);
    src.size = st.st_size;
  }
  return src;
}

void requireBytes(FloatSource* src, int64_t bytes) {
  if (!src->regular) return;
  // The bytes left are the file size minus the current position, so a header already read is not
  // counted.
  const int64_t left = src->size - static_cast<int64_t>(ftell(src->file));
  if (left < bytes)
    Spanic("%s: %s ends early: its header promises %lld bytes of data, the file holds %lld\n",
           src->name, src->what, static_cast<long long>(bytes), static_cast<long long>(left));
}

bool readWordsHL(FloatSource* src, void* into, int count) {
  if (count == 0) return true;
  if (readChecked(src, into, 4 * static_cast<size_t>(count)) != 4 * static_cast<size_t>(count))
    return false;
  if (!SbyteOrderHL()) Sswab4(into, into, count * 4);
  return true;
}

std::vector<float> readFloatsHL(FloatSource* src, int64_t count) {
  return readFloats(src, count, !SbyteOrderHL());
}

std::vector<float> readFloatsHost(FloatSource* src, int64_t count) {
  return readFloats(src, count, false);
}

void closeFloatSource(FloatSource* src) {
  Sfclose(src->file);
  src->file = nullptr;
}
