// Runtime core: array layout, fatal messages and exit statuses, streams with
// gzip, byte order, stacks and base names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "slib/core/core.h"
#include "testsupport.h"

using tarno::TempDir;

namespace {

// Byte distance from the start of an allocated block to a pointer inside it, used to check where
// the allocators place element data behind their pointer tables.
ptrdiff_t offset(const void* block, const void* p) {
  return static_cast<const char*>(p) - static_cast<const char*>(block);
}

TEST(Arrays, RowPointersSitInFrontOfPaddedElements) {
  // 3 row pointers, padded to a multiple of 8, then 3x2 doubles.
  double** d = Sdouble2d(3, 2);
  // The data should start right after the row-pointer table, rounded up to the element size. On a
  // host with 8-byte pointers, 3 pointers take 24 bytes, already a multiple of 8, so d[0] is 24
  // bytes in.
  size_t table = 3 * sizeof(void*);
  if (table % 8) table += 8 - table % 8;
  EXPECT_EQ(offset(d, d[0]), static_cast<ptrdiff_t>(table));
  // Each row holds two 8-byte doubles, so consecutive rows start 16 bytes apart.
  EXPECT_EQ(offset(d, d[1]), static_cast<ptrdiff_t>(table + 16));
  EXPECT_EQ(offset(d, d[2]), static_cast<ptrdiff_t>(table + 32));
  Sfree(d);

  // Element size 12: the table rounds up to a multiple of 12.
  char** a = static_cast<char**>(Sarray2d(5, 3, 12));
  // With 8-byte pointers, 5 pointers take 40 bytes, which round up to 48, the next multiple of 12.
  // a[4] then starts at 48 + 4 rows × 3 elements × 12 bytes = 192.
  size_t t12 = 5 * sizeof(void*);
  if (t12 % 12) t12 += 12 - t12 % 12;
  EXPECT_EQ(offset(a, a[0]), static_cast<ptrdiff_t>(t12));
  EXPECT_EQ(offset(a, a[4]), static_cast<ptrdiff_t>(t12 + 4 * 3 * 12));
  Sfree(a);

  // Ranks 3 and 4 pad all their tables together: 1 + 1 and 1 + 1 + 2
  // pointers, each table rounded up to a multiple of 12 bytes.
  auto padded = [](size_t pointers) {
    size_t t = pointers * sizeof(void*);
    return static_cast<ptrdiff_t>(t % 12 ? t + 12 - t % 12 : t);
  };
  char*** a3 = static_cast<char***>(Sarray3d(1, 1, 3, 12));
  // The single second-level table sits directly behind the one top-level pointer; only the
  // combined tables are padded before the elements.
  EXPECT_EQ(offset(a3, a3[0]), static_cast<ptrdiff_t>(sizeof(void*)));
  EXPECT_EQ(offset(a3, a3[0][0]), padded(2));
  Sfree(a3);
  char**** a4 = static_cast<char****>(Sarray4d(1, 1, 2, 3, 12));
  // For a 1x1x2x3 array the third-level table follows the first two single pointers. The elements
  // start after all four pointers, padded together.
  EXPECT_EQ(offset(a4, a4[0][0]), static_cast<ptrdiff_t>(2 * sizeof(void*)));
  EXPECT_EQ(offset(a4, a4[0][0][0]), padded(4));
  // The second row of three 12-byte elements starts 36 bytes after the first.
  EXPECT_EQ(offset(a4, a4[0][0][1]), padded(4) + 3 * 12);
  Sfree(a4);
}

TEST(Arrays, Rank3And4IndexEveryElementOnce) {
  float*** f = Sfloat3d(2, 3, 4);
  int32_t**** l = Slong4d(2, 3, 4, 5);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 4; k++) {
        // Each element gets a value that encodes its indices, so two tables pointing at the same
        // row would show up as a wrong value.
        f[i][j][k] = static_cast<float>(100 * i + 10 * j + k);
        for (int m = 0; m < 5; m++) l[i][j][k][m] = ((i * 3 + j) * 4 + k) * 5 + m;
      }
  // The elements are contiguous in row order behind the tables.
  const float* first = &f[0][0][0];
  // In a 2x3x4 block the row-order position of [1][2][3] is 1×12 + 2×4 + 3 = 23, and that element
  // was given 100 + 20 + 3 = 123.
  EXPECT_EQ(first[1 * 12 + 2 * 4 + 3], 123.0f);
  const int32_t* lfirst = &l[0][0][0][0];
  // Each element of l was set to its own row-order position, so walking all 2×3×4×5 = 120 values
  // from the first one must count 0 to 119 without gaps.
  for (int n = 0; n < 120; n++) ASSERT_EQ(lfirst[n], n);
  // The padding after the pointer tables must leave the first float suitably aligned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % sizeof(float), 0u);
  Sfree(f);
  Sfree(l);
}

