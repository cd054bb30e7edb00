// Phone-set files, labels and the hashed pronunciation dictionary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/lna/phone.h"
#include "testsupport.h"

namespace {

using tarno::TempDir;
using tarno::writeFile;

// Writes `text` into a file of the directory and returns its path.
std::string fixture(TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.file(name);
  writeFile(path, text);
  return path;
}

TEST(PhoneSet, ReadsRecordsPastComments) {
  TempDir dir;
  std::string path = fixture(dir, "set.phi",
                             "PHI\n# a phone set\n3\t# a note after the count\n"
                             "sil 1.5 2 0.25 -1\n"
                             "# between phones\n"
                             "abcdefghijklmno 0 0 0 0\n"
                             "a 0 7 0 0\n"
                             "trailing lines are ignored\n");
  int n = 0;
  PhiRecord* p = SreadPhi(path.c_str(), &n);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(p[0].name, "sil");
  EXPECT_EQ(p[0].field2, 1.5f);
  EXPECT_EQ(p[0].field3, 2);
  EXPECT_EQ(p[0].field4, 0.25f);
  EXPECT_EQ(p[0].field5, -1.0f);
  EXPECT_STREQ(p[1].name, "abcdefghijklmno");  // 15 characters, kept whole
  EXPECT_EQ(p[2].field3, 7);
  EXPECT_EQ(SphiIndex("a", p, n), 2);
  EXPECT_EQ(SphiIndex("sil", p, n), 0);
  // Duplicated names resolve to the first.
  strcpy(p[2].name, "sil");
  EXPECT_EQ(SphiIndex("sil", p, n), 0);
  EXPECT_EXIT(SphiIndex("zz", p, n), testing::ExitedWithCode(1),
              "^SphiIndex: Illegal phone: zz\n$");
  Sfree(p);

  // A gzip file reads the same way; an empty set is a valid allocation.
  std::string empty = fixture(dir, "empty.phi", "PHI\n0\n");
  ASSERT_EQ(system(("gzip " + empty).c_str()), 0);
  p = SreadPhi((empty + ".gz").c_str(), &n);
  EXPECT_EQ(n, 0);
  Sfree(p);
}

TEST(PhoneSet, BadFilesNameTheProblem) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // regular expression, after the file name is known
  } cases[] = {
      {"magic", "PHX\n1\na 0 0 0 0\n", "^SreadPhi: No magic number: File starts with PHX\n\n$"},
      {"nocount", "PHI\n# nothing\n", "^SreadPhi: .*nocount: no phone count line\n$"},
      {"badcount", "PHI\nthree\n", "^SreadPhi: .*badcount: bad phone count: three\n$"},
      {"negative", "PHI\n-2\n", "^SreadPhi: .*negative: bad phone count: -2\n$"},
      {"short", "PHI\n3\na 0 0 0 0\nb 0 0 0 0\n",
       "^SreadPhi: .*short: file ends after 2 of 3 phones\n$"},
      {"noconv", "PHI\n2\na 0 0 0 0\nb 0 x 0 0\n",
       "^SreadPhi: .*noconv: cannot read phone line: b 0 x 0 0\n$"},
      {"fewfields", "PHI\n1\na 0 0\n", "^SreadPhi: .*fewfields: cannot read phone line: a 0 0\n$"},
      {"emptyline", "PHI\n1\n\n", "^SreadPhi: .*emptyline: cannot read phone line: \n$"},
      {"longname", "PHI\n1\nabcdefghijklmnop 0 0 0 0\n",
       "^SreadPhi: .*longname: phone name longer than 15 characters: abcdefghijklmnop\n$"},
  };
  for (const Case& c : cases) {
    std::string path = fixture(dir, c.name, c.text);
    int n;
    EXPECT_EXIT(SreadPhi(path.c_str(), &n), testing::ExitedWithCode(1), c.message) << c.name;
  }
}

