// The forced aligner on hand-made posteriors whose best path is known: the
// optional pauses, alternative pronunciations, the minimum duration, phones
// that cannot fit, and the pieces around it (pronunciation files, the outlier
// test).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "align.h"
#include "alignrun.h"
#include "slib/lna/lna.h"
#include "testsupport.h"

using namespace align;

namespace {

const std::vector<std::string> kPhones = {"a", "b", "c", "sil"};
enum { A, B, C, SIL };

// Log posteriors of frames that each favour one phone (0.85 against 0.05).
std::vector<float> favouring(const std::vector<int>& best) {
  std::vector<float> lp;
  for (int p : best)
    for (int q = 0; q < 4; q++) lp.push_back(std::log(q == p ? 0.85f : 0.05f));
  return lp;
}

Result alignTo(const std::vector<Word>& words, const std::vector<int>& best, int minFrames = 1) {
  Settings st;
  st.minFrames = minFrames;
  st.silence = SIL;
  std::vector<float> lp = favouring(best);
  return alignWords(st, words, lp.data(), static_cast<int>(best.size()), 4,
                    std::vector<float>(4, std::log(0.25f)));
}

Word word(std::vector<Pron> prons) { return {"w", std::move(prons)}; }

TEST(CorpusAlign, FollowsTheFramesWhereThePhoneStringAllows) {
  struct Case {
    const char* what;
    std::vector<Word> words;
    std::vector<int> frames;  // the phone each frame favours
    std::vector<int> want;    // the aligned phones
  } cases[] = {
      {"pauses at both ends",
       {word({{A, B}})},
       {SIL, SIL, A, A, A, B, B, SIL},
       {SIL, SIL, A, A, A, B, B, SIL}},
      {"no pauses", {word({{A, B}})}, {A, B, B}, {A, B, B}},
      {"a pause between words",
       {word({{A}}), word({{B}})},
       {A, A, SIL, SIL, B},
       {A, A, SIL, SIL, B}},
      // A pause inside a word is not allowed: the frames go to the word's phones.
      {"no pause inside a word",
       {word({{A, B}})},
       {A, A, A, SIL, SIL, A, B},
       {A, A, A, A, A, A, B}},
      {"the second pronunciation", {word({{A, B}, {A, C}})}, {A, A, C, C}, {A, A, C, C}},
      {"no words", {}, {A, B}, {SIL, SIL}},
  };
  for (const Case& c : cases) {
    Result r = alignTo(c.words, c.frames);
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.framePhone, c.want) << c.what;
  }
}

TEST(CorpusAlign, ReportsTheChosenPronunciationAndSegments) {
  Result r = alignTo({word({{A, B}, {A, C}}), word({{B}, {C}})}, {A, C, C, SIL, B, B});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.chosen, (std::vector<int>{1, 0}));
  ASSERT_EQ(r.segments.size(), 4u);
  const int want[][4] = {{A, 0, 1, 0}, {C, 1, 2, 0}, {SIL, 3, 1, -1}, {B, 4, 2, 1}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(r.segments[i].phone, want[i][0]) << i;
    EXPECT_EQ(r.segments[i].start, want[i][1]) << i;
    EXPECT_EQ(r.segments[i].frames, want[i][2]) << i;
    EXPECT_EQ(r.segments[i].word, want[i][3]) << i;
  }
  EXPECT_NEAR(r.meanLogPost, std::log(0.85), 1e-5);
}

TEST(CorpusAlign, EqualPhonesOfTwoWordsStayTwoSegments) {
  Result r = alignTo({word({{A}}), word({{A}})}, {A, A, A, A}, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.framePhone, (std::vector<int>(4, A)));
  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_EQ(r.segments[0].frames + r.segments[1].frames, 4);
}

