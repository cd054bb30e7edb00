// Hash functions and the string-keyed hash table.
#include "slib/lna/hash.h"

#include <cstdlib>
#include <cstring>

namespace {

const int kInitialSize = 512;
const int kMaxSize = 0x800000;
const double kMaxLoad = 0.7;
// Deleted slots keep this text as their value, so that probing passes them.
const char kDeleted[] = "This entry has been deleted";

bool isTombstone(const StrhashSlot& s) {
  return s.key == nullptr && s.value == static_cast<const void*>(kDeleted);
}

StrhashSlot* newSlots(int size) {
  StrhashSlot* slots = static_cast<StrhashSlot*>(Sarray1d(size, sizeof(StrhashSlot)));
  for (int i = 0; i < size; i++) slots[i] = StrhashSlot{nullptr, nullptr};
  return slots;
}

// Index of the live slot holding `key`, or -1. Passes tombstones, stops at an
// empty slot, and visits each slot at most once so that a table without
// empty slots still ends the search.
int findSlot(const StrhashTable* t, const char* key) {
  if (!key) return -1;
  int i = Sstrhash(key) & t->mask;
  for (int visited = 0; visited < t->size; visited++) {
    const StrhashSlot& s = t->slot[i];
    if (s.key) {
      if (strcmp(s.key, key) == 0) return i;
    } else if (!isTombstone(s)) {
      return -1;
    }
    i = (i + 1) & t->mask;
  }
  return -1;
}

// Stores key -> value in the first free slot (tombstone or empty) of the
// key's probe path, after checking the path up to its first empty slot for
// an equal key. The caller has made room.
void insert(StrhashTable* t, char* key, void* value) {
  int i = Sstrhash(key) & t->mask;
  int freeSlot = -1;
  for (int visited = 0; visited < t->size; visited++) {
    StrhashSlot& s = t->slot[i];
    if (s.key) {
      if (strcmp(s.key, key) == 0) Spanic("SstrhashAdd: string already in hash table: %s\n", key);
    } else {
      if (freeSlot < 0) freeSlot = i;
      if (!isTombstone(s)) break;
    }
    i = (i + 1) & t->mask;
  }
  // count < 0.7 * size, so a free slot always exists.
  if (freeSlot < 0) Spanic("SstrhashAdd: too many entries: %d\n", t->count);
  t->slot[freeSlot] = StrhashSlot{key, value};
  t->count++;
}

void grow(StrhashTable* t) {
  if (t->size > kMaxSize / 4) Spanic("SstrhashAdd: too many entries: %d\n", t->count);
  StrhashSlot* old = t->slot;
  int oldSize = t->size;
  t->size *= 4;
  t->mask = t->mask * 4 + 3;
  t->count = 0;
  t->slot = newSlots(t->size);
  // Live entries move in slot order; tombstones are dropped.
  for (int i = 0; i < oldSize; i++)
    if (old[i].key) insert(t, old[i].key, old[i].value);
  Sfree(old);
}

// The live slots in slot order; panics when they do not number `count`.
StrhashSlot* livePairs(const StrhashTable* t) {
  StrhashSlot* pairs = static_cast<StrhashSlot*>(Sarray1d(t->count, sizeof(StrhashSlot)));
  int n = 0;
  for (int i = 0; i < t->size; i++) {
    if (!t->slot[i].key) continue;
    if (n == t->count) Spanic("SstrhashRead: Internal error\n");
    pairs[n++] = t->slot[i];
  }
  if (n != t->count) Spanic("SstrhashRead: Internal error\n");
  if (n > 1) qsort(pairs, n, sizeof(StrhashSlot), SstrhashCmp);
  return pairs;
}

// Shared body of the integer-vector hashes: `fill` is the value an element
// reaches by arithmetic shifting (-1 for a negative element, else 0).
// h stays below 2^23; it is unsigned so that h << 9 cannot overflow.
unsigned mixElement(unsigned h, int x) {
  int fill = x < 0 ? -1 : 0;
  while (x != fill) {
    h = ((h << 9) & 0x7FFFE0u) | ((h ^ (h >> 14) ^ static_cast<unsigned>(x)) & 0x1FFu);
    x >>= 9;
  }
  return h;
}

}  // namespace

int Sstrhash(const char* s) {
  int h = 0;
  for (; *s; s++) {
    int c = static_cast<signed char>(*s);
    h = ((h << 7) & 0x7FFFF8) | ((c ^ (h >> 2) ^ (h >> 16)) & 0x7F);
  }
  return h;
}

int SintHash(const int* a, int n) {
  unsigned h = 0;
  for (int i = 0; i < n; i++) h = mixElement(h, a[i]);
  return static_cast<int>(h);
}

int Sinthash(const int* a) { return SintHash(a + 1, a[0]); }

int SushortHash(const unsigned short* a, int n) {
  unsigned h = 0;
  for (int i = 0; i < n; i++) h = mixElement(h, a[i]);
  return static_cast<int>(h);
}

void SstrhashInit(StrhashTable* table) {
  table->size = kInitialSize;
  table->mask = kInitialSize - 1;
  table->count = 0;
  table->slot = newSlots(kInitialSize);
}

void SstrhashAdd(StrhashTable* table, char* key, void* value) {
  if (!key) Spanic("SstrhashAdd: Can't add the NULL string to a hash table\n");
  if (table->count >= kMaxLoad * table->size) grow(table);
  insert(table, key, value);
}

void* SstrhashGet(const StrhashTable* table, const char* key) {
  int i = findSlot(table, key);
  return i < 0 ? nullptr : table->slot[i].value;
}

int SstrhashQuery(const StrhashTable* table, const char* key) {
  return findSlot(table, key) >= 0 ? 1 : 0;
}

char* SstrhashDel(StrhashTable* table, const char* key) {
  int i = findSlot(table, key);
  if (i < 0) Spanic("SstrhashDel: string not in hash table: %s\n", key ? key : "(null)");
  char* stored = table->slot[i].key;
  table->slot[i] = StrhashSlot{nullptr, const_cast<char*>(kDeleted)};
  table->count--;
  return stored;
}

StrhashSlot* SstrhashRead(const StrhashTable* table, int* countOut) {
  StrhashSlot* pairs = livePairs(table);
  *countOut = table->count;
  return pairs;
}

char** SstrhashReadStr(const StrhashTable* table, int* countOut) {
  StrhashSlot* pairs = livePairs(table);
  int n = table->count;
  char** keys = static_cast<char**>(Sarray1d(n, sizeof(char*)));
  for (int i = 0; i < n; i++) keys[i] = pairs[i].key;
  Sfree(pairs);
  *countOut = n;
  return keys;
}

int SstrhashCmp(const void* a, const void* b) {
  return strcmp(static_cast<const StrhashSlot*>(a)->key, static_cast<const StrhashSlot*>(b)->key);
}

void SstrhashFree(StrhashTable* table) {
  Sfree(table->slot);
  table->slot = nullptr;
}
