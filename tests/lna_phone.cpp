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
                             "PHI\n# a phone set\n3\n"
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

}  // namespace
