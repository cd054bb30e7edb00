// Phone-set files, labels and the hashed pronunciation dictionary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/lna/modelfiles.h"
#include "slib/lna/phone.h"
#include "testsupport.h"

namespace {

using tarno::TempDir;
using tarno::writeFile;

// Writes `text` into a file of the directory and returns its path.
std::string fixture(TempDir& dir, const std::string& name, const std::string& text) {
  // Writes the file and returns its path, so cases can be set up in one call.
  std::string path = dir.file(name);
  writeFile(path, text);
  return path;
}

// Comments are skipped before and after the count and between records. Lines after the counted
// records are never read.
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
  // field3 is read as an integer; the other three numeric fields are floats.
  EXPECT_EQ(p[0].field2, 1.5f);
  EXPECT_EQ(p[0].field3, 2);
  EXPECT_EQ(p[0].field4, 0.25f);
  EXPECT_EQ(p[0].field5, -1.0f);
  EXPECT_STREQ(p[1].name, "abcdefghijklmno");  // 15 characters, kept whole
  EXPECT_EQ(p[2].field3, 7);
  // Looks up a phone's index by name, searching in table order.
  EXPECT_EQ(SphiIndex("a", p, n), 2);
  EXPECT_EQ(SphiIndex("sil", p, n), 0);
  // Duplicated names resolve to the first.
  strcpy(p[2].name, "sil");
  EXPECT_EQ(SphiIndex("sil", p, n), 0);
  // An unknown name ends the program with code 1.
  EXPECT_EXIT(SphiIndex("zz", p, n), testing::ExitedWithCode(1),
              "^SphiIndex: Illegal phone: zz\n$");
  Sfree(p);

  // A gzip file reads the same way; an empty set is a valid allocation.
  std::string empty = fixture(dir, "empty.phi", "PHI\n0\n");
  // Needs a gzip program on the PATH. gzip replaces the file with empty.phi.gz.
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
    // The magic check quotes as many of the first three bytes as the file has. "PH" is shorter
    // than the magic, so only "PH" appears.
    std::string message;  // regular expression, after the file name is known
  } cases[] = {
      {"magic", "PHX\n1\na 0 0 0 0\n",
       "^SreadPhi: No magic number: File starts with PHX\\? \\(.*magic is not a phone set "
       "\\(PHI\\) "
       "file\\)\n$"},
      {"tiny", "PH",
       "^SreadPhi: No magic number: File starts with PH \\(.*tiny is not a phone set"},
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
    // n is never read, because every case exits first.
    EXPECT_EXIT(SreadPhi(path.c_str(), &n), testing::ExitedWithCode(1), c.message) << c.name;
  }
}