// A phone table for the dictionary tests: a=0, b=1, sil=2.
std::vector<PhiRecord> phoneTable() {
  std::vector<PhiRecord> t(3);
  const char* names[] = {"a", "b", "sil"};
  for (int i = 0; i < 3; i++) {
    memset(&t[i], 0, sizeof(PhiRecord));
    strcpy(t[i].name, names[i]);
  }
  return t;
}

TEST(PhoneLabels, ReadUntilEmptyLine) {
  TempDir dir;
  std::string path = fixture(dir, "lab", "# labels\n0 10 sil\n10\t25   word_1\n\n30 40 after\n");
  int n = -1;
  LabelRecord* l = SfscanLabelName(path.c_str(), &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(l[0].start, 0);
  EXPECT_EQ(l[0].end, 10);
  EXPECT_STREQ(l[0].name, "sil");
  EXPECT_EQ(l[1].start, 10);
  EXPECT_EQ(l[1].end, 25);
  EXPECT_STREQ(l[1].name, "word_1");
  // One block: the names sit behind the records.
  EXPECT_GE(l[0].name, reinterpret_cast<char*>(l + 2));
  EXPECT_LT(l[1].name, reinterpret_cast<char*>(l + 2) + 11);
  Sfree(l);

  std::string empty = fixture(dir, "none", "");
  l = SfscanLabelName(empty.c_str(), &n);
  EXPECT_EQ(n, 0);
  Sfree(l);

  std::string bad = fixture(dir, "bad", "0 10 a\n5 x b\n");
  EXPECT_EXIT(SfscanLabelName(bad.c_str(), &n), testing::ExitedWithCode(1),
              "^SfscanLabel: parse error at: 5 x b\n$");
  std::string twoFields = fixture(dir, "two", "0 10\n");
  EXPECT_EXIT(SfscanLabelName(twoFields.c_str(), &n), testing::ExitedWithCode(1),
              "^SfscanLabel: parse error at: 0 10\n$");
}

TEST(PhoneDictionary, WeightSuffixAndHeadwords) {
  struct Case {
    const char* word;
    int suffixAt;  // -1: none
  } cases[] = {{"w(0.5)", 1}, {"w()", 1},    {"(5)", -1}, {"w(x5)", -1}, {"", -1},
               {")", -1},     {"ab(1.)", 2}, {"w(5", -1}, {"w(0)x", -1}};
  for (const Case& c : cases) {
    char* p = SwordPrior(c.word);
    EXPECT_EQ(p ? static_cast<int>(p - c.word) : -1, c.suffixAt) << c.word;
  }
  EXPECT_EQ(Sdctcmp(nullptr, "x"), 1);
  EXPECT_EQ(Sdctcmp("word(0.25) a b", "word"), 0);
  EXPECT_EQ(Sdctcmp("word\ta", "word"), 0);
  EXPECT_LT(Sdctcmp("wor a", "word"), 0);
  EXPECT_GT(Sdctcmp("words a", "word"), 0);
  EXPECT_GT(Sdctcmp("x(2) a", "word"), 0);
  EXPECT_EQ(Sdctcmp("(0.25) a", "(0.25)"), 0);

  std::vector<PhiRecord> phones = phoneTable();
  struct Line {
    const char* line;
    float prior;
    std::vector<short> phones;
  } lines[] = {{"word(0.25) a b", 0.25f, {0, 1}},
               {"word a b", 1.0f, {0, 1}},
               {"(0.25) a", 1.0f, {0}},
               {"w() sil", 1.0f, {2}},
               {"w(.)", 1.0f, {}},
               {"only", 1.0f, {}},
               {"x(3)\t b  a sil ", 3.0f, {1, 0, 2}}};
  for (const Line& l : lines) {
    DctPron pron;
    SparseDctln(l.line, phones.data(), 3, &pron);
    EXPECT_EQ(pron.prior, l.prior) << l.line;
    EXPECT_EQ(std::vector<short>(pron.phone, pron.phone + pron.nphone), l.phones) << l.line;
    Sfree(pron.phone);
  }
  DctPron pron;
  EXPECT_EXIT(SparseDctln("word a zz", phones.data(), 3, &pron), testing::ExitedWithCode(1),
              "^SphiIndex: Illegal phone: zz\n$");
}

const char kDictionary[] =
    "# a small dictionary\n"
    "aa a\n"
    "cat(0.5) a b\n"
    "cat b\n"
    "cat(0.25) sil a\n"
    "dog b b\n"
    "eel sil\n";

TEST(PhoneDictionary, MergePassReadsListedWords) {
  TempDir dir;
  std::string path = fixture(dir, "dict", kDictionary);
  std::vector<PhiRecord> phones = phoneTable();
  char w1[] = "cat", w2[] = "eel";
  char* words[] = {w1, w2};
  StrhashTable* dict = ShdctRead(path.c_str(), words, 2, phones.data(), 3);
  EXPECT_EQ(dict->count, 2);
  EXPECT_EQ(SstrhashQuery(dict, "dog"), 0);
  const DctEntry* cat = static_cast<const DctEntry*>(SstrhashGet(dict, "cat"));
  ASSERT_NE(cat, nullptr);
  ASSERT_EQ(cat->npron, 3);
  EXPECT_EQ(cat->pron[0].prior, 0.5f);
  EXPECT_EQ(cat->pron[1].prior, 1.0f);
  EXPECT_EQ(cat->pron[2].prior, 0.25f);
  EXPECT_EQ(cat->pron[2].nphone, 2);
  EXPECT_EQ(cat->pron[2].phone[0], 2);
  // The table keeps the caller's strings as keys.
  StrhashSlot* pairs;
  int n;
  pairs = SstrhashRead(dict, &n);
  EXPECT_EQ(pairs[0].key, w1);
  Sfree(pairs);

  FILE* out = tmpfile();
  EXPECT_EQ(ShdctPrint(dict, phones.data(), 3, out), out);
  fflush(out);
  rewind(out);
  char buf[256] = {0};
  size_t got = fread(buf, 1, sizeof buf - 1, out);
  fclose(out);
  EXPECT_EQ(std::string(buf, got), "cat(0.50) a b\ncat(1.00) b\ncat(0.25) sil a\neel(1.00) sil\n");
  ShdctFree(dict);
  Sfree(dict);

  // An empty word list gives an empty table.
  dict = ShdctRead(path.c_str(), words, 0, phones.data(), 3);
  EXPECT_EQ(dict->count, 0);
  ShdctFree(dict);
  Sfree(dict);
}

TEST(PhoneDictionary, MergePassErrors) {
  TempDir dir;
  std::string path = fixture(dir, "dict", kDictionary);
  std::string empty = fixture(dir, "empty", "# nothing here\n");
  std::vector<PhiRecord> phones = phoneTable();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool nullList;
    std::string file;
    const char* message;
  } cases[] = {
      {"no entries", {"cat"}, false, empty, "^SreadDct: no entries!\n$"},
      {"no list", {}, true, path, "^SreadDct: WRITE ME!\n$"},
      {"duplicate",
       {"aa", "cat", "cat"},
       false,
       path,
       "^Duplicated entry in word list at lines 2/3: cat\n$"},
      {"unsorted",
       {"dog", "cat"},
       false,
       path,
       "^Word list is not sorted at lines 1/2:  \"dog\" > \"cat\"\n$"},
      {"after the last headword",
       {"cat", "zebra"},
       false,
       path,
       "^word not found in dictionary: zebra\n$"},
      {"between headwords", {"bee", "cat"}, false, path, "^word not found in dictionary: bee\n$"},
      {"already passed",
       {"aa", "cat", "cau"},
       false,
       path,
       "^word not found in dictionary: cau\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          std::vector<std::vector<char>> store;
          std::vector<char*> list;
          for (const std::string& w : c.words) {
            store.emplace_back(w.begin(), w.end());
            store.back().push_back('\0');
          }
          for (auto& s : store) list.push_back(s.data());
          ShdctRead(c.file.c_str(), c.nullList ? nullptr : list.data(),
                    static_cast<int>(list.size()), phones.data(), 3);
        },
        testing::ExitedWithCode(1), c.message)
        << c.name;
  }
}

}  // namespace