TEST(CorpusAlign, KeepsTheMinimumDurationAndCountsSqueezedPhones) {
  // The frames want one frame of b; two frames is the least it may have.
  Result r = alignTo({word({{A, B}})}, {A, A, A, A, A, B}, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.framePhone, (std::vector<int>{A, A, A, A, B, B}));
  EXPECT_DOUBLE_EQ(r.squeezed, 0.5);
  r = alignTo({word({{A, B}})}, {A, A, A, B, B, B}, 2);
  EXPECT_DOUBLE_EQ(r.squeezed, 0.0);
}

TEST(CorpusAlign, FailsWhenTheFramesCannotHoldThePhones) {
  EXPECT_FALSE(alignTo({word({{A, B, C}})}, {A, B, C, C, C}, 2).ok);
  EXPECT_TRUE(alignTo({word({{A, B, C}})}, {A, A, B, B, C, C}, 2).ok);
}

TEST(CorpusAlign, DividesByThePriors) {
  // Frames at 0.5/0.4 for a/b: a wins on posteriors; priors of 0.8 for a and
  // 0.1 for b turn it to b.
  Settings st;
  st.silence = SIL;
  std::vector<float> lp;
  for (int t = 0; t < 3; t++)
    for (float p : {0.5f, 0.4f, 0.05f, 0.05f}) lp.push_back(std::log(p));
  std::vector<Word> words = {word({{A}, {B}})};
  std::vector<float> flat(4, std::log(0.25f)),
      skewed = {std::log(0.8f), std::log(0.1f), std::log(0.05f), std::log(0.05f)};
  EXPECT_EQ(alignWords(st, words, lp.data(), 3, 4, flat).framePhone, (std::vector<int>(3, A)));
  EXPECT_EQ(alignWords(st, words, lp.data(), 3, 4, skewed).framePhone, (std::vector<int>(3, B)));
  st.priorScale = 0;
  EXPECT_EQ(alignWords(st, words, lp.data(), 3, 4, skewed).framePhone, (std::vector<int>(3, A)));
}

TEST(CorpusAlign, ReadsPronunciationsAndPhoneStrings) {
  tarno::TempDir dir;
  tarno::writeFile(dir.file("ok.pron"), "# comment\nthe\tb a | b c\n\nab\ta b\n");
  std::vector<Word> w = readPronFile(dir.file("ok.pron"), kPhones);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].text, "the");
  EXPECT_EQ(w[0].prons, (std::vector<Pron>{{B, A}, {B, C}}));
  EXPECT_EQ(w[1].prons, (std::vector<Pron>{{A, B}}));

  w = wordsOfPhoneString("sil a b sil sil c sil", kPhones, "x.phn");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].prons, (std::vector<Pron>{{A, B}}));
  EXPECT_EQ(w[1].prons, (std::vector<Pron>{{C}}));

  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"ab\ta x\n", "bad.pron:1: unknown phone x"},
      {"ab a b\n", "bad.pron:1: expected \"word<TAB>pronunciations\""},
      {"ab\ta | \n", "bad.pron:1: empty pronunciation"},
  };
  for (const Bad& b : bad) {
    tarno::writeFile(dir.file("bad.pron"), b.text);
    EXPECT_EXIT(readPronFile(dir.file("bad.pron"), kPhones), testing::ExitedWithCode(1), b.message)
        << b.text;
  }
}

TEST(CorpusAlign, Outliers) {
  EXPECT_EQ(farBelow({-1.0, -1.2, -0.9, -1.1, -1.05, -4.0}, 3.0),
            (std::vector<bool>{false, false, false, false, false, true}));
  EXPECT_EQ(farBelow({-1.0, -1.2, -0.9, -1.1, -1.05, -1.5}, 3.0), (std::vector<bool>(6, false)));
  EXPECT_TRUE(farBelow({}, 3.0).empty());
}

}  // namespace