// A program's phone set: the hint after a file that is not one, an empty set
// and a folder refused, an unreadable name a system error.
TEST(PhoneSet, ProgramsRefuseWhatTheyCannotUse) {
  TempDir dir;
  int n = 0;
  // A priors file given where a phone set is expected. The caller's hint is appended inside the
  // parentheses of the magic-number message.
  const std::string priors = fixture(dir, "priors.txt", "# un\naa 0.5\n");
  EXPECT_EXIT(SreadPhoneSet(priors.c_str(), "did you swap them?", &n), testing::ExitedWithCode(1),
              "^SreadPhi: No magic number: File starts with # un \\(.*priors.txt is not a phone "
              "set \\(PHI\\) file: did you swap them\\?\\)\n$");
  const std::string empty = fixture(dir, "empty.phi", "PHI\n0\n");
  EXPECT_EXIT(SreadPhoneSet(empty.c_str(), nullptr, &n), testing::ExitedWithCode(1),
              "empty.phi: the phone set is empty");
  // A directory is refused with a message of its own, not a read error.
  EXPECT_EXIT(SreadPhoneSet(dir.path().c_str(), nullptr, &n), testing::ExitedWithCode(1),
              "cannot read phone set .*: it is a folder");
  // A file that does not exist exits with code 2, while content faults exit with 1.
  EXPECT_EXIT(SreadPhoneSet(dir.file("none.phi").c_str(), nullptr, &n), testing::ExitedWithCode(2),
              "cannot read phone set .*none.phi: No such file");
  const std::string good = fixture(dir, "good.phi", "PHI\n2\naa 0 0 0 0\nsil 0 0 0 0\n");
  PhiRecord* p = SreadPhoneSet(good.c_str(), nullptr, &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(p[1].name, "sil");
  Sfree(p);
}

// The writer's file reads back to the same records; a name the reader could
// not take back is refused before anything is written.
TEST(PhoneSet, WriterRoundTripsAndRefusesBadNames) {
  // A negative integer field, a float as small as 3e-20 and a name with a dot. The exact
  // comparisons below mean the written text must read back to the same float values.
  PhiRecord set[3] = {{"aa", 0, 0, 0, 0}, {"sil", 1.5f, -7, 0.1f, 3e-20f}, {"x.y", 2, 1, -1, 0}};
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  SfwritePhi(f, set, 3);
  fclose(f);
  const std::string text(data, size);
  free(data);
  // Floats are written with at least one decimal, even when zero. The integer field is written as
  // a plain integer.
  EXPECT_EQ(text.substr(0, 23), "PHI\n3\naa 0.0 0 0.0 0.0\n");
  // Reads back from the written text with no file on disk. "back" is the name used in messages.
  f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  int n = 0;
  PhiRecord* back = SfreadPhi(f, "back", &n);
  fclose(f);
  ASSERT_EQ(n, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(back[i].name, set[i].name);
    EXPECT_EQ(back[i].field2, set[i].field2);
    EXPECT_EQ(back[i].field3, set[i].field3);
    EXPECT_EQ(back[i].field4, set[i].field4);
    EXPECT_EQ(back[i].field5, set[i].field5);
  }
  Sfree(back);

  // Refused names: an embedded NUL (length 3), blank, newline, tab, the empty name, the DEL byte,
  // a leading '#', and 16 characters.
  const std::string bad[] = {std::string("a\0b", 3), "a b", "a\nb", "a\tb", "", "\x7f", "#a",
                             "sixteen_letters_"};
  for (const std::string& name : bad) EXPECT_FALSE(SphiNameOk(name.data(), name.size())) << name;
  EXPECT_TRUE(SphiNameOk("fifteen_letters", 15));
  // '#' is allowed anywhere except the first character.
  EXPECT_TRUE(SphiNameOk("a#", 2));
  PhiRecord blank = {"a b", 0, 0, 0, 0};
  // The writer checks every name and exits before writing. stdout is safe to use because it is
  // never written to.
  EXPECT_EXIT(SfwritePhi(stdout, &blank, 1), testing::ExitedWithCode(1),
              "^SfwritePhi: phone 0: a phone name is 1 to 15 characters, not starting with '#', "
              "without blanks");
}

// A phone table for the dictionary tests: a=0, b=1, sil=2.
std::vector<PhiRecord> phoneTable() {
  // memset zeroes the numeric fields so every record is fully defined. Indexes are a=0, b=1,
  // sil=2.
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
  // Fields may be separated by tabs or runs of blanks. The blank line ends the read, so "30 40
  // after" is never read.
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
  // The two names "sil\0" and "word_1\0" take 4 + 7 = 11 bytes, right after the two records.
  EXPECT_LT(l[1].name, reinterpret_cast<char*>(l + 2) + 11);
  Sfree(l);

  // An empty file gives n = 0 and a block that can still be freed.
  std::string empty = fixture(dir, "none", "");
  l = SfscanLabelName(empty.c_str(), &n);
  EXPECT_EQ(n, 0);
  Sfree(l);

  // A non-numeric end field stops the read with the whole line quoted. A line missing its name
  // field does the same.
  std::string bad = fixture(dir, "bad", "0 10 a\n5 x b\n");
  EXPECT_EXIT(SfscanLabelName(bad.c_str(), &n), testing::ExitedWithCode(1),
              "^SfscanLabel: parse error at: 5 x b\n$");
  std::string twoFields = fixture(dir, "two", "0 10\n");
  EXPECT_EXIT(SfscanLabelName(twoFields.c_str(), &n), testing::ExitedWithCode(1),
              "^SfscanLabel: parse error at: 0 10\n$");
}

// SwordPrior points at the '(' of a weight suffix, or returns null. The suffix must be "(…)" of
// digits and dots, possibly empty, closing the word, with a headword before it. That is why "(5)",
// "w(x5)", "w(5" and "w(0)x" all have no suffix.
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
  // A null entry compares after any word.
  EXPECT_EQ(Sdctcmp(nullptr, "x"), 1);
  // Only the headword is compared. It ends at a weight suffix, a blank or a tab.
  EXPECT_EQ(Sdctcmp("word(0.25) a b", "word"), 0);
  EXPECT_EQ(Sdctcmp("word\ta", "word"), 0);
  EXPECT_LT(Sdctcmp("wor a", "word"), 0);
  EXPECT_GT(Sdctcmp("words a", "word"), 0);
  EXPECT_GT(Sdctcmp("x(2) a", "word"), 0);
  // "(0.25)" has no headword before the parentheses, so the whole token is the headword.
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
    // Each parse allocates its own phone array, which is freed here.
    Sfree(pron.phone);
  }
  DctPron pron;
  // An unknown phone exits through SphiIndex, with that function's message.
  EXPECT_EXIT(SparseDctln("word a zz", phones.data(), 3, &pron), testing::ExitedWithCode(1),
              "^SphiIndex: Illegal phone: zz\n$");
}

