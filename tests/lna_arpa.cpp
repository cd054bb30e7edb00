// ARPA back-off language models: look-ups through one, two and three levels
// of back-off on a small hand-made trigram model, unknown words, the writer
// read back, and malformed files refused naming the file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "slib/lna/arpa.h"
#include "testsupport.h"

using namespace tarno;

namespace {

const char* kModel =
    "made by hand\n"
    "\\data\\\n"
    "ngram 1=4\n"
    "ngram 2=3\n"
    "ngram 3=1\n"
    "\n"
    "\\1-grams:\n"
    "-99 <s> -0.5\n"
    "-0.5 a -0.25\n"
    "-0.7 b\n"
    "-0.6 </s>\n"
    "\n"
    "\\2-grams:\n"
    "-0.2 <s> a -0.15\n"
    "-0.3 a b -0.05\n"
    "-0.4 b </s>\n"
    "\n"
    "\\3-grams:\n"
    "-0.1 <s> a b\n"
    "\n"
    "\\end\\\n";

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

SarpaModel* readText(const TempDir& dir, const std::string& text, const char* name = "m.arpa") {
  writeFile(dir.file(name), text);
  return SreadArpa(dir.file(name).c_str());
}

}  // namespace

TEST(LnaArpa, LookUpBacksOffThroughTheListedHistories) {
  TempDir dir;
  SarpaModel* m = readText(dir, kModel);
  ASSERT_EQ(m->order, 3);
  EXPECT_EQ(m->count[0], 4);
  EXPECT_EQ(m->count[1], 3);
  EXPECT_EQ(m->count[2], 1);
  const int s = SarpaWord(m, "<s>"), a = SarpaWord(m, "a"), b = SarpaWord(m, "b"),
            e = SarpaWord(m, "</s>");
  EXPECT_EQ(SarpaWord(m, "c"), -1);
  struct Case {
    std::vector<int> words;
    double log10Prob;
  } cases[] = {
      {{b}, -0.7},                // unigram
      {{s, a}, -0.2},             // listed bigram
      {{a, a}, -0.25 - 0.5},      // bo(a) + P(a)
      {{b, a}, -0.5},             // history without a back-off weight: 0
      {{s, b}, -0.5 - 0.7},       // bo(<s>) + P(b)
      {{s, a, b}, -0.1},          // listed trigram
      {{a, b, e}, -0.05 - 0.4},   // bo(a b) + P(</s> | b)
      {{s, a, a}, -0.15 - 0.75},  // bo(<s> a) + bo(a) + P(a)
      {{b, b, b}, -0.7},          // no history listed
      {{a, a, a, b}, -0.3},       // only the last two words count: back off to "a b"
      {{-1, b}, -0.7},            // unknown history word: backs off to the unigram
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_NEAR(SarpaLogProb(m, c.words.data(), static_cast<int>(c.words.size())), c.log10Prob,
                1e-6);
  }
  const int unknown[2] = {a, -1};
  EXPECT_TRUE(std::isinf(SarpaLogProb(m, unknown, 2)));  // no <unk>: probability 0
  SfreeArpa(m);

  // With <unk>, a word not in the model is read as <unk>.
  std::string withUnk = kModel;
  withUnk.replace(withUnk.find("ngram 1=4"), 9, "ngram 1=5");
  withUnk.replace(withUnk.find("-0.6 </s>\n"), 10, "-0.6 </s>\n-2 <unk>\n");
  m = readText(dir, withUnk);
  EXPECT_NEAR(SarpaLogProb(m, unknown, 2), -0.25 - 2, 1e-6);
  SfreeArpa(m);
}

// Written and read back, the model gives the same text again; a ".gz" file
// is read through gzip.
TEST(LnaArpa, WriterOutputReadsBackUnchanged) {
  TempDir dir;
  SarpaModel* m = readText(dir, kModel);
  FILE* out = fopen(dir.file("w.arpa").c_str(), "w");
  SfwriteArpa(out, m);
  fclose(out);
  const std::string written = readFile(dir.file("w.arpa"));
  EXPECT_NE(written.find("\\2-grams:\n-0.200000 <s> a -0.150000\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\\3-grams:\n-0.100000 <s> a b\n\n\\end\\\n"), std::string::npos)
      << written;
  ASSERT_EQ(
      run("gzip -c " + quote(dir.file("w.arpa")) + " > " + quote(dir.file("w.arpa.gz"))).status, 0);
  SarpaModel* back = SreadArpa(dir.file("w.arpa.gz").c_str());
  out = fopen(dir.file("again.arpa").c_str(), "w");
  SfwriteArpa(out, back);
  fclose(out);
  EXPECT_EQ(readFile(dir.file("again.arpa")), written);
  SfreeArpa(m);
  SfreeArpa(back);
}

TEST(LnaArpa, MalformedFilesNameFileAndLine) {
  TempDir dir;
  const std::string name = dir.file("bad.arpa");
  auto edit = [](const std::string& from, const std::string& to) {
    std::string text = kModel;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string what, text, message;
  } cases[] = {
      {"no data line", "ngram 1=2\n", ": not an ARPA language model: no \"\\data\\\" line"},
      {"order skipped", edit("ngram 2=3", "ngram 3=3"), ":4: not an ARPA language model: expected"},
      {"too few n-grams", edit("ngram 2=3", "ngram 2=4"),
       ":18: not an ARPA language model: expected \"logprob 2 words [backoff]\""},
      {"unknown word", edit("-0.3 a b", "-0.3 a c"), ":15: the word \"c\" is not a unigram"},
      {"not a number", edit("-0.7 b", "x b"), ":10: not an ARPA language model"},
      {"probability above 1", edit("-0.7 b", "0.5 b"), ":10: not an ARPA language model"},
      {"back-off at the top order", edit("-0.1 <s> a b", "-0.1 <s> a b -1"), ":19: "},
      {"no end", edit("\\end\\", "\\2-grams:"), ":21: not an ARPA language model: expected"},
      {"file ends", edit("\\end\\\n", ""), ":20: not an ARPA language model: expected \"\\end\\\""},
      {"unigram twice", edit("-0.7 b", "-0.7 a"), ": the unigram \"a\" is listed twice"},
      {"bigram twice", edit("-0.4 b </s>", "-0.4 a b"), ": the 2-gram \"a ...\" is listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(name, c.text);
    EXPECT_EXIT(SreadArpa(name.c_str()), testing::ExitedWithCode(1),
                escaped(name.substr(name.rfind('/') + 1)) + escaped(c.message));
  }
}
