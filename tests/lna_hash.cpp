// Hash functions and the string hash table: growth, tombstones, read-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "slib/lna/hash.h"

namespace {

// Key strings that outlive the table, as the table requires.
struct Keys {
  // Each key lives in its own inner vector, so its buffer does not move when the outer vector
  // grows; the pointers handed to the table stay valid for the whole test.
  std::vector<std::vector<char>> store;
  char* make(const std::string& s) {
    store.emplace_back(s.begin(), s.end());
    store.back().push_back('\0');
    return store.back().data();
  }
};

// Finds a key's slot by scanning every slot and comparing text, skipping slots with a null key
// (empty or deleted). Returns -1 when no slot holds the key.
int slotOf(const StrhashTable& t, const char* key) {
  for (int i = 0; i < t.size; i++)
    if (t.slot[i].key && strcmp(t.slot[i].key, key) == 0) return i;
  return -1;
}

// Two keys with the same home slot in a 512-slot table.
std::pair<std::string, std::string> collidingPair() {
  // owner[h] holds the first suffix i whose key landed in home slot h. By pigeonhole, at most 513
  // keys "k0", "k1", … are tried before two of them share one of the 512 home slots.
  std::vector<int> owner(512, -1);
  for (int i = 0;; i++) {
    int home = Sstrhash(("k" + std::to_string(i)).c_str()) & 511;
    if (owner[home] >= 0) return {"k" + std::to_string(owner[home]), "k" + std::to_string(i)};
    owner[home] = i;
  }
}

// Pins exact hash values for short strings. The last string, with bytes above 127, is only checked
// to stay below 2^23.
TEST(StrHash, StringAndVectorHashValues) {
  EXPECT_EQ(Sstrhash(""), 0);
  EXPECT_EQ(Sstrhash("a"), 97);
  EXPECT_EQ(Sstrhash("ab"), 12538);
  EXPECT_EQ(Sstrhash("abc"), 1604957);
  EXPECT_LT(Sstrhash("a much longer key than the others \xe9\xff"), 1 << 23);

  struct Case {
    std::vector<int> v;
    int hash;
  } cases[] = {{{1}, 1},     {{1, 2}, 515},
               {{512}, 1},   {{-2}, 510},
               {{0, 5}, 5},  {{5}, 5},
               {{-1, 0}, 0}, {{65535}, 262016},
               {{}, 0},      {{0x7fffffff, -0x7fffffff - 1, 123456}, -1}};
  // Cases with hash -1 have no pinned value. For them only the range [0, 2^23) and agreement with
  // Sinthash are checked.
  for (const Case& c : cases) {
    int h = SintHash(c.v.data(), static_cast<int>(c.v.size()));
    if (c.hash >= 0) {
      EXPECT_EQ(h, c.hash) << "vector of " << c.v.size();
    }
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 1 << 23);
    // Sinthash takes the length as the array's first element, followed by the values. Given the
    // same numbers, it must agree with SintHash.
    std::vector<int> counted{static_cast<int>(c.v.size())};
    counted.insert(counted.end(), c.v.begin(), c.v.end());
    EXPECT_EQ(Sinthash(counted.data()), h);
  }
  // A negative length hashes to 0, like the empty vector.
  EXPECT_EQ(SintHash(nullptr, -3), 0);
  const unsigned short u[] = {1, 2, 65535};
  EXPECT_EQ(SushortHash(u, 2), 515);
  EXPECT_EQ(SushortHash(u + 2, 1), 262016);  // taken unsigned, unlike -1 as int
}