// Headwords are in sorted order. cat has three pronunciations, and the middle one has no weight.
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
  // Only the listed words are loaded, so dog is skipped and the count is 2.
  StrhashTable* dict = ShdctRead(path.c_str(), words, 2, phones.data(), 3);
  EXPECT_EQ(dict->count, 2);
  EXPECT_EQ(SstrhashQuery(dict, "dog"), 0);
  const DctEntry* cat = static_cast<const DctEntry*>(SstrhashGet(dict, "cat"));
  ASSERT_NE(cat, nullptr);
  // Pronunciations are kept in file order, each with its own prior.
  ASSERT_EQ(cat->npron, 3);
  EXPECT_EQ(cat->pron[0].prior, 0.5f);
  EXPECT_EQ(cat->pron[1].prior, 1.0f);
  EXPECT_EQ(cat->pron[2].prior, 0.25f);
  EXPECT_EQ(cat->pron[2].nphone, 2);
  // Phone index 2 is sil in this table.
  EXPECT_EQ(cat->pron[2].phone[0], 2);
  // The table keeps the caller's strings as keys.
  StrhashSlot* pairs;
  int n;
  pairs = SstrhashRead(dict, &n);
  // The key is the caller's pointer w1 itself, not a copy.
  EXPECT_EQ(pairs[0].key, w1);
  Sfree(pairs);

  FILE* out = tmpfile();
  // Returns the stream it was given. Every pronunciation is printed with a two-decimal weight,
  // including the unweighted one as 1.00.
  EXPECT_EQ(ShdctPrint(dict, phones.data(), 3, out), out);
  fflush(out);
  rewind(out);
  char buf[256] = {0};
  size_t got = fread(buf, 1, sizeof buf - 1, out);
  fclose(out);
  EXPECT_EQ(std::string(buf, got), "cat(0.50) a b\ncat(1.00) b\ncat(0.25) sil a\neel(1.00) sil\n");
  ShdctFree(dict);
  // ShdctFree is followed by a separate Sfree of the table record.
  Sfree(dict);

  // An empty word list gives an empty table.
  dict = ShdctRead(path.c_str(), words, 0, phones.data(), 3);
  EXPECT_EQ(dict->count, 0);
  ShdctFree(dict);
  Sfree(dict);
}

// "no entries" is a file with comments only. The duplicate and unsorted messages give 1-based
// positions in the word list. The last three cases place a missing word after every headword,
// between headwords, and just after a word the reader has already passed.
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
    // The word strings are built inside the child process, so they live as long as the read.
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

// ---------------------------------------------------------------- model files

namespace {

// Order for the model-file tests: sil=0, a=1, b=2, unlike phoneTable.
PhiRecord gPhones[3] = {{"sil", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}};

// Runs a reader on `text` as an in-memory stream named "f".
template <typename Read>
auto fromText(const std::string& text, Read read) {
  // A read-only stream over the string's bytes. The string must outlive the read.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  auto result = read(f);
  fclose(f);
  return result;
}

template <typename Write>
std::string toText(Write write) {
  char* data = nullptr;
  size_t size = 0;
  // open_memstream sets data and size only once the stream is flushed or closed, so they are read
  // after fclose and then freed.
  FILE* f = open_memstream(&data, &size);
  write(f);
  fclose(f);
  std::string text(data, size);
  free(data);
  return text;
}

// "f" is the stream name, so error messages begin "f:" followed by the line number.
std::vector<int> labelsOf(const std::string& text) {
  return fromText(text, [](FILE* f) {
    int n = -1;
    int* l = SfreadFrameLabels(f, "f", gPhones, 3, &n);
    std::vector<int> v(l, l + n);
    Sfree(l);
    return v;
  });
}

}  // namespace

