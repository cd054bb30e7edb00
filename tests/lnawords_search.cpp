// The word search on hand-made frames of a four-phone set (a, b, c, sil):
// words sharing a prefix, a word that only the language model makes win, a
// grammar that forbids the acoustically best word, key phrases, pauses; an
// endless stream hands words out early and keeps its memory bounded, and a
// bound on the delay hands a word out before later frames decide; the
// dictionary, grammar and key-phrase readers on small tables and on
// malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "lnadecode/wordnet.h"
#include "lnadecode/wordsearch.h"
#include "slib/lna/arpa.h"
#include "testsupport.h"

namespace {

const std::vector<std::string> kPhones = {"a", "b", "c", "sil"};
const int kSil = 3;

// One letter per frame: 'a', 'b', 'c' that phone at about 0.97, 's' a pause,
// 'x' b and c equally likely.
std::vector<float> frames(const std::string& letters) {
  std::vector<float> out;
  for (char ch : letters)
    for (int p = 0; p < 4; p++) {
      float v = -6.0f;
      if (ch == 'x' && (p == 1 || p == 2)) v = std::log(0.49f);
      if (ch == 's' && p == kSil) v = -0.03f;
      if (ch >= 'a' && ch <= 'c' && p == ch - 'a') v = -0.03f;
      out.push_back(v);
    }
  return out;
}

Lexicon lexicon(const std::string& text) {
  FILE* f = tarno::streamOf(text);
  Lexicon lex = readLexicon(f, "test.dict", kPhones);
  fclose(f);
  return lex;
}

const char* kDict =
    "# two words sharing the prefix a, one word on its own\n"
    "ab a b\n"
    "ac a c\n"
    "c c\n"
    "ca c a\n"
    "ca(2) c a a\n";

WordLoop loopOf(const PhoneNet& net, const SarpaModel* lm = nullptr) {
  WordLoop loop;
  loop.nPhones = 4;
  loop.settings.minFrames = 2;
  loop.settings.priorScale = 0.0f;
  loop.logPrior.assign(4, std::log(0.25f));
  loop.net = &net;
  loop.lm = lm;
  loop.words.lmWeight = 1.0f;
  loop.words.wordPenalty = -1.0f;
  loop.words.silPenalty = -1.0f;
  return loop;
}

std::string wordsOf(const PhoneNet& net, const std::vector<WordSegment>& words) {
  std::string s;
  for (const WordSegment& w : words) s += (s.empty() ? "" : " ") + net.labels[w.label];
  return s;
}

std::string decode(const PhoneNet& net, const std::string& letters,
                   const SarpaModel* lm = nullptr) {
  const std::vector<float> f = frames(letters);
  return wordsOf(net, decodeWords(loopOf(net, lm), f.data(), static_cast<int>(letters.size())));
}

SarpaModel* arpa(const std::string& text) {
  FILE* f = tarno::streamOf(text);
  SarpaModel* m = SfreadArpa(f, "test.arpa");
  fclose(f);
  return m;
}

WordGraph grammar(const std::string& text, const char* rule = nullptr) {
  FILE* f = tarno::streamOf(text);
  WordGraph g = readJsgf(f, "test.gram", rule);
  fclose(f);
  return g;
}

// Every sentence of at most `most` words the graph accepts.
std::set<std::string> sentences(const WordGraph& g, int most) {
  std::set<std::string> out;
  std::vector<std::pair<int, std::string>> now{{g.start, ""}};
  for (int len = 0; len <= most && !now.empty(); len++) {
    std::vector<std::pair<int, std::string>> next;
    for (auto& [state, text] : now) {
      if (g.final[state]) out.insert(text);
      for (const WordGraph::Arc& a : g.arcs)
        if (a.from == state) next.push_back({a.to, text.empty() ? a.word : text + " " + a.word});
    }
    now.swap(next);
  }
  return out;
}

TEST(LnawordsSearch, WordsSharingAPrefixPausesAndAlternatives) {
  const Lexicon lex = lexicon(kDict);
  const PhoneNet net = phoneNetOfLexicon(lex, kSil, -1.0f, -1.0f);
  struct Case {
    const char* frames;
    const char* words;
  } cases[] = {
      {"aaabbb", "ab"},
      {"aaaccc", "ac"},
      {"sssaabbssscccsss", "ab c"},
      {"ssaaaccccaaasss", "ac ca"},  // c a a: the second pronunciation of ca
      {"cc", "c"},
      {"ssssss", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(net, c.frames), c.words) << c.frames;
}

TEST(LnawordsSearch, TheLanguageModelDecidesWhatTheFramesLeaveOpen) {
  const Lexicon lex = lexicon(kDict);
  // After "c", "ab" is likely and "ac" is not; a trigram reverses it after
  // "ca c".
  SarpaModel* lm = arpa(
      "\\data\\\nngram 1=6\nngram 2=5\nngram 3=1\n\n\\1-grams:\n"
      "-1 </s>\n-99 <s> 0\n-1 ab 0\n-1 ac 0\n-1 c 0\n-1 ca 0\n\n"
      "\\2-grams:\n-0.1 c ab 0\n-3 c ac 0\n-0.5 <s> c 0\n-0.5 <s> ca 0\n-0.5 ca c 0\n\n"
      "\\3-grams:\n-0.01 ca c ac\n\n\\end\\\n");
  int leftOut = -1;
  const PhoneNet net = phoneNetOfLanguageModel(lex, lm, 1.0f, kSil, -1.0f, -1.0f, &leftOut);
  EXPECT_EQ(leftOut, 0);
  EXPECT_EQ(decode(net, "ccsssaaaxxx", lm), "c ab");
  EXPECT_EQ(decode(net, "ccaaasssccsssaaaxxx", lm), "ca c ac");
  // Without the model the frames alone decide where they can.
  const PhoneNet plain = phoneNetOfLexicon(lex, kSil, -1.0f, -1.0f);
  EXPECT_EQ(decode(plain, "ccsssaaaccc"), "c ac");
  SfreeArpa(lm);
}

TEST(LnawordsSearch, AGrammarForbidsTheAcousticallyBestWord) {
  const Lexicon lex = lexicon(kDict);
  const WordGraph g = grammar("#JSGF V1.0;\ngrammar t;\npublic <s> = c (ac | ca);\n");
  const PhoneNet net = phoneNetOfGraph(g, lex, kSil, -1.0f, -1.0f, "test.gram");
  EXPECT_EQ(decode(net, "cccsssaaabbb"), "c ac");  // "ab" fits better but is not allowed
  EXPECT_EQ(decode(net, "cccssscccaaa"), "c ca");
}

TEST(LnawordsSearch, KeyPhrasesAreFoundWithTheirTimes) {
  const Lexicon lex = lexicon(kDict);
  FILE* f = tarno::streamOf("ab c /1e-2/\n\nca\n");
  const std::vector<KeyPhrase> phrases = readKeyPhrases(f, "test.kws", 1.0f);
  fclose(f);
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_FLOAT_EQ(phrases[0].threshold, 1e-2f);
  EXPECT_FLOAT_EQ(phrases[1].threshold, 1.0f);
  const PhoneNet net = phoneNetOfKeyPhrases(phrases, lex, 4, kSil, -3.0f, -1.0f, "test.kws");
  const std::vector<float> fr = frames("bbbsssaaabbbcccsssbbb");
  const std::vector<WordSegment> found = decodeWords(loopOf(net), fr.data(), 21);
  ASSERT_EQ(wordsOf(net, found), "ab c");
  EXPECT_EQ(found[0].start, 6);
  EXPECT_EQ(found[0].frames, 9);
}

// A stream that never ends: the same sentence over and over with pauses.
// Words come out while it runs, soon after they are said, and the search's
// memory does not grow with the stream.
TEST(LnawordsSearch, AnEndlessStreamHandsWordsOutEarlyInBoundedMemory) {
  const Lexicon lex = lexicon(kDict);
  const PhoneNet net = phoneNetOfLexicon(lex, kSil, -1.0f, -1.0f);
  const WordLoop loop = loopOf(net);
  WordSearch search(loop);
  const std::string period = "aaabbbsssccsss";  // "ab c", 14 frames
  const std::vector<float> f = frames(period);
  std::vector<WordSegment> out;
  size_t mostEnds = 0;
  int mostStates = 0;
  long worstDelay = 0;
  const long total = 200000;
  for (long t = 0; t < total; t++) {
    const size_t before = out.size();
    ASSERT_TRUE(search.step(&f[(t % period.size()) * 4], out));
    for (size_t k = before; k < out.size(); k++)
      worstDelay = std::max(worstDelay, t + 1 - (out[k].start + out[k].frames));
    mostEnds = std::max(mostEnds, search.wordEnds());
    mostStates = std::max(mostStates, search.activeStates());
  }
  EXPECT_GE(out.size(), static_cast<size_t>(total / period.size() * 2 - 4));
  for (size_t k = 0; k + 1 < out.size() && k < 1000; k++)
    ASSERT_EQ(net.labels[out[k].label], k % 2 ? "c" : "ab") << k;
  EXPECT_EQ(out[1000].start, 500 * 14);
  EXPECT_EQ(out[1001].start, 500 * 14 + 9);
  EXPECT_LE(worstDelay, 40);
  EXPECT_LE(mostEnds, 2048u);
  EXPECT_LE(mostStates, 100);
}

// After "cc" a long run of "a" is both the middle of "cab" and, after the
// word "c", the start of "ac": the paths do not agree on "c" until the
// frames after the run decide. A bound on the delay hands out the best
// path's word "c" within the bound (10 frames of 16 ms) and drops the paths
// that do not pass its end, even where the last frames would have chosen
// one of them; without the bound "c" waits for the deciding frames.
TEST(LnawordsSearch, ABoundOnTheDelayHandsTheBestPathsWordOutInTime) {
  const Lexicon lex = lexicon("c c\ncab c a b\nac a c\n");
  // A word bonus keeps the path through "c" ahead while "cab" is unfinished.
  const PhoneNet net = phoneNetOfLexicon(lex, kSil, 1.0f, -1.0f);
  const std::string run = "cc" + std::string(30, 'a');  // "c" ends at frame 2
  struct Case {
    float maxDelay;
    const char* last;      // the frames that decide, after the run
    const char* words;     // the utterance's words
    long soonest, latest;  // "c" came out after this frame (finish(): the last)
  } cases[] = {
      {0.16f, "cc", "c ac", 12, 12},
      {0.16f, "bb", "c ac", 12, 12},  // "cab" was dropped for the bound
      {0.0f, "cc", "c ac", 33, 34},   // here with the utterance's end
      {0.0f, "bb", "cab", -1, -1},
  };
  for (const Case& c : cases) {
    WordLoop loop = loopOf(net);
    loop.settings.frameShift = 0.016f;
    loop.words.maxDelay = c.maxDelay;
    const std::string letters = run + c.last;
    const std::vector<float> f = frames(letters);
    WordSearch search(loop);
    std::vector<WordSegment> out;
    long firstOut = -1;
    for (size_t t = 0; t < letters.size(); t++) {
      ASSERT_TRUE(search.step(&f[t * 4], out));
      if (firstOut < 0 && !out.empty()) firstOut = static_cast<long>(t) + 1;
    }
    search.finish(out);
    if (firstOut < 0 && !out.empty()) firstOut = static_cast<long>(letters.size());
    const std::string what = std::to_string(c.maxDelay) + " " + c.last;
    EXPECT_EQ(wordsOf(net, out), c.words) << what;
    if (c.soonest < 0) continue;
    EXPECT_GE(firstOut, c.soonest) << what;
    EXPECT_LE(firstOut, c.latest) << what;
    EXPECT_EQ(out[0].start + out[0].frames, 2) << what;
  }
}

TEST(LnawordsSearch, TheDictionaryReaderKeepsAlternativesAndNamesFaults) {
  const Lexicon lex = lexicon(kDict + std::string(";;; a comment\n\nca(3) c a\n"));
  ASSERT_EQ(lex.words.size(), 4u);
  EXPECT_EQ(lex.prons[lex.find("ca")].size(), 2u);  // the repeated pronunciation kept once
  EXPECT_EQ(lex.prons[lex.find("ab")][0], (std::vector<int>{0, 1}));
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"ab a b\nac a q\n", "test.dict:2: \"q\" is not a phone of the phone set \\(word \"ac\"\\)"},
      {"ab\n", "test.dict:1: expected \"word phone phone ...\", got \"ab\""},
      {"ab(x) a b\n", "test.dict:1: \"ab\\(x\\)\": expected a word"},
      {"(2) a\n", "test.dict:1: \"\\(2\\)\": expected a word"},
      {"# nothing\n", "test.dict: the dictionary has no words"},
  };
  for (const Bad& b : bad)
    EXPECT_EXIT(lexicon(b.text), testing::ExitedWithCode(1), b.message) << b.text;
}

