// Byte order: host detection, in-place swapping, ordered stream I/O.
#include <cstring>

#include "slib/core/core.h"

namespace {
// Pointers go through uintptr_t to unsigned long so that panic messages can print them with %lx.
unsigned long addr(const void* p) { return (unsigned long)(uintptr_t)p; }

// Converts `count` items of `size` bytes between host order and the order
// named by `fileIsHL`; nothing to do for bytes or when the orders agree.
void convert(void* ptr, int size, int count, bool fileIsHL) {
  // SbyteOrderHL is 1 on a big-endian host, so matching orders skip the swap; callers allow only
  // sizes 1, 2 and 4, so any size but 2 here is 4.
  if (size == 1 || SbyteOrderHL() == (fileIsHL ? 1 : 0)) return;
  if (size == 2)
    Sswab(ptr, ptr, 2 * count);
  else
    Sswab4(ptr, ptr, 4 * count);
}
}  // namespace

int SbyteOrderHL(void) {
  int one = 1;
  unsigned char first;
  // The lowest-addressed byte of the int 1 is 0 only when the high byte comes first, giving 1 on a
  // big-endian host.
  memcpy(&first, &one, 1);
  return first == 0;
}

int SbyteOrderLH(void) { return !SbyteOrderHL(); }

void Sswab(const void* src, void* dst, int nbytes) {
  if (nbytes % 2) Spanic("Sswab: odd number of bytes: %d\n", nbytes);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  unsigned char* d = static_cast<unsigned char*>(dst);
  for (int i = 0; i < nbytes; i += 2) {
    // Both bytes are read before either is written, which lets src equal dst.
    unsigned char a = s[i], b = s[i + 1];
    d[i] = b;
    d[i + 1] = a;
  }
}

void Sswab4(const void* src, void* dst, int nbytes) {
  if (nbytes % 4) Spanic("Sswab4: called with nbytes: %d\n", nbytes);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  unsigned char* d = static_cast<unsigned char*>(dst);
  for (int i = 0; i < nbytes; i += 4) {
    // Bytes 01 02 03 04 become 04 03 02 01; all four are read first, so in-place calls work.
    unsigned char a = s[i], b = s[i + 1], c = s[i + 2], e = s[i + 3];
    d[i] = e;
    d[i + 1] = c;
    d[i + 2] = b;
    d[i + 3] = a;
  }
}

#define SLIB_CHECK_SIZE(name)                                                                     \
  if (size != 1 && size != 2 && size != 4)                                                        \
    Spanic(name "(0x%lx, %d, %d, 0x%lx): size argument must be 1, 2 or 4: %d\n", addr(ptr), size, \
           count, addr(stream), size);

void SfreadHL(void* ptr, int size, int count, FILE* stream) {
  SLIB_CHECK_SIZE("SfreadHL")
  Sfread(ptr, size, count, stream);
  // The bytes arrive in file order and are swapped in place after the read.
  convert(ptr, size, count, true);
}

void SfreadLH(void* ptr, int size, int count, FILE* stream) {
  SLIB_CHECK_SIZE("SfreadLH")
  Sfread(ptr, size, count, stream);
  convert(ptr, size, count, false);
}

void SfwriteHL(void* ptr, int size, int count, FILE* stream) {
  SLIB_CHECK_SIZE("SfwriteHL")
  convert(ptr, size, count, true);
  Sfwrite(ptr, size, count, stream);
  // The second conversion returns the caller's buffer to host order.
  convert(ptr, size, count, true);
}

void SfwriteLH(void* ptr, int size, int count, FILE* stream) {
  SLIB_CHECK_SIZE("SfwriteLH")
  convert(ptr, size, count, false);
  Sfwrite(ptr, size, count, stream);
  convert(ptr, size, count, false);
}

void SswapFloat1d(float* a, float* b, int n) {
  // Swapping a range with itself changes nothing.
  if (a == b) return;
  for (int i = 0; i < n; i++) {
    float t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}