// One rule for every model text file: blank lines and '#' lines are skipped
// wherever they stand, and line numbers count them.
TEST(ModelFiles, SkipRule) {
  struct Case {
    const char* line;
    int skipped;
  } cases[] = {{"", 1}, {" \t\r", 1}, {"#", 1}, {"#x y", 1}, {"x#", 0}, {" #", 0}, {"0 1 a", 0}};
  for (const Case& c : cases) EXPECT_EQ(SmodelLineSkipped(c.line), c.skipped) << c.line;
  EXPECT_EQ(labelsOf("# head\n\n0 2 a\n#x\n   \n2 3 b\r\n\n"), (std::vector<int>{1, 1, 2}));
  EXPECT_EXIT(labelsOf("#\n\n0 2 a\n2 3\n"), testing::ExitedWithCode(1),
              "^f:4: expected \"start end phone\", got: 2 3\n$");
}

TEST(ModelFiles, LabelsRoundTripAndRefuseBadLines) {
  const std::vector<int> frames = {0, 0, 1, 2, 2, 2, 0};
  const std::string text =
      toText([&](FILE* f) { SfwriteFrameLabels(f, frames.data(), 7, gPhones, 3); });
  // Runs of equal phones become "start end phone" with the end exclusive. For example, frames 3 to
  // 5 of phone 2 give "3 6 b".
  EXPECT_EQ(text, "0 2 sil\n2 3 a\n3 6 b\n6 7 sil\n");
  EXPECT_EQ(labelsOf(text), frames);
  // An empty file gives no frames.
  EXPECT_EQ(labelsOf(""), std::vector<int>{});
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"0 2 a\n3 4 a\n", "^f:2: segment 3 4 does not continue at frame 2\n$"},
      {"0 2 a\n2 2 a\n", "^f:2: segment 2 2 does not continue at frame 2\n$"},
      {"1 2 a\n", "^f:1: segment 1 2 does not continue at frame 0\n$"},
      {"0 2 c\n", "^f:1: unknown phone \"c\"\n$"},
      {"0 2 a b\n", "^f:1: expected \"start end phone\", got: 0 2 a b\n$"},
      {"0 0x10 a\n", "^f:1: expected"},
      {"0 16777217 a\n", "^f:1: expected"},
      {"0 99999999999999999999 a\n", "^f:1: expected"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(labelsOf(c.text), testing::ExitedWithCode(1), c.message) << c.text;
  // Phone index 3 is outside a set of three, so the writer refuses it.
  const std::vector<int> outside = {3};
  EXPECT_EXIT(toText([&](FILE* f) { SfwriteFrameLabels(f, outside.data(), 1, gPhones, 3); }),
              testing::ExitedWithCode(1), "frame 0 holds phone 3 of a set of 3");
}

TEST(ModelFiles, PriorsRoundTripAndRefuseBadLines) {
  const double priors[3] = {0.5, 0.25, 0.25};
  const std::string text = toText([&](FILE* f) { SfwritePriors(f, gPhones, 3, priors); });
  // The first line is skipped. Each prior is written in exponent form with six decimals, in
  // phone-set order.
  EXPECT_EQ(text.substr(text.find('\n') + 1), "sil 5.000000e-01\na 2.500000e-01\nb 2.500000e-01\n");
  auto read = [](const std::string& t) {
    return fromText(t, [](FILE* f) {
      double* p = SfreadPriors(f, "f", gPhones, 3);
      std::vector<double> v(p, p + 3);
      Sfree(p);
      return v;
    });
  };
  EXPECT_EQ(read(text), (std::vector<double>{0.5, 0.25, 0.25}));
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"sil 0.5\na 0.25\n", "^f: 2 priors for a phone set of 3 phones\n$"},
      {"sil 0.5\nb 0.25\na 0.25\n", "^f:2: phone \"b\" where the phone set has \"a\"\n$"},
      {"sil .5\na .25\nb .25\nc .1\n",
       "^f:4: phone \"c\" where the phone set has no more phones\n$"},
      {"sil 0\n", "^f:1: expected \"phone prior\" with 0 < prior <= 1, got: sil 0\n$"},
      {"sil 1.5\n", "^f:1: expected"},
      {"sil nan\n", "^f:1: expected"},
      {"sil 0x1p-2\n", "^f:1: expected"},
      {"sil 0.5 x\n", "^f:1: expected"},
      {"sil\n", "^f:1: expected"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(read(c.text), testing::ExitedWithCode(1), c.message) << c.text;
}