TEST(Arrays, ZeroSizesGiveFreeablePointers) {
  // Every allocator, asked for zero elements in one or more dimensions, must still return a
  // non-null pointer that Sfree accepts. Sfree(nullptr) itself is fatal, as the next test shows.
  void* blocks[] = {Smalloc(0),        Sarray1d(0, 4),       Sarray2d(0, 5, 8),
                    Sarray2d(4, 0, 8), Sarray3d(0, 0, 0, 2), Sarray4d(1, 0, 3, 4, 8),
                    Schar1d(0),        Spoint2d(0, 0)};
  for (void* b : blocks) {
    EXPECT_NE(b, nullptr);
    Sfree(b);
  }
}

TEST(FatalDeathTest, MessagesAndStatuses) {
  // Freeing null is not ignored: it exits with status 1 and names the call.
  EXPECT_EXIT(Sfree(nullptr), testing::ExitedWithCode(1), "^Sfree\\(NULL\\)\n$");
  // A failed allocation exits with ENOMEM as its status, and the message echoes the call with its
  // arguments. A negative size fails the same way.
  EXPECT_EXIT(Smalloc(-5), testing::ExitedWithCode(ENOMEM), "^Smalloc\\(-5\\) == NULL: ");
  // A request for 2^30 by 2^30 elements of 8 bytes also ends with ENOMEM, and its arguments are
  // printed in decimal.
  EXPECT_EXIT(Sarray2d(1 << 30, 1 << 30, 8), testing::ExitedWithCode(ENOMEM),
              "^Sarray2d\\(1073741824, 1073741824, 8\\): ");
  // Spanic formats its message printf-style, puts ScommandName and ": " in front, and exits with
  // status 1.
  EXPECT_EXIT(
      {
        ScommandName = "prog";
        Spanic("broken %d\n", 7);
      },
      testing::ExitedWithCode(1), "^prog: broken 7\n$");
  // Sperror exits with the current errno as its status and adds that error's text after ": ".
  EXPECT_EXIT(
      {
        errno = ENOENT;
        Sperror("open(%s)", "x");
      },
      testing::ExitedWithCode(ENOENT), "^open\\(x\\): No such file or directory\n$");
  // Sprintf treats an empty result as a failure.
  EXPECT_EXIT(Sprintf("%s", ""), testing::ExitedWithCode(1), "Sprintf\\(\"%s\", ...\\) = 0\n");
  char p[8] = {};
  // Byte swapping in pairs needs an even count, so 3 is refused.
  EXPECT_EXIT(Sswab(p, p, 3), testing::ExitedWithCode(1), "^Sswab: odd number of bytes: 3\n$");
  // 6 bytes do not divide into whole 4-byte groups, so Sswab4 refuses the call.
  EXPECT_EXIT(Sswab4(p, p, 6), testing::ExitedWithCode(1), "^Sswab4: called with nbytes: 6\n$");
  // The ordered readers accept only element sizes 1, 2 and 4; any other size ends the process
  // before anything is read.
  EXPECT_EXIT(
      SfreadHL(p, 3, 1, stdin), testing::ExitedWithCode(1),
      "^SfreadHL\\(0x[0-9a-f]+, 3, 1, 0x[0-9a-f]+\\): size argument must be 1, 2 or 4: 3\n$");
  // Seventeen %Y fields produce more text than Sstrtime's fixed buffer holds, and it exits with
  // status 1 instead of returning the text.
  EXPECT_EXIT(Sstrtime("%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y"), testing::ExitedWithCode(1),
              "^Sstrtime: internal error: MAXSTRTIMELEN too small\n$");
}

