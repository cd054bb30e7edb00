// phonelm's steps: the counts of a small text, and the estimated model as a
// distribution: after every history the probabilities of the words that may
// follow (every phone and </s>) sum to 1, at every order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "phonelmcore.h"
#include "slib/slib.h"
#include "testsupport.h"

using namespace phonelm;

namespace {

PhiRecord gPhones[4] = {
    {"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}, {"c", 0, 0, 0, 0}, {"sil", 0, 0, 0, 0}};
enum { A, B, C, SIL, BOS, EOS };

Counts countText(const std::string& text, const Vocabulary& v, int order) {
  FILE* f = tarno::streamOf(text);
  Counts c = countStrings(f, "t.txt", v, order, "p.phi");
  fclose(f);
  return c;
}

TEST(PhonelmModel, CountsTheStringsBetweenSentenceEnds) {
  const Vocabulary v = vocabularyOf(gPhones, 4, "sil", "p.phi");
  EXPECT_EQ(v.sil, SIL);
  EXPECT_EQ(v.bos, BOS);
  const Counts c = countText("u1: a b\n\nb\n", v, 2);
  EXPECT_EQ(c.strings, 2);
  // <s> is no unigram; sil stands at both ends of both strings.
  EXPECT_EQ(c.count[0].count({BOS}), 0u);
  EXPECT_EQ(c.count[0].at({SIL}), 4);
  EXPECT_EQ(c.count[0].at({B}), 2);
  EXPECT_EQ(c.count[1].at({BOS, SIL}), 2);
  EXPECT_EQ(c.count[1].at({A, B}), 1);
  EXPECT_EQ(c.count[1].at({SIL, EOS}), 2);
  EXPECT_EXIT(countText("a\na x\n", v, 2), testing::ExitedWithCode(1),
              "t.txt:2: \"x\" is not a phone of p.phi");
  EXPECT_EXIT(countText("a <s>\n", v, 2), testing::ExitedWithCode(1),
              "t.txt:1: \"<s>\" is not a phone of p.phi");
  EXPECT_EXIT(countText("\n\n", v, 2), testing::ExitedWithCode(1), "t.txt: no phone strings");
  EXPECT_EXIT(vocabularyOf(gPhones, 4, "pau", "p.phi"), testing::ExitedWithCode(1),
              "-sil pau: not a phone of p.phi");
}

TEST(PhonelmModel, EveryHistoryGivesADistribution) {
  const std::string text = "a b c\nb b a\nc a\na b\nc c c b a\nb\na c b\n";
  for (const char* silence : {static_cast<const char*>(nullptr), "sil"})
    for (int order = 1; order <= 4; order++) {
      SCOPED_TRACE(std::to_string(order) + (silence ? " with sil" : ""));
      const Vocabulary v = vocabularyOf(gPhones, 4, silence, "p.phi");
      SarpaModel* m = estimate(countText(text, v, order), v, order);
      ASSERT_EQ(m->count[0], 6);
      // Histories: every listed n-gram below the highest order, and one
      // that is not listed at all.
      std::vector<std::vector<int>> histories = {{}, {C, C, C}};
      for (int n = 1; n < order; n++)
        for (int k = 0; k < m->count[n - 1]; k++) {
          const int* w = m->words[n - 1] + k * n;
          if (w[n - 1] != EOS) histories.emplace_back(w, w + n);
        }
      for (const std::vector<int>& h : histories) {
        double sum = 0;
        for (int w = 0; w < 6; w++) {
          if (w == BOS) continue;
          std::vector<int> g = h;
          g.push_back(w);
          sum += std::pow(10.0, SarpaLogProb(m, g.data(), static_cast<int>(g.size())));
        }
        // The model's numbers are floats rounded to 6 decimals when written;
        // in memory they are floats.
        EXPECT_NEAR(sum, 1.0, 1e-5) << "history of " << h.size();
      }
      SfreeArpa(m);
    }
}

}  // namespace