// The 359th entry leaves the table at 512 slots. The 360th entry (360/512 ≈ 70.3%) makes the table
// grow to 2048 slots, with the mask at size - 1. Values are i + 1, so no stored value is null.
TEST(StrHash, GrowsAt70PercentAndKeepsEntries) {
  StrhashTable t;
  SstrhashInit(&t);
  Keys keys;
  std::vector<char*> added;
  for (int i = 0; i < 359; i++) {
    added.push_back(keys.make("word" + std::to_string(i)));
    SstrhashAdd(&t, added.back(), reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
  }
  EXPECT_EQ(t.size, 512);
  EXPECT_EQ(t.count, 359);
  added.push_back(keys.make("word359"));
  SstrhashAdd(&t, added.back(), reinterpret_cast<void*>(360));
  EXPECT_EQ(t.size, 2048);
  EXPECT_EQ(t.mask, 2047);
  EXPECT_EQ(t.count, 360);
  for (int i = 0; i < 360; i++) {
    EXPECT_EQ(SstrhashGet(&t, added[i]), reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
    // A fresh string with the same text, not the stored pointer, still finds the entry.
    EXPECT_EQ(SstrhashQuery(&t, ("word" + std::to_string(i)).c_str()), 1);  // by content
  }
  EXPECT_EQ(SstrhashGet(&t, "absent"), nullptr);
  EXPECT_EQ(SstrhashQuery(&t, "absent"), 0);
  // A null key is simply not present.
  EXPECT_EQ(SstrhashQuery(&t, nullptr), 0);
  SstrhashFree(&t);
}

TEST(StrHash, TombstonesKeepProbePathsAndAreReused) {
  StrhashTable t;
  SstrhashInit(&t);
  Keys keys;
  char* x = keys.make("x");
  SstrhashAdd(&t, x, nullptr);
  int first = slotOf(t, "x");
  EXPECT_EQ(SstrhashDel(&t, "x"), x);  // the stored pointer comes back
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(SstrhashQuery(&t, "x"), 0);
  // Re-adding a deleted key puts it back in the slot it had before, so the deleted slot is reused.
  SstrhashAdd(&t, keys.make("x"), nullptr);
  EXPECT_EQ(slotOf(t, "x"), first);

  // a and b share a home slot, so b is placed further along the probe path, past a.
  auto [a, b] = collidingPair();
  char* ka = keys.make(a);
  char* kb = keys.make(b);
  SstrhashAdd(&t, ka, ka);
  SstrhashAdd(&t, kb, kb);
  int slotA = slotOf(t, a.c_str());
  EXPECT_NE(slotOf(t, b.c_str()), slotA);
  SstrhashDel(&t, a.c_str());
  EXPECT_EQ(SstrhashGet(&t, b.c_str()), kb);  // found past the tombstone
  // The same text again must not be stored a second time in the tombstone.
  EXPECT_EXIT(SstrhashAdd(&t, keys.make(b), nullptr), testing::ExitedWithCode(1),
              "^SstrhashAdd: string already in hash table: " + b + "\n$");
  // The tombstone left by a is reused for a again. The count is 3: x, b and a.
  SstrhashAdd(&t, keys.make(a), nullptr);
  EXPECT_EQ(slotOf(t, a.c_str()), slotA);
  EXPECT_EQ(t.count, 3);
  SstrhashFree(&t);
}

TEST(StrHash, SortedReadOut) {
  StrhashTable t;
  SstrhashInit(&t);
  int n = -1;
  // Even an empty table gives a block that Sfree accepts, with n set to 0.
  StrhashSlot* pairs = SstrhashRead(&t, &n);
  EXPECT_EQ(n, 0);
  Sfree(pairs);

  Keys keys;
  std::vector<std::string> words = {"pear", "", "apple", "Zebra", "fig", "apples", "b"};
  for (size_t i = 0; i < words.size(); i++)
    SstrhashAdd(&t, keys.make(words[i]), reinterpret_cast<void*>(i + 1));
  // Deleted keys are left out of the read-out.
  SstrhashDel(&t, "fig");
  EXPECT_EQ(slotOf(t, ""), 0);  // the empty key hashes to 0: home slot 0
  // Byte order: the empty key comes first, 'Z' (90) sorts before lowercase letters, and "apple"
  // sorts before "apples" because it is a prefix of it.
  std::vector<std::string> sorted = {"", "Zebra", "apple", "apples", "b", "pear"};

  pairs = SstrhashRead(&t, &n);
  ASSERT_EQ(n, 6);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(pairs[i].key, sorted[i]);
    size_t original = std::find(words.begin(), words.end(), sorted[i]) - words.begin();
    EXPECT_EQ(pairs[i].value, reinterpret_cast<void*>(original + 1));
  }
  Sfree(pairs);
  // The keys-only read-out has the same sorted order.
  char** keyList = SstrhashReadStr(&t, &n);
  ASSERT_EQ(n, 6);
  for (int i = 0; i < n; i++) EXPECT_EQ(keyList[i], sorted[i]);
  Sfree(keyList);

  t.count++;  // a count that no longer matches the live slots
  EXPECT_EXIT(SstrhashRead(&t, &n), testing::ExitedWithCode(1), "^SstrhashRead: Internal error\n$");
  SstrhashFree(&t);
}

TEST(StrHash, LookupsEndInATableWithoutEmptySlots) {
  StrhashTable t;
  SstrhashInit(&t);
  Keys keys;
  char* k = keys.make("k");
  SstrhashAdd(&t, k, nullptr);
  SstrhashDel(&t, "k");
  // A deleted slot has a null key and a non-null value. That value is copied to mark every slot as
  // deleted.
  void* tombstone = t.slot[Sstrhash("k") & t.mask].value;  // "k" sat in its home slot
  ASSERT_NE(tombstone, nullptr);
  // Every slot deleted but one live entry: there is no empty slot anywhere.
  for (int i = 0; i < t.size; i++) t.slot[i] = StrhashSlot{nullptr, tombstone};
  t.slot[7] = StrhashSlot{keys.make("live"), nullptr};
  t.count = 1;
  // The lookups run in a child process. An alarm ends a probe loop that never stops, so the exit
  // code is not 0 and the test fails.
  EXPECT_EXIT(
      {
        alarm(10);  // a probe loop that never ends is killed, failing the test
        bool ok = SstrhashGet(&t, "absent") == nullptr && SstrhashQuery(&t, "zz") == 0 &&
                  SstrhashQuery(&t, "live") == 1;
        SstrhashAdd(&t, keys.make("new"), nullptr);
        ok = ok && SstrhashQuery(&t, "new") == 1 && t.count == 2;
        exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        alarm(10);
        SstrhashDel(&t, "absent");
      },
      testing::ExitedWithCode(1), "^SstrhashDel: string not in hash table: absent\n$");
  SstrhashFree(&t);
}

TEST(StrHash, Errors) {
  StrhashTable t;
  SstrhashInit(&t);
  // Two arrays with the same text at different addresses: duplicates are found by content.
  char a1[] = "same", a2[] = "same";
  SstrhashAdd(&t, a1, nullptr);
  EXPECT_EXIT(SstrhashAdd(&t, a2, nullptr), testing::ExitedWithCode(1),
              "^SstrhashAdd: string already in hash table: same\n$");
  EXPECT_EXIT(SstrhashAdd(&t, nullptr, nullptr), testing::ExitedWithCode(1),
              "^SstrhashAdd: Can't add the NULL string to a hash table\n$");
  EXPECT_EXIT(SstrhashDel(&t, "other"), testing::ExitedWithCode(1),
              "^SstrhashDel: string not in hash table: other\n$");
  // A full table of the largest size cannot grow (the record alone is
  // enough: growth is decided before any slot is touched).
  StrhashTable full = {0x800000, 0x7fffff, 6000000, t.slot};
  char k[] = "k";
  EXPECT_EXIT(SstrhashAdd(&full, k, nullptr), testing::ExitedWithCode(1),
              "^SstrhashAdd: too many entries: 6000000\n$");
  // full shares t's slot array, so only t is freed.
  SstrhashFree(&t);
}

}  // namespace