TEST(FatalDeathTest, PointersPrintInFull) {
  // A heap address above 4 GiB must not be truncated to 32 bits.
  void* big = reinterpret_cast<void*>(uintptr_t{0x7f1234567890});
  // Descriptor -1 makes the read fail with EBADF. The message must show the whole address
  // 0x7f1234567890, which needs more than 32 bits.
  EXPECT_EXIT(Sread(-1, big, 4), testing::ExitedWithCode(EBADF),
              "^Sread\\(-1, 0x7f1234567890, 4\\): Bad file descriptor\n$");
}

TEST(StreamsDeathTest, ShortReadsAndSkipsPanicWithCounts) {
  TempDir dir;
  std::string path = dir.file("ten");
  tarno::writeFile(path, "0123456789");
  // A 10-byte file holds only 2 whole items of 4 bytes, so asking for 3 ends with the count
  // actually read. This message prints its pointers without a 0x prefix.
  EXPECT_EXIT(
      {
        FILE* f = Sfopen(path.c_str(), "rb");
        char buf[16];
        Sfread(buf, 4, 3, f);
      },
      testing::ExitedWithCode(1), "^Sfread\\([0-9a-f]+, 4, 3, [0-9a-f]+\\) == 2\n$");
  // Skipping past the end reports how many bytes were skipped before EOF, here all 10.
  EXPECT_EXIT(
      {
        FILE* f = Sfopen(path.c_str(), "rb");
        Sfskip(f, 20);
      },
      testing::ExitedWithCode(1), "^Sfskip\\(0x[0-9a-f]+, 20\\): EOF after 10 bytes\n$");
  FILE* f = Sfopen(path.c_str(), "rb");
  // A skip of zero changes nothing; the skip of 3 leaves the stream at the byte '3'.
  Sfskip(f, 0);
  Sfskip(f, 3);
  char c;
  Sfread(&c, 1, 1, f);
  EXPECT_EQ(c, '3');
  Sfclose(f);
}

TEST(StreamsDeathTest, MissingFileFailsAfterThreeAttempts) {
  // The clock is read around the death test itself. Three failed attempts one second apart take at
  // least 2 seconds of the child's run.
  time_t start = time(nullptr);
  EXPECT_EXIT(Sfopen("/nonexistent/dir/file", "rb"), testing::ExitedWithCode(ENOENT),
              "^Sfopen\\(\"/nonexistent/dir/file\", \"rb\"\\): No such file or directory\n$");
  EXPECT_GE(time(nullptr) - start, 2);  // three attempts, one second apart
  // Mode "a" is not accepted for a ".gz" name. The message has two spaces before "didn't".
  EXPECT_EXIT(Sfopen("x.gz", "a"), testing::ExitedWithCode(1),
              "^Sfopen\\(\"x.gz\", \"a\"\\):  didn't parse mode\n$");
}

