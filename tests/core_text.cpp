// Line readers, lists, word splitting and tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/core/text.h"
#include "testsupport.h"

namespace {

// A read stream over the given bytes (zero bytes included).
struct MemIn {
  // Owns the bytes, so the memory stream's buffer lives as long as the stream.
  std::string bytes;
  FILE* f;
  explicit MemIn(std::string b) : bytes(std::move(b)) {
    // An empty input reads from /dev/null instead of a memory stream of length zero.
    f = bytes.empty() ? fopen("/dev/null", "r") : fmemopen(&bytes[0], bytes.size(), "r");
  }
  ~MemIn() { fclose(f); }
};

// Collects what a function writes to a stream.
struct MemOut {
  char* buf = nullptr;
  size_t size = 0;
  // open_memstream keeps buf and size current only after a flush or close, which is why text()
  // flushes first.
  FILE* f = open_memstream(&buf, &size);
  std::string text() {
    fflush(f);
    return std::string(buf, size);
  }
  ~MemOut() {
    // The stream is closed before its buffer is freed.
    fclose(f);
    free(buf);
  }
};

// Calls the reader until it returns null, copying each string and releasing it with Sfree. The
// reader's results are therefore owned by the caller and come from the library's allocator.
std::vector<std::string> readAll(char* (*reader)(FILE*), const std::string& input) {
  MemIn in(input);
  std::vector<std::string> got;
  while (char* s = reader(in.f)) {
    got.emplace_back(s);
    Sfree(s);
  }
  return got;
}

using Lines = std::vector<std::string>;

TEST(TextReadln, LineEndings) {
  struct Case {
    const char* name;
    std::string input;
    Lines expected;
  } cases[] = {
      {"last line without newline", "one\ntwo", {"one", "two"}},
      {"single newline", "\n", {""}},
      {"empty file", "", {}},
      {"empty lines kept", "a\n\nb\n", {"a", "", "b"}},
      {"zero byte ends a line", std::string("ab\0cd\n", 6), {"ab", "cd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(Sreadln, c.input), c.expected) << c.name;
}

TEST(TextReadln, LongLinesGrowTheBufferAndItRestartsAfterEof) {
  std::string longLine(2000, 'x');
  longLine[0] = 'a';
  longLine[1999] = 'z';
  // The 5000-character last line has no newline and must still come back whole.
  EXPECT_EQ(readAll(Sreadln, longLine + "\nshort\n" + std::string(5000, 'y')),
            (Lines{longLine, "short", std::string(5000, 'y')}));
  // The buffer was released at end of file: a new stream starts cleanly.
  EXPECT_EQ(readAll(Sreadln, "again\n"), Lines{"again"});
}

TEST(TextReadString, ZeroTerminatedWithNewlinesInside) {
  // SreadString splits only on zero bytes: newlines stay inside the strings, and trailing text
  // without a zero is returned too.
  EXPECT_EQ(readAll(SreadString, std::string("a\nb\0c\0tail", 10)), (Lines{"a\nb", "c", "tail"}));
  EXPECT_EQ(readAll(SreadString, ""), Lines{});
}

TEST(TextComments, Rule) {
  struct Case {
    const char* line;
    int comment;
  } cases[] = {{"#", 1},  {"##x", 1}, {"# note", 1}, {"#\tnote", 1}, {"#a", 0},
               {"#1", 0}, {"a#", 0},  {"", 0},       {" #", 0}};
  // A line is a comment when it is "#" alone, starts with "##", or has a space or tab after its
  // '#'. "#a", "#1" and a '#' after a leading space are data.
  for (const Case& c : cases) EXPECT_EQ(SisComment(c.line), c.comment) << '"' << c.line << '"';
  EXPECT_EQ(SisComment(nullptr), 0);
  // SreadlnData drops comment lines by that rule but keeps empty lines and "#a".
  EXPECT_EQ(readAll(SreadlnData, "# note\n##x\n#a\n\nend"), (Lines{"#a", "", "end"}));
}

TEST(TextComments, ReadlnSkipSkipsCharsAndEmptyLines) {
  MemIn in("%x\n;y\n\nkeep\n# hash kept\n;z\n");
  std::vector<std::string> got;
  // Lines starting with any character of "%;" are dropped, and so are empty lines. '#' is not in
  // the set, so "# hash kept" stays.
  while (char* s = SreadlnSkip(in.f, "%;")) {
    got.emplace_back(s);
    Sfree(s);
  }
  EXPECT_EQ(got, (Lines{"keep", "# hash kept"}));
}

TEST(TextLists, ListBlockSkipsComments) {
  MemIn in("first\n# comment\n\nlast");
  int n = -1;
  // Comment lines are dropped but the empty line is kept. n becomes 3, and the list is also ended
  // by a null pointer.
  char** list = SfreadList(in.f, &n);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(list[0], "first");
  EXPECT_STREQ(list[1], "");
  EXPECT_STREQ(list[2], "last");
  EXPECT_EQ(list[3], nullptr);
  // Strings live behind the pointers in the same block.
  EXPECT_GT(list[0], reinterpret_cast<char*>(list + 3));
  Sfree(list);

  MemIn empty("# only a comment\n");
  // The count pointer may be null. Input holding only a comment gives a list with just its null
  // end.
  list = SfreadList(empty.f, nullptr);
  EXPECT_EQ(list[0], nullptr);
  Sfree(list);
}

TEST(TextLists, ReadListFromFileAndGzip) {
  tarno::TempDir dir;
  tarno::writeFile(dir.file("l.txt"), "a\n# c\nb\n");
  int n = 0;
  char** list = SreadList(dir.file("l.txt").c_str(), &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[1], "b");
  Sfree(list);
  // The compressed copy is made with the gzip command, and SreadList must read it by name exactly
  // like the plain file.
  ASSERT_EQ(system(("gzip -c " + dir.file("l.txt") + " > " + dir.file("l.txt.gz")).c_str()), 0);
  list = SreadList(dir.file("l.txt.gz").c_str(), &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[0], "a");
  Sfree(list);
}

TEST(TextLists, ListOfWordLists) {
  MemIn in("a b  c\n\n# comment\n\t x\t\n");
  int n = 0;
  // Each line is split into words at spaces and tabs. The empty line becomes an empty word list,
  // and the comment line is dropped, so n is 3.
  char*** ll = SfreadListList(in.f, &n);
  ASSERT_EQ(n, 3);
  ASSERT_STREQ(ll[0][0], "a");
  EXPECT_STREQ(ll[0][1], "b");
  EXPECT_STREQ(ll[0][2], "c");
  EXPECT_EQ(ll[0][3], nullptr);
  EXPECT_EQ(ll[1][0], nullptr);
  ASSERT_STREQ(ll[2][0], "x");
  EXPECT_EQ(ll[2][1], nullptr);
  Sfree(ll);
}

TEST(TextWords, CountSplitJoinLookup) {
  // Words are runs of characters other than spaces, tabs and newlines; a string of blanks has
  // none.
  EXPECT_EQ(ScountWords("  one \t two\n"), 2);
  EXPECT_EQ(ScountWords(" \t"), 0);
  int n = -1;
  char** w = Sstr2words("  one \t two\n", &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(w[0], "one");
  EXPECT_STREQ(w[1], "two");
  Sfree(w);
  w = Sstr2words("   ", &n);
  EXPECT_EQ(n, 0);
  Sfree(w);

  // The argument list ends with a null; the cast keeps that null a char* as it passes through the
  // variable arguments. Empty pieces add nothing.
  char* joined = SstrAdd("ab", "", "c", "def", (char*)nullptr);
  EXPECT_STREQ(joined, "abcdef");
  Sfree(joined);

  const char* list[] = {"x", "y", "x"};
  // The index of the first match is returned: "x" occurs at 0 and 2, giving 0.
  EXPECT_EQ(SlistLookup("x", list, 3), 0);
  EXPECT_EQ(SlistLookup("y", list, 3), 1);
  EXPECT_EQ(SlistLookup("y", list, 1), -1);  // only the first n are searched
  EXPECT_EQ(SlistLookup("z", list, 3), -1);
  // SlistIndex finds entries like SlistLookup but exits with status 1 when there is no match.
  EXPECT_EQ(SlistIndex("y", list, 3), 1);
  EXPECT_EXIT(SlistIndex("z", list, 3), testing::ExitedWithCode(1),
              "^SlistIndex: Can't find entry for z\n$");
}

TEST(TextTables, ScanAndPrintStringTable) {
  MemIn in("a b\tc\n\n# skipped\n#also skipped\nd\n");
  int rows = 0, cols = 0;
  // Empty lines and every line starting with '#' are skipped, "#also skipped" included, unlike the
  // SisComment rule. cols is the widest row (3), and shorter rows are padded with null cells.
  char*** t = SfscanTable(in.f, &rows, &cols);
  ASSERT_EQ(rows, 2);
  ASSERT_EQ(cols, 3);
  EXPECT_STREQ(t[0][2], "c");
  EXPECT_STREQ(t[1][0], "d");
  EXPECT_EQ(t[1][1], nullptr);
  EXPECT_EQ(t[1][2], nullptr);
  MemOut out;
  SfprintTable(t, rows, cols, out.f);
  // Cells are joined with tabs, and the trailing nulls of a row are left out. One extra newline
  // ends the table.
  EXPECT_EQ(out.text(), "a\tb\tc\nd\n\n");
  // A null cell before the last one is written empty; a row of nulls is empty.
  t[0][1] = nullptr;
  t[1][0] = nullptr;
  MemOut out2;
  SfprintTable(t, rows, cols, out2.f);
  // Row 0's null sits before a filled cell, so it appears as nothing between two tabs. Row 1 is
  // now all nulls and prints as an empty line.
  EXPECT_EQ(out2.text(), "a\t\tc\n\n\n");
  Sfree(t);

  MemOut none;
  SfprintTable(nullptr, 0, 0, none.f);
  // A null table with zero rows writes only the closing newline.
  EXPECT_EQ(none.text(), "\n");
}

TEST(TextTables, WriteTableSeparators) {
  char w0[] = "a", w1[] = "b", w2[] = "c", end[] = "";
  // A row ends at its first empty-string cell.
  char* row[] = {w0, w1, w2, end};
  char* single[] = {w1, end};
  char** table[] = {row, single};
  auto capture = [&](const char* seps) {
    testing::internal::CaptureStdout();
    SwriteTable(table, 2, seps);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  };
  // Without separators, cells are joined with a space. A single character joins every pair. With
  // several, the k-th character goes between cells k and k+1, and characters beyond the row's
  // needs are unused.
  EXPECT_EQ(capture(nullptr), "a b c\nb\n");
  EXPECT_EQ(capture(","), "a,b,c\nb\n");
  EXPECT_EQ(capture(":;"), "a:b;c\nb\n");
  EXPECT_EQ(capture(":;|"), "a:b;c\nb\n");
}

TEST(TextTables, FloatTable) {
  MemIn in("# numbers\n1 2.5 -3\n# between\n4e1 5 6\n\n7 8 9\n");
  int rows = 0, cols = 0;
  // Comment and empty lines anywhere are skipped, and "4e1" reads as 40.
  float** t = SfscanFloat2d(in.f, &rows, &cols);
  ASSERT_EQ(rows, 2);
  ASSERT_EQ(cols, 3);
  EXPECT_EQ(t[0][1], 2.5f);
  EXPECT_EQ(t[0][2], -3.0f);
  EXPECT_EQ(t[1][0], 40.0f);
  EXPECT_EQ(t[1][2], 6.0f);
  Sfree(t);
}

TEST(TextTables, FloatTableErrors) {
  auto scan = [](const char* text) {
    MemIn in(text);
    int r, c;
    SfscanFloat2d(in.f, &r, &c);
  };
  EXPECT_EXIT(scan("# only comments\n"), testing::ExitedWithCode(1),
              "^SreadFloat2d: no data lines in input\n$");
  // Each data row must have as many numbers as the first one.
  EXPECT_EXIT(scan("1 2\n3 4 5\n"), testing::ExitedWithCode(1),
              "^SreadFloat2d: line with different number of elements to previous: 3 4 5\n$");
  EXPECT_EXIT(scan("1 2\n3 x4\n"), testing::ExitedWithCode(1),
              "^SreadFloat2d: not a number: x4\n$");
  // A token must be a whole number: "x4" and "2,5" are both refused with the token shown.
  EXPECT_EXIT(scan("1 2,5\n"), testing::ExitedWithCode(1), "^SreadFloat2d: not a number: 2,5\n$");
}

}  // namespace