TEST(ModelFiles, UttsRoundTripAndRefuseBadLines) {
  auto read = [](const std::string& t) {
    return fromText(t, [](FILE* f) {
      int n = -1;
      UttRecord* u = SfreadUtts(f, "f", &n);
      std::vector<std::string> v;
      for (int i = 0; i < n; i++)
        v.push_back(std::string(u[i].id) + "|" + u[i].set + "|" + u[i].voice + "|" + u[i].sentence +
                    "|" + std::to_string(u[i].frames) + "|" + u[i].text);
      Sfree(u);
      return v;
    });
  };
  const std::string header = "id\tset\tvoice\tsentence\tframes\ttext\n";
  // Fields after the text, and names after the header's, are kept as they
  // stand and written back.
  const std::string wide =
      "id\tset\tvoice\tsentence\tframes\ttext\tspeaker\tnote\n"
      "u1\ttrain\tv\ts1\t12\tsome words\tm03\t\n"
      "u2\tvalid\tw\ts2\t1\t\tf01\tquiet room\n"
      "u3\ttest\tw\ts3\t2\tx\n";
  // Columns after the six named ones are returned as one tab-joined name string and, for each row,
  // as the raw remaining fields. A trailing empty field survives as "m03\t", so the table writes
  // back byte for byte.
  const std::string rewritten = fromText(wide, [](FILE* in) {
    int n = 0;
    char* names = nullptr;
    UttRecord* u = SfreadUttTable(in, "f", &n, &names);
    EXPECT_STREQ(names, "speaker\tnote");
    EXPECT_STREQ(u[0].extra, "m03\t");
    EXPECT_STREQ(u[1].extra, "f01\tquiet room");
    EXPECT_STREQ(u[2].extra, "");
    const std::string out = toText([&](FILE* f) { SfwriteUttTable(f, u, n, names); });
    Sfree(names);
    Sfree(u);
    return out;
  });
  EXPECT_EQ(rewritten, wide);
  // Comments and blank lines are skipped, '\r' is stripped, and a row without its text field gets
  // empty text.
  EXPECT_EQ(read(header + "# note\nu1\ttrain\tv\ts1\t12\tsome words\r\n\nu2\tvalid\tw\ts2\t1\n"),
            (std::vector<std::string>{"u1|train|v|s1|12|some words", "u2|valid|w|s2|1|"}));
  // A comment may come before the header. A header with an extra column and no rows gives an empty
  // list.
  EXPECT_EQ(read("# made by hand\nid\tset\tvoice\tsentence\tframes\ttext\tmore\n"),
            std::vector<std::string>{});

  UttRecord utts[2] = {
      {(char*)"a", (char*)"train", (char*)"v", (char*)"s", 3, (char*)"x y", nullptr},
      {(char*)"b", (char*)"valid", (char*)"w", (char*)"t", 9, (char*)"", nullptr}};
  const std::string text = toText([&](FILE* f) { SfwriteUtts(f, utts, 2); });
  // The writer puts the header first and writes empty text as an empty final field.
  EXPECT_EQ(text, header + "a\ttrain\tv\ts\t3\tx y\nb\tvalid\tw\tt\t9\t\n");
  EXPECT_EQ(read(text), (std::vector<std::string>{"a|train|v|s|3|x y", "b|valid|w|t|9|"}));

  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "^f: no header line"},
      {"id set voice sentence frames\n", "^f: no header line"},
      {header + "u1\ttrain\tv\ts1\n", "^f:2: expected"},
      {header + "u1\ttrain\tv\ts1\t0\tx\n", "^f:2: expected"},
      {header + "u1\ttrain\tv\ts1\t16777217\tx\n", "^f:2: expected"},
      {header + "u1\ttrain\tv\ts1\t 5\tx\n", "^f:2: expected"},
      {header + "\ttrain\tv\ts1\t5\tx\n", "^f:2: expected"},
      {header + "../u1\ttrain\tv\ts1\t5\tx\n", "^f:2: expected"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(read(c.text), testing::ExitedWithCode(1), c.message) << c.text;
  // A tab inside a field would shift the columns, so the writer exits.
  UttRecord tab = {(char*)"a", (char*)"train", (char*)"v", (char*)"s", 3, (char*)"x\ty", nullptr};
  EXPECT_EXIT(toText([&](FILE* f) { SfwriteUtts(f, &tab, 1); }), testing::ExitedWithCode(1),
              "utterance a: a field holds a tab");
}