TEST(Streams, GzipRoundTripAndPlainNames) {
  TempDir dir;
  const std::string text = "compressed through gzip\n";
  std::string gz = dir.file("t.gz");
  FILE* w = Sfopen(gz.c_str(), "wb");
  // Sfwrite takes its item count as an int.
  Sfwrite(text.data(), 1, static_cast<int>(text.size()), w);
  Sfclose(w);
  // The file really is gzip data.
  std::string raw = tarno::readFile(gz);
  // A gzip stream starts with the bytes 0x1f 0x8b, so the first two bytes show that the data was
  // compressed and not written plain.
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
  FILE* r = Sfopen(gz.c_str(), "rb");
  std::string back(text.size(), '\0');
  Sfread(back.data(), 1, static_cast<int>(back.size()), r);
  EXPECT_EQ(back, text);
  // After exactly the written text, the stream is at its end, so nothing extra was stored.
  EXPECT_EQ(fgetc(r), EOF);
  Sfclose(r);

  // A name of two characters is a plain file; ".gz" alone goes through gzip.
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // "gz" lacks the ".gz" suffix and stays plain. ".gz" is the suffix alone and is still
  // compressed, as its first byte 0x1f shows.
  FILE* p = Sfopen("gz", "w");
  fputs("plain", p);
  Sfclose(p);
  EXPECT_EQ(tarno::readFile(dir.file("gz")), "plain");
  FILE* g = Sfopen(".gz", "w");
  fputs("zipped", g);
  Sfclose(g);
  EXPECT_EQ(static_cast<unsigned char>(tarno::readFile(dir.file(".gz"))[0]), 0x1f);
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

TEST(Streams, GzipNameWithShellCharactersIsOnlyAName) {
  TempDir dir;
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The name holds ';' and "$(...)". If the name were run through a shell, files named pwned and
  // pwned2 would appear. The test checks that neither exists and that the content still
  // round-trips under this exact name.
  const char* name = "a;touch pwned;$(touch pwned2).gz";
  FILE* w = Sfopen(name, "w");
  fputs("safe", w);
  Sfclose(w);
  FILE* r = Sfopen(name, "r");
  char buf[5] = {};
  Sfread(buf, 1, 4, r);
  Sfclose(r);
  EXPECT_STREQ(buf, "safe");
  struct stat st;
  EXPECT_NE(stat("pwned", &st), 0);
  EXPECT_NE(stat("pwned2", &st), 0);
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

TEST(StreamsDeathTest, FailedGzipMakesTheCloseFail) {
  TempDir dir;
  std::string gz = dir.file("missing.gz");
  // For a ".gz" name, Sfopen returns a stream even when the file is missing. The reads see only
  // end of file, and the failure comes out at Sfclose as EIO.
  EXPECT_EXIT(
      {
        FILE* r = Sfopen(gz.c_str(), "r");
        while (fgetc(r) != EOF) {
        }
        Sfclose(r);
      },
      testing::ExitedWithCode(EIO), "Sfclose\\(0x[0-9a-f]+\\): Input/output error\n$");
}

TEST(StreamsDeathTest, DirectoryAndCutGzipAreFailuresNotEndsOfInput) {
  TempDir dir;
  // A directory opens for reading on this host, and reads as nothing.
  EXPECT_EXIT(Sfopen(dir.path().c_str(), "rb"), testing::ExitedWithCode(EISDIR),
              "^Sfopen\\(\"" + dir.path() + "\", \"rb\"\\): Is a directory\n$");
  // A gzip file cut short: its reader sees a clean end of file, so the
  // failure must come from gzip's status, even when the program never
  // closes the stream and exits with status 0.
  const std::string gz = dir.file("cut.gz");
  FILE* w = Sfopen(gz.c_str(), "wb");
  // 2000 lines make the compressed file long enough that cutting it in half breaks the compressed
  // data itself.
  for (int i = 0; i < 2000; i++) fprintf(w, "line %d of a file that gzip compresses\n", i);
  Sfclose(w);
  std::string whole = tarno::readFile(gz);
  // Only the first half of the compressed bytes is kept.
  tarno::writeFile(gz, whole.substr(0, whole.size() / 2));
  // The child reads to EOF and exits 0 if any bytes arrived; exit 3 would show that nothing was
  // read. The expected status is still EIO, so the check of gzip's status overrides the program's
  // own exit status.
  EXPECT_EXIT(
      {
        FILE* r = Sfopen(gz.c_str(), "rb");
        long n = 0;
        while (fgetc(r) != EOF) n++;
        printf("%ld bytes\n", n);
        exit(n > 0 ? 0 : 3);
      },
      testing::ExitedWithCode(EIO), "gzip failed on \"" + gz + "\"\n$");
  // A whole file left open at exit, read to its end or not, is no failure.
  tarno::writeFile(gz, whole);
  // One stream read to its end and one never read are both left open; neither may turn the exit
  // status 0 into a failure.
  EXPECT_EXIT(
      {
        FILE* r = Sfopen(gz.c_str(), "rb");
        while (fgetc(r) != EOF) {
        }
        Sfopen(gz.c_str(), "rb");  // never read
        exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST(ByteOrder, OrderedReadsAndWritesConvertAndRestore) {
  // Exactly one of the two orders matches the host.
  EXPECT_NE(SbyteOrderHL(), SbyteOrderLH());
  TempDir dir;
  std::string path = dir.file("b");
  tarno::writeFile(path, std::string("\x01\x02\x03\x04", 4));
  FILE* f = Sfopen(path.c_str(), "rb");
  uint16_t hl[2];
  // HL reads big-endian values: bytes 01 02 and 03 04 become 0x0102 and 0x0304.
  SfreadHL(hl, 2, 2, f);
  EXPECT_EQ(hl[0], 0x0102);
  EXPECT_EQ(hl[1], 0x0304);
  // Rewinds so the same four bytes can be read again in the other order.
  Sfseek(f, 0, SEEK_SET);
  uint32_t lh;
  // LH reads little-endian values: the same bytes become 0x04030201.
  SfreadLH(&lh, 4, 1, f);
  EXPECT_EQ(lh, 0x04030201u);
  Sfclose(f);

  FILE* w = Sfopen(path.c_str(), "wb");
  uint32_t v[2] = {0x11223344u, 0xa1b2c3d4u};
  // Writes both values big-endian, then v[0] again little-endian.
  SfwriteHL(v, 4, 2, w);
  SfwriteLH(v, 4, 1, w);
  Sfclose(w);
  EXPECT_EQ(v[0], 0x11223344u);  // the caller's buffer is restored
  EXPECT_EQ(v[1], 0xa1b2c3d4u);
  // Expected: 11 22 33 44 and a1 b2 c3 d4 for the HL pair, then 44 33 22 11 for v[0] in LH order.
  EXPECT_EQ(tarno::readFile(path),
            std::string("\x11\x22\x33\x44\xa1\xb2\xc3\xd4\x44\x33\x22\x11", 12));
}

TEST(Stacks, PushPopInOrderAndEmptyPanics) {
  // Each stack starts as a null pointer and is passed by address, so push and pop can replace its
  // top.
  SiStack* is = nullptr;
  SfStack* fs = nullptr;
  SpStack* ps = nullptr;
  int x;
  // Sipush returns the value it pushed.
  EXPECT_EQ(Sipush(&is, 1), 1);
  Sipush(&is, 2);
  Sfpush(&fs, 2.5f);
  Sppush(&ps, &x);
  // Pops come out last in, first out.
  EXPECT_EQ(Sipop(&is), 2);
  EXPECT_EQ(Sipop(&is), 1);
  EXPECT_EQ(Sfpop(&fs), 2.5f);
  EXPECT_EQ(Sppop(&ps), &x);
  // Popping the last entry sets the stack back to null.
  EXPECT_EQ(is, nullptr);
  // Popping an empty stack is fatal; each pop names itself in the message.
  EXPECT_EXIT(Sipop(&is), testing::ExitedWithCode(1), "^Sipop: Stack empty\n$");
  EXPECT_EXIT(Sfpop(&fs), testing::ExitedWithCode(1), "^Sfpop: Stack empty\n$");
  EXPECT_EXIT(Sppop(&ps), testing::ExitedWithCode(1), "^Sppop: Stack empty\n$");
}

TEST(Services, BasenameAndTime) {
  struct {
    const char* path;
    const char* base;
  } cases[] = {{"a/b/c", "c"}, {"c", "c"}, {"a/b/", ""}, {"", ""}, {"/x", "x"}};
  for (auto& c : cases) EXPECT_STREQ(Sbasename(c.path), c.base) << c.path;
  // "%%" expands to a single '%'. A null format still yields non-empty text.
  EXPECT_STREQ(Sstrtime("%%"), "%");
  EXPECT_GT(strlen(Sstrtime(nullptr)), 0u);
}

}  // namespace
