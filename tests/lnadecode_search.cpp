// The phone-loop search run frame by frame: the settled part of the best
// path comes out during a long utterance and is the same path as the whole
// utterance decoded at once; stretches where the paths never agree are cut
// at the limit; the phone bigram moves the decision where the frames leave
// it open.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lnadecode/phoneloop.h"
#include "slib/lna/arpa.h"

namespace {

const int kPhones = 3;

// Log posteriors of frames written one letter per frame: 'a'..'c' that phone
// at about 0.98, '=' all three equal.
std::vector<float> frames(const std::string& letters) {
  std::vector<float> out;
  for (char ch : letters)
    for (int p = 0; p < kPhones; p++)
      out.push_back(ch == '=' ? std::log(1.0f / 3) : (p == ch - 'a' ? -0.02f : -10.0f));
  return out;
}

PhoneLoop loopOf(int minFrames, float penalty) {
  PhoneLoop loop;
  loop.nPhones = kPhones;
  loop.settings.minFrames = minFrames;
  loop.settings.penalty = penalty;
  loop.logPrior.assign(kPhones, std::log(1.0f / kPhones));
  return loop;
}

std::string phonesOf(const std::vector<PhoneSegment>& path) {
  std::string s;
  for (const PhoneSegment& seg : path) s += static_cast<char>('a' + seg.phone);
  return s;
}

}  // namespace

// 24000 frames of changing phones and no end: most of the path is handed
// out before the end, and it is the path of the input.
TEST(LnadecodeSearch, SettledPathComesOutDuringAnEndlessUtterance) {
  std::string letters;
  for (int i = 0; i < 4000; i++) letters += std::string(4 + i % 5, static_cast<char>('a' + i % 3));
  const std::vector<float> post = frames(letters);
  const PhoneLoop loop = loopOf(3, -3.0f);
  PhoneSearch search(loop);
  std::vector<PhoneSegment> path;
  long frames = 0, mostPending = 0;
  for (size_t t = 0; t < letters.size(); t++) {
    ASSERT_TRUE(search.step(&post[t * kPhones], path));
    frames++;
    long covered = 0;
    for (const PhoneSegment& s : path) covered += s.frames;
    mostPending = std::max(mostPending, frames - covered);
  }
  EXPECT_LT(mostPending, 200);  // what is kept stays small
  search.finish(path);
  // The path is the blocks of the input.
  ASSERT_EQ(path.size(), 4000u);
  long start = 0;
  for (size_t i = 0; i < path.size(); i++) {
    EXPECT_EQ(path[i].phone, static_cast<int>(i % 3));
    EXPECT_EQ(path[i].start, start);
    EXPECT_EQ(path[i].frames, static_cast<long>(4 + i % 5));
    start += path[i].frames;
  }
}

// With frames that never favour a change, every phone's path lives on from
// the first frame and nothing settles: the limit cuts the utterance.
TEST(LnadecodeSearch, UnsettledStretchIsCutAtTheLimit) {
  PhoneLoop loop = loopOf(1, -1000.0f);
  loop.maxPending = 100;
  const std::vector<float> post = frames(std::string(250, '='));
  PhoneSearch search(loop);
  std::vector<PhoneSegment> path;
  int refused = 0;
  for (int t = 0; t < 250; t++) {
    if (!search.step(&post[t * kPhones], path)) {
      EXPECT_EQ(search.frames(), 100);
      refused++;
      search.finish(path);
      ASSERT_TRUE(search.step(&post[t * kPhones], path));
    }
  }
  search.finish(path);
  EXPECT_EQ(refused, 2);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].frames + path[1].frames + path[2].frames, 250);
  EXPECT_EQ(path[2].frames, 50);
}

// After "a", frames that fit b and c alike: without a bigram the first of
// equals (b) wins; a bigram that prefers c after a picks c; weight 0 is the
// search without the bigram.
TEST(LnadecodeSearch, BigramDecidesWhatTheFramesLeaveOpen) {
  const std::vector<float> post = [] {
    std::vector<float> f = frames("aaaa");
    for (int t = 0; t < 4; t++) f.insert(f.end(), {-10.0f, -0.7f, -0.7f});
    return f;
  }();
  // Vocabulary a b c <s> </s>; bigrams after a, everything else uniform.
  const char* vocab[] = {"a", "b", "c", "<s>", "</s>"};
  const int uni[] = {0, 1, 2, 3, 4};
  const float uniLp[] = {-0.7f, -0.7f, -0.7f, -99.0f, -0.7f}, uniBo[] = {0, 0, 0, 0, 0};
  const int bi[] = {0, 1, 0, 2};
  const float biLp[] = {-2.0f, -0.1f};
  const int count[] = {5, 2};
  const int* words[] = {uni, bi};
  const float* lp[] = {uniLp, biLp};
  const float* bo[] = {uniBo, nullptr};
  SarpaModel* lm = SmakeArpa(2, count, words, lp, bo, vocab);
  const std::vector<std::string> phones = {"a", "b", "c"};

  struct Case {
    float weight;
    bool withModel;
    std::string expected;
  } cases[] = {{0, false, "ab"}, {1, true, "ac"}, {0, true, "ab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight);
    PhoneLoop loop = loopOf(2, -1.0f);
    loop.settings.lmWeight = c.weight;
    loop.settings.lmPenalty = -1.0f;
    if (c.withModel) setPhoneBigram(loop, lm, phones, "m.arpa");
    EXPECT_EQ(phonesOf(decodePhones(loop, post.data(), 8)), c.expected);
  }
  SfreeArpa(lm);
}
