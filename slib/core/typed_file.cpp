// Whole-file readers, the magic-string check and sample/float conversions.
#include <cmath>
#include <cstring>

#include "slib/core/typed.h"

// Reads until a read comes back short, doubling the buffer from 4096 bytes, which always has one
// spare byte for the closing NUL. The caller frees the Smalloc'd result. For a 5000-byte file, the
// first read fills 4096, capacity becomes 8192, the second read gets 904, and size 5000 breaks the
// loop.
char* SfreadFile(FILE* stream, int* sizeOut) {
  int capacity = 4096;
  int size = 0;
  char* buf = static_cast<char*>(Smalloc(capacity + 1));
  for (;;) {
    size_t got = fread(buf + size, 1, static_cast<size_t>(capacity - size), stream);
    size += static_cast<int>(got);
    if (size < capacity) break;  // a short read: end of file (or an error, below)
    // Doubling beyond this would overflow the int capacity.
    if (capacity > 0x3fffffff) Spanic("SfreadFile: file too large\n");
    capacity *= 2;
    buf = static_cast<char*>(Srealloc(buf, capacity + 1));
  }
  // Checked only after the loop, since a short read ends the loop both at end of file and on
  // error.
  if (ferror(stream)) Sperror("SfreadFile(0x%lx)", (unsigned long)(uintptr_t)stream);
  buf[size] = '\0';
  if (sizeOut) *sizeOut = size;
  return buf;
}

char* SfreadFileName(const char* name, int* sizeOut) {
  FILE* stream = Sfopen(name, "rb");
  char* buf = SfreadFile(stream, sizeOut);
  Sfclose(stream);
  return buf;
}

// With *countAddr 0, the count comes from the bytes between the current position and the end, so
// 40 bytes left with recordSize 8 gives 5. The stream is closed before returning.
void* SfreadVector(FILE* stream, int* countAddr, int recordSize) {
  if (*countAddr == 0) {
    long start = ftell(stream);
    Sfseek(stream, 0, SEEK_END);
    long end = ftell(stream);
    if (start < 0 || end < 0)
      Sperror("SfreadVector: ftell(0x%lx)", (unsigned long)(uintptr_t)stream);
    long bytes = end - start;
    if (recordSize <= 0 || bytes % recordSize != 0)
      Spanic("SfreadVector: non-integer number of records in file\n");
    if (bytes / recordSize > 0x7fffffffL) Spanic("SfreadVector: file too large\n");
    *countAddr = static_cast<int>(bytes / recordSize);
    // Returns to where the caller left the stream, so reading starts there, not at the end.
    Sfseek(stream, start, SEEK_SET);
  }
  // Formed in long so an int overflow is caught before Smalloc.
  long bytes = static_cast<long>(*countAddr) * recordSize;
  if (*countAddr < 0 || recordSize < 0 || bytes > 0x7fffffffL)
    Spanic("SfreadVector: bad record count %d of %d bytes\n", *countAddr, recordSize);
  void* buf = Smalloc(static_cast<int>(bytes));
  Sfread(buf, recordSize, *countAddr, stream);
  Sfclose(stream);
  return buf;
}

// Returns null on a match, else the bytes found, NUL-ended, for the caller to free. An empty magic
// reads nothing and always matches.
char* ScheckMagic(FILE* stream, const char* magic) {
  int n = static_cast<int>(strlen(magic));
  char* found = static_cast<char*>(Smalloc(n + 1));
  if (n > 0) Sfread(found, 1, n, stream);
  found[n] = '\0';
  if (memcmp(found, magic, n) == 0) {
    Sfree(found);
    return nullptr;
  }
  return found;
}

void Sshort2float(const short* src, float* dst, int n) {
  for (int i = 0; i < n; i++) dst[i] = static_cast<float>(src[i]);
}

void Sint2float(const int* src, float* dst, int n) {
  for (int i = 0; i < n; i++) dst[i] = static_cast<float>(src[i]);
}

// Returns how many values were clipped or NaN. NaN fails both range tests, so it reaches isnan.
// Other values truncate toward zero: 3.7 gives 3, -3.7 gives -3.
int Sfloat2short(const float* src, short* dst, int n) {
  int clipped = 0;
  for (int i = 0; i < n; i++) {
    float x = src[i];
    if (x > 32767.0f) {
      dst[i] = 32767;
      clipped++;
    } else if (x < -32768.0f) {
      dst[i] = -32768;
      clipped++;
    } else if (std::isnan(x)) {
      dst[i] = 0;
      clipped++;
    } else {
      dst[i] = static_cast<short>(x);
    }
  }
  return clipped;
}

int Sfloat2int(const float* src, int* dst, int n) {
  int clipped = 0;
  for (int i = 0; i < n; i++) {
    double x = src[i];
    // Compared in double: 2147483647 is not representable as a float.
    if (x > 2147483647.0) {
      dst[i] = 2147483647;
      clipped++;
    } else if (x < -2147483648.0) {
      // Written this way because 2147483648 does not fit in an int literal.
      dst[i] = -2147483647 - 1;
      clipped++;
    } else if (std::isnan(x)) {
      dst[i] = 0;
      clipped++;
    } else {
      dst[i] = static_cast<int>(x);
    }
  }
  return clipped;
}