TEST(LnawordsSearch, GrammarsCompileToTheSentencesTheySay) {
  struct Case {
    const char* grammar;
    std::set<std::string> sentences;  // all of at most four words
  } cases[] = {
      {"public <s> = go (left | right);", {"go left", "go right"}},
      {"#JSGF V1.0 UTF-8;\ngrammar g;\npublic <s> = [please] stop;", {"stop", "please stop"}},
      {"<n> = one | two;\npublic <s> = <n> <n>;", {"one one", "one two", "two one", "two two"}},
      {"public <s> = a+ b;", {"a b", "a a b", "a a a b"}},
      {"public <s> = a* b;", {"b", "a b", "a a b", "a a a b"}},
      {"// comment\npublic <s> = /2/ Up {tag} | /* x */ \"down\";", {"up", "down"}},
      {"public <s> = a <NULL> b | <VOID> c;", {"a b"}},
      {"public <a> = x; public <b> = y z;", {"x", "y z"}},
      {"public <s> = ([a] [b])+;",
       {"",        "a",       "b",       "a a",     "a b",     "b a",     "b b",     "a a a",
        "a a b",   "a b a",   "a b b",   "b a a",   "b a b",   "b b a",   "b b b",   "a a a a",
        "a a a b", "a a b a", "a a b b", "a b a a", "a b a b", "a b b a", "a b b b", "b a a a",
        "b a a b", "b a b a", "b a b b", "b b a a", "b b a b", "b b b a", "b b b b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sentences(grammar(c.grammar), 4), c.sentences) << c.grammar;
  EXPECT_EQ(sentences(grammar("public <a> = x; public <b> = y;", "b"), 4),
            (std::set<std::string>{"y"}));
  EXPECT_EQ(sentences(grammar("public <a> = x; <b> = y z;", "<b>"), 4),
            (std::set<std::string>{"y z"}));
}

TEST(LnawordsSearch, MalformedGrammarsNameFileAndLine) {
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"public <s> = a\n| b",
       "test.gram:2: expected ';' at the end of the rule, got the end of the file"},
      {"public <s> = a;\n<t> = (b;", "test.gram:2: expected '\\)' to close the group"},
      {"public <s> = <t>;", "test.gram:1: the rule <t> is not defined"},
      {"\n\npublic <s> = a <s>;", "test.gram:3: the rule <s> refers to itself"},
      {"<s> = a;", "test.gram: the grammar has no public rule"},
      {"public <s> = a;\npublic <s> = b;", "test.gram:2: the rule <s> is defined twice"},
      {"public <s> = ;", "test.gram:1: expected a word, a rule"},
      {"public <s> = a | ;", "test.gram:1: expected a word, a rule"},
      {"public <s = a;", "test.gram:1: a rule name without its '>'"},
      {"import <x.y>;", "test.gram:1: imports are not supported"},
      {"public <s> = <VOID>;", "test.gram: the grammar matches no sentence"},
      {"#JSGF V1.0\npublic <s> = a;", "test.gram:1: expected \"#JSGF V1.0;\""},
      {"public <s> = a /* b", "test.gram:1: a comment without its closing"},
  };
  for (const Bad& b : bad)
    EXPECT_EXIT(grammar(b.text), testing::ExitedWithCode(1), b.message) << b.text;
  // A word the dictionary lacks is named with the grammar's line.
  const Lexicon lex = lexicon(kDict);
  const WordGraph g = grammar("public <s> = ab\n  | zz;");
  EXPECT_EXIT(phoneNetOfGraph(g, lex, kSil, 0, 0, "test.gram"), testing::ExitedWithCode(1),
              "test.gram:2: the word \"zz\" is not in the dictionary");
}

TEST(LnawordsSearch, MalformedKeyPhrasesNameFileAndLine) {
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"ab\nab c /0/\n", "test.kws:2: expected \"phrase /threshold/\""},
      {"ab /1e-3\n", "test.kws:1: expected \"phrase /threshold/\""},
      {"ab /1e-3/ c\n", "test.kws:1: expected \"phrase /threshold/\""},
      {"/1e-3/\n", "test.kws:1: a threshold without a phrase"},
      {"\n# none\n", "test.kws: no key phrases"},
  };
  for (const Bad& b : bad)
    EXPECT_EXIT(
        {
          FILE* f = tarno::streamOf(b.text);
          readKeyPhrases(f, "test.kws", 1.0f);
        },
        testing::ExitedWithCode(1), b.message)
        << b.text;
}

}  // namespace