// phonealign's steps on a corpus of three utterances made here: the LNA
// frames favour the phone strings, so the two selected utterances align; the
// third (a set not selected) keeps its row. The labels go to lab/, the table
// is written back with the fields it does not know, and an utterance that
// cannot fit is dropped only in a -drop set and given back by a later run.
TEST(CorpusAlign, RunsOverACorpusFolder) {
  tarno::TempDir dir;
  const std::string c = dir.path();
  for (const char* sub : {"m", "phn", "pron", "lab"})
    ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0777), 0);
  std::string phi = "PHI\n4\n";
  for (const std::string& p : kPhones) phi += p + " 0 0 0 0\n";
  tarno::writeFile(dir.file("m/phones.phi"), phi);
  tarno::writeFile(dir.file("m/priors.txt"), "a 0.25\nb 0.25\nc 0.25\nsil 0.25\n");
  const std::string table =
      "id\tset\tvoice\tsentence\tframes\ttext\tspeaker\n"
      "u1\ttrain\tv\ts1\t6\tone\tm01\n"
      "u2\tdrop-valid\tv\ts2\t4\ttwo\tf02\n"
      "u3\ttest\tv\ts3\t5\tthree\tm01\n";
  tarno::writeFile(dir.file("utts.tsv"), table);
  tarno::writeFile(dir.file("phn/u1.phn"), "a b\n");
  tarno::writeFile(dir.file("pron/u2.pron"), "w\tc | b\n");
  // Frames favouring sil a a b b sil, then c c c c.
  std::string lna;
  const std::vector<std::vector<int>> utts = {{SIL, A, A, B, B, SIL}, {C, C, C, C}};
  for (const auto& u : utts)
    for (size_t f = 0; f < u.size(); f++) {
      lna += static_cast<char>(f + 1 == u.size() ? SLNA_END_OF_UTTERANCE : 0);
      float p[4];
      for (int q = 0; q < 4; q++) p[q] = q == u[f] ? 0.85f : 0.05f;
      unsigned char codes[4];
      Slinear2lna(p, codes, 4);
      lna.append(reinterpret_cast<const char*>(codes), 4);
    }

  const Model m = readModel(dir.file("m"));
  EXPECT_EQ(m.silence, SIL);
  auto run = [&](int minFrames, std::vector<std::string> dropping, Counts* n) {
    CorpusTable t = readTable(c);
    const std::vector<size_t> selected = selectRows(t, {"train", "valid"}, "train,valid");
    EXPECT_EQ(selected, (std::vector<size_t>{0, 1}));
    Settings st;
    st.minFrames = minFrames;
    st.silence = m.silence;
    FILE* in = tarno::streamOf(lna);
    std::vector<Outcome> outcomes = alignStream(st, c, in, "x.lna", m, t, selected, "train,valid");
    fclose(in);
    const std::string report = judge(outcomes, t, selected, dropping, 3.0, 1.0, n);
    writeTable(t);
    freeTable(t);
    return report;
  };
  Counts n;
  run(1, {"train", "valid"}, &n);
  EXPECT_EQ(n.tooShort + n.farBelow + n.squeezed + n.dropped, 0);
  EXPECT_EQ(tarno::readFile(dir.file("lab/u1.lab")), "0 1 sil\n1 3 a\n3 5 b\n5 6 sil\n");
  EXPECT_EQ(tarno::readFile(dir.file("lab/u2.lab")), "0 4 c\n");
  // u2 was dropped by an earlier run: aligned now, it gets its set back.
  std::string given = table;
  given.replace(given.find("drop-valid"), 10, "valid");
  EXPECT_EQ(tarno::readFile(dir.file("utts.tsv")), given);

  // Five frames a phone: neither fits; only the train row is dropped, the
  // valid one marked.
  const std::string report = run(5, {"train"}, &n);
  EXPECT_EQ(n.tooShort, 2);
  EXPECT_EQ(n.dropped, 1);
  EXPECT_NE(report.find("u1\ttrain\t6\t"), std::string::npos) << report;
  EXPECT_NE(report.find("dropped:too-short\nu2\tvalid"), std::string::npos) << report;
  EXPECT_NE(report.find("suspect:too-short\n"), std::string::npos) << report;
  std::string dropped = given;
  dropped.replace(dropped.find("u1\ttrain"), 8, "u1\tdrop-train");
  EXPECT_EQ(tarno::readFile(dir.file("utts.tsv")), dropped);
}
