// Hash functions and the string-keyed hash table of the S library.
//
// StrhashTable maps NUL-terminated strings to one opaque pointer each, with
// open addressing and linear probing in a power-of-two slot array: 512 slots
// at first, four times as many at each growth, at most 8388608 (0x800000).
// The table grows before an insertion that finds it 70 % full. A slot is
//   empty      key null, value null;
//   live       key not null;
//   deleted    key null, value == the library's text "This entry has been
//              deleted" (a tombstone; growth drops them).
// Keys are stored by pointer, never copied or freed: the caller keeps each key
// alive and unchanged while it is in the table. Values are opaque.
//
// Every probe loop visits each slot at most once, so a lookup in a table
// whose slots are all live or deleted still ends. An insertion checks the
// whole probe path up to the first empty slot (past tombstones) for an equal
// key, so a key is never stored twice; it then fills the first tombstone or
// empty slot of that path.
//
// Ownership: the caller owns the table record; SstrhashInit allocates its slot
// array and SstrhashFree releases it. The arrays from SstrhashRead and
// SstrhashReadStr are the caller's (one Sfree each).
//
// Failures end the process (Spanic):
//   "SstrhashAdd: Can't add the NULL string to a hash table\n"
//   "SstrhashAdd: too many entries: %d\n"        growth beyond 8388608 slots
//   "SstrhashAdd: string already in hash table: %s\n"
//   "SstrhashDel: string not in hash table: %s\n"
//   "SstrhashRead: Internal error\n"             live slots differ from count
#ifndef SLIB_LNA_HASH_H
#define SLIB_LNA_HASH_H
#include "slib/core/core.h"

struct StrhashSlot {
  char* key;    // the caller's string, or null
  void* value;  // opaque; the tombstone text in a deleted slot
};

struct StrhashTable {
  int32_t size;       // number of slots, 512 * 4^growths
  int32_t mask;       // size - 1
  int32_t count;      // live entries
  StrhashSlot* slot;  // `size` slots
};

// 23-bit hash of a string: for each character c (signed byte),
// h = ((h << 7) & 0x7FFFF8) | ((c ^ (h >> 2) ^ (h >> 16)) & 0x7F).
// "" -> 0, "a" -> 97, "ab" -> 12538, "abc" -> 1604957.
int Sstrhash(const char* s);

// 23-bit hashes of integer vectors: for each element x, while x has not yet
// reached its sign fill (-1 or 0) by arithmetic shifts,
// h = ((h << 9) & 0x7FFFE0) | ((h ^ (h >> 14) ^ x) & 0x1FF), x >>= 9.
// Elements 0 (and -1 for 32-bit ones) leave h unchanged; a count below 1
// gives 0. (1) -> 1, (1, 2) -> 515, (512) -> 1, (-2) -> 510.
int SintHash(const int* a, int n);
// As SintHash with the count in a[0] and the elements in a[1..a[0]].
int Sinthash(const int* a);
// As SintHash over unsigned 16-bit elements.
int SushortHash(const unsigned short* a, int n);

// Makes an empty table of 512 slots in the caller's record.
void SstrhashInit(StrhashTable* table);
// Inserts key -> value (growing first when count >= 0.7 * size).
void SstrhashAdd(StrhashTable* table, char* key, void* value);
// The value stored for `key`, or null when absent (also for a null key).
void* SstrhashGet(const StrhashTable* table, const char* key);
// 1 when `key` is present, else 0.
int SstrhashQuery(const StrhashTable* table, const char* key);
// Removes `key` and returns the stored key pointer (for the caller to free).
char* SstrhashDel(StrhashTable* table, const char* key);
// New array of the `count` live (key, value) pairs sorted by key (strcmp).
StrhashSlot* SstrhashRead(const StrhashTable* table, int* countOut);
// New array of the `count` keys sorted with strcmp.
char** SstrhashReadStr(const StrhashTable* table, int* countOut);
// strcmp of the keys of two StrhashSlot pairs (for qsort).
int SstrhashCmp(const void* a, const void* b);
// Frees the slot array (not the record, the keys or the values).
void SstrhashFree(StrhashTable* table);

#endif
