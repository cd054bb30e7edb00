// lnawords as a program: a model folder of four phones (a, b, c, sil) made
// here, hand-made LNA streams, one line of words per utterance, -ctm lines,
// a grammar and key phrases, words written while the stream still runs,
// and bad input refused with a message naming the file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testsupport.h"

namespace {

using tarno::run;

// One frame per letter as lnadecode's streams hold them: 'a', 'b', 'c' that
// phone at 0.97, 's' a pause, 'x' b and c at 0.49 each; the last frame of
// the string ends the utterance when `end`.
std::string lna(const std::string& letters, bool end = true) {
  std::string out;
  for (size_t i = 0; i < letters.size(); i++) {
    const char ch = letters[i];
    out += static_cast<char>(end && i + 1 == letters.size() ? 0x80 : 0);
    for (int p = 0; p < 4; p++) {
      double prob = 0.01;
      if (ch == 'x') prob = p == 1 || p == 2 ? 0.49 : 0.01;
      if (ch == 's') prob = p == 3 ? 0.97 : 0.01;
      if (ch >= 'a' && ch <= 'c') prob = p == ch - 'a' ? 0.97 : 0.01;
      out += static_cast<char>(std::min(255L, std::lround(-24.0 * std::log(prob))));
    }
  }
  return out;
}

class LnawordsCli : public testing::Test {
 protected:
  void SetUp() override {
    tarno::writeFile(
        dir.file("phones.phi"),
        "PHI\n4\na 0.0 0 0.0 0.0\nb 0.0 0 0.0 0.0\nc 0.0 0 0.0 0.0\nsil 0.0 0 0.0 0.0\n");
    tarno::writeFile(dir.file("priors.txt"), "a 0.25\nb 0.25\nc 0.25\nsil 0.25\n");
    tarno::writeFile(dir.file("decode.txt"), "mindur 2\npriorscale 0\n");
    tarno::writeFile(dir.file("words.dict"), "ab a b\nac a c\nc c\nca c a\n");
    tarno::writeFile(dir.file("words.arpa"),
                     "\\data\\\nngram 1=6\nngram 2=2\n\n\\1-grams:\n-1 </s>\n-99 <s> 0\n-1 ab 0\n"
                     "-1 ac 0\n-1 c 0\n-1 ca 0\n\n\\2-grams:\n-0.05 c ab\n-3 c ac\n\n\\end\\\n");
    tarno::writeFile(dir.file("words.txt"), "wlmweight 1\nwip -1\nsilpenalty -1\n");
  }
  std::string lnawords(const std::string& options) {
    return tarno::bin("lnawords") + " -model " + dir.path() + " " + options;
  }
  tarno::TempDir dir;
};

TEST_F(LnawordsCli, OneLineOfWordsPerUtteranceAndCtmLines) {
  const std::string stream = lna("sssaaabbbsssccc") + lna("ccsssaaaxxxsss") + lna("ss");
  tarno::RunResult r = run(lnawords(""), stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ab c\nc ab\n\n");  // "ab" after "c": the language model's choice
  r = run(lnawords("-lm none -ctm -frameshift 0.01"), stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")), "0.030 0.060 ab 1.000\n0.120 0.030 c 1.000");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 1 + 3 + 1);
}

TEST_F(LnawordsCli, GrammarsAndKeyPhrases) {
  tarno::writeFile(dir.file("g.gram"), "#JSGF V1.0;\ngrammar g;\npublic <s> = c [ac | ca];\n");
  tarno::RunResult r = run(lnawords("-jsgf " + dir.file("g.gram")), lna("cccsssaaabbb"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "c ac\n");
  tarno::writeFile(dir.file("k.txt"), "ab c /1e-2/\n");
  r = run(lnawords("-kws " + dir.file("k.txt") + " -frameshift 0.01"),
          lna("bbbsssaaabbbcccsssbbb"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 15), "0.060 0.090 ab ");
}

// Words come out while the utterance still runs: the first word is on the
// output before the rest of the stream is written.
TEST_F(LnawordsCli, WordsAreWrittenWhileTheStreamRuns) {
  tarno::Process p(lnawords("-lm none"));
  p.write(lna("sssaaabbbsssccc", false));
  p.write(lna("sssssssssssssssssssssssss", false));
  EXPECT_EQ(p.read(2, 5000), "ab");
  p.write(lna("s"));
  std::string rest;
  EXPECT_EQ(p.finish(&rest), 0);
  EXPECT_EQ(rest, " c\n");
}

TEST_F(LnawordsCli, BadInputIsRefusedNamingTheFile) {
  tarno::writeFile(dir.file("bad.gram"), "public <s> = ab |\n  zz;\n");
  tarno::writeFile(dir.file("bad.dict"), "ab a b\nac a q\n");
  struct Case {
    std::string options, input, message;
    int status = 1;  // 2: a system error (a file that cannot be read)
  } cases[] = {
      {"-jsgf " + dir.file("bad.gram"), "", "bad.gram:2: the word \"zz\" is not in the dictionary"},
      {"-dict " + dir.file("bad.dict"), "", "bad.dict:2: \"q\" is not a phone of the phone set"},
      {"-dict " + dir.file("none.dict"), "", "cannot read the dictionary " + dir.file("none.dict"),
       2},
      {"-lm " + dir.file("phones.phi"), "", "phones.phi: not an ARPA language model"},
      {"-jsgf " + dir.file("bad.gram") + " -kws " + dir.file("bad.gram"), "", "-jsgf and -kws"},
      {"-beam 0", "", "-beam 0: expected more than 0"},
      {"-maxdelay -1", "", "-maxdelay -1: expected 0 to 3600 seconds"},
      {"", lna("aaa").substr(0, 7), "lnawords"},
  };
  for (const Case& c : cases) {
    const tarno::RunResult r = run(lnawords(c.options), c.input);
    EXPECT_EQ(r.status, c.status) << c.options;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
  }
}

}  // namespace
