// Arrays of rank 1 to 4, each one allocated block: the tables of row
// pointers first, padded to a multiple of the element size, then the
// elements in row order.
#include <cerrno>
#include <cstdlib>

#include "slib/core/core.h"

namespace {

// Size in bytes of `count` items of `size` bytes, or -1 when it is negative
// or does not fit the allocator's int-sized requests' host counterpart.
long long product(long long a, long long b) {
  // Negative factors come from negative dimensions; -1 lets every caller treat them as an
  // impossible size.
  if (a < 0 || b < 0) return -1;
  // Capping each product at 2^62 keeps a table size plus an element size within long long; a = 3,
  // b = 2^61 gives 2^62/3 < 2^61, so -1.
  if (a != 0 && b > (1LL << 62) / a) return -1;
  return a * b;
}

// Allocates `total` bytes (1 for 0); -1 means the size is impossible.
char* allocBlock(long long total) {
  // A -1 from product or tableBytes ends here as ENOMEM, so the caller's Sperror reports it as
  // lack of memory.
  if (total < 0 || static_cast<unsigned long long>(total) > SIZE_MAX / 2) {
    errno = ENOMEM;
    return nullptr;
  }
  // Cleared so that a null from malloc that left errno untouched is still reported with ENOMEM
  // below.
  errno = 0;
  char* p = static_cast<char*>(malloc(total == 0 ? 1 : static_cast<size_t>(total)));
  if (!p && errno == 0) errno = ENOMEM;
#ifdef TARNO_FUZZ
  SfuzzNoteAlloc(p);
#endif
  return p;
}

// Bytes of `pointers` row pointers, rounded up to a multiple of `size`.
long long tableBytes(long long pointers, int size) {
  // Pointers of every table level have the size sizeof(void*), so the total count of row pointers
  // is enough.
  long long t = product(pointers, sizeof(void*));
  if (t < 0 || size <= 0) return -1;
  // Padding puts the elements at a multiple of the element size from the block start: 3 pointers
  // of 8 bytes with 16-byte elements give 24, padded to 32.
  if (t % size) t += size - t % size;
  return t;
}

}  // namespace

void* Sarray1d(int n1, int size) {
  long long total = product(n1, size);
  void* p = allocBlock(total);
  if (!p) Sperror("Sarray1d(%d, %d)", n1, size);
  return p;
}

void* Sarray2d(int n1, int n2, int size) {
  long long t = tableBytes(n1, size);
  long long e = product(product(n1, n2), size);
  // An impossible size still goes through allocBlock to set ENOMEM; Sperror then ends the process
  // before the loop touches the block.
  char* p = (t < 0 || e < 0) ? allocBlock(-1) : allocBlock(t + e);
  if (!p) Sperror("Sarray2d(%d, %d, %d)", n1, n2, size);
  char** rows = reinterpret_cast<char**>(p);
  char* elems = p + t;
  // i is long long, so the offset cannot overflow int; with n2 = 4 and size 8, row 2 starts 64
  // bytes into the elements.
  for (long long i = 0; i < n1; i++) rows[i] = elems + i * n2 * size;
  return p;
}

void* Sarray3d(int n1, int n2, int n3, int size) {
  long long n12 = product(n1, n2);
  // The table holds n1 pointers into the second level followed by n1*n2 pointers into the
  // elements.
  long long t = n12 < 0 ? -1 : tableBytes(n1 + n12, size);
  long long e = product(product(n12, n3), size);
  char* p = (t < 0 || e < 0) ? allocBlock(-1) : allocBlock(t + e);
  if (!p) Sperror("Sarray3d(%d, %d, %d, %d)", n1, n2, n3, size);
  char*** first = reinterpret_cast<char***>(p);
  char** second = reinterpret_cast<char**>(p) + n1;
  char* elems = p + t;
  for (long long i = 0; i < n1; i++) first[i] = second + i * n2;
  // a[i][j] resolves through first[i] + j, that is second[i*n2 + j], the start of n3 elements.
  for (long long k = 0; k < n12; k++) second[k] = elems + k * n3 * size;
  return p;
}

void* Sarray4d(int n1, int n2, int n3, int n4, int size) {
  long long n12 = product(n1, n2);
  long long n123 = product(n12, n3);
  long long t = (n12 < 0 || n123 < 0) ? -1 : tableBytes(n1 + n12 + n123, size);
  long long e = product(product(n123, n4), size);
  char* p = (t < 0 || e < 0) ? allocBlock(-1) : allocBlock(t + e);
  if (!p) Sperror("Sarray4d(%d, %d, %d, %d, %d)", n1, n2, n3, n4, size);
  char**** first = reinterpret_cast<char****>(p);
  char*** second = reinterpret_cast<char***>(p) + n1;
  // The third table follows the first two; each of its n1*n2*n3 pointers addresses a row of n4
  // elements.
  char** third = reinterpret_cast<char**>(p) + n1 + n12;
  char* elems = p + t;
  for (long long i = 0; i < n1; i++) first[i] = second + i * n2;
  for (long long k = 0; k < n12; k++) second[k] = third + k * n3;
  for (long long k = 0; k < n123; k++) third[k] = elems + k * n4 * size;
  return p;
}

// Each wrapper passes sizeof(T) as the element size and casts the block to the pointer type of its
// rank.
#define SLIB_TYPED_ARRAYS(name, T)                                            \
  T* S##name##1d(int n1) { return static_cast<T*>(Sarray1d(n1, sizeof(T))); } \
  T** S##name##2d(int n1, int n2) { return static_cast<T**>(Sarray2d(n1, n2, sizeof(T))); }
#define SLIB_TYPED_ARRAYS34(name, T)                                \
  T*** S##name##3d(int n1, int n2, int n3) {                        \
    return static_cast<T***>(Sarray3d(n1, n2, n3, sizeof(T)));      \
  }                                                                 \
  T**** S##name##4d(int n1, int n2, int n3, int n4) {               \
    return static_cast<T****>(Sarray4d(n1, n2, n3, n4, sizeof(T))); \
  }

SLIB_TYPED_ARRAYS(char, char)
SLIB_TYPED_ARRAYS(uchar, unsigned char)
SLIB_TYPED_ARRAYS(short, short)
SLIB_TYPED_ARRAYS(ushort, unsigned short)
SLIB_TYPED_ARRAYS(int, int)
SLIB_TYPED_ARRAYS(uint, unsigned int)
SLIB_TYPED_ARRAYS(float, float)
SLIB_TYPED_ARRAYS(double, double)
SLIB_TYPED_ARRAYS(point, void*)

SLIB_TYPED_ARRAYS34(char, char)
SLIB_TYPED_ARRAYS34(uchar, unsigned char)
SLIB_TYPED_ARRAYS34(short, short)
SLIB_TYPED_ARRAYS34(ushort, unsigned short)
SLIB_TYPED_ARRAYS34(int, int)
SLIB_TYPED_ARRAYS34(uint, unsigned int)
SLIB_TYPED_ARRAYS34(long, int32_t)
SLIB_TYPED_ARRAYS34(ulong, uint32_t)
SLIB_TYPED_ARRAYS34(float, float)
SLIB_TYPED_ARRAYS34(double, double)
