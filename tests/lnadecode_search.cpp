// The phone-loop search run frame by frame: the settled part of the best
// path comes out during a long utterance and is the same path as the whole
// utterance decoded at once; stretches where the paths never agree are cut
// at the limit; the phone bigram moves the decision where the frames leave
// it open; the best path's score is the sum of its frames' scores and its
// moves, over long utterances, short ones, cut ones and with a bigram, and
// the decoder core's frame loop hands it out per utterance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lnadecode/decoder.h"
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

namespace {

// The score of `path` over `post` recomputed: every frame's ln posterior -
// priorscale ln prior, the penalty (or the bigram's entry and lmPenalty) at
// every change, the bigram's start and end.
double scoreOf(const PhoneLoop& loop, const std::vector<float>& post,
               const std::vector<PhoneSegment>& path) {
  double sum = 0;
  const bool bigram = !loop.lmEnter.empty();
  for (size_t i = 0; i < path.size(); i++) {
    const PhoneSegment& seg = path[i];
    for (long t = seg.start; t < seg.start + seg.frames; t++)
      sum +=
          post[t * loop.nPhones + seg.phone] - loop.settings.priorScale * loop.logPrior[seg.phone];
    if (i == 0 && bigram) sum += loop.lmStart[seg.phone];
    if (i > 0)
      sum += bigram ? loop.lmEnter[path[i - 1].phone * loop.nPhones + seg.phone] +
                          loop.settings.lmPenalty
                    : loop.settings.penalty;
  }
  if (bigram && !path.empty()) sum += loop.lmEnd[path.back().phone];
  return sum;
}

}  // namespace

// The score the search gives its best path is that path's score, also when
// the search shifted its scores on a long utterance, for an utterance
// shorter than a phone and with a bigram; each utterance starts from 0.
TEST(LnadecodeSearch, PathScoreIsTheBestPathsSum) {
  std::string endless;
  for (int i = 0; i < 4000; i++) endless += std::string(4 + i % 5, static_cast<char>('a' + i % 3));
  const char* vocab[] = {"a", "b", "c", "<s>", "</s>"};
  const int uni[] = {0, 1, 2, 3, 4};
  const float uniLp[] = {-0.5f, -0.6f, -0.7f, -99.0f, -0.9f}, uniBo[] = {0, 0, 0, 0, 0};
  const int bi[] = {0, 1, 1, 2, 3, 0};
  const float biLp[] = {-0.2f, -0.3f, -0.4f};
  const int count[] = {5, 3};
  const int* words[] = {uni, bi};
  const float* lp[] = {uniLp, biLp};
  const float* bo[] = {uniBo, nullptr};
  SarpaModel* lm = SmakeArpa(2, count, words, lp, bo, vocab);
  struct Case {
    const char* name;
    std::string letters;
    int minFrames;
    bool bigram;
  } cases[] = {{"plain", "aaabbbbcc=ca", 2, false},
               {"long", endless, 3, false},
               {"short", "ab", 3, false},
               {"bigram", "aaabbbcccaab=", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneLoop loop = loopOf(c.minFrames, -2.5f);
    loop.settings.priorScale = 1.0f;
    loop.logPrior = {std::log(0.2f), std::log(0.3f), std::log(0.5f)};
    if (c.bigram) {
      loop.settings.lmWeight = 1.5f;
      loop.settings.lmPenalty = -1.0f;
      setPhoneBigram(loop, lm, {"a", "b", "c"}, "m.arpa");
    }
    const std::vector<float> post = frames(c.letters);
    PhoneSearch search(loop);
    std::vector<PhoneSegment> path;
    // Twice: the second utterance's score is its own.
    for (int round = 0; round < 2; round++) {
      path.clear();
      for (size_t t = 0; t < c.letters.size(); t++)
        ASSERT_TRUE(search.step(&post[t * kPhones], path));
      search.finish(path);
      // Float sums over 24000 frames: a relative tolerance.
      const double want = scoreOf(loop, post, path);
      EXPECT_NEAR(search.pathScore(), want, 1e-4 * std::max(1.0, std::fabs(want)));
    }
  }
  SfreeArpa(lm);
}

// decodeFrames hands out one score per utterance: the sum of its parts when
// the limit cut it, and its frames.
TEST(LnadecodeSearch, DecoderCoreGivesEachUtterancesScore) {
  const std::string first = "aaabbbccc", second = "cccaaaa";
  PhoneDecoder decoder;
  decoder.phones = {"a", "b", "c"};
  decoder.loop = loopOf(1, -1000.0f);
  decoder.loop.maxPending = 4;
  // The LNA stream: a flag byte (bit 7 ends an utterance) and three codes.
  std::string bytes;
  std::vector<float> post;
  for (const std::string* u : {&first, &second}) {
    const std::vector<float> f = frames(*u);
    for (size_t t = 0; t < u->size(); t++) {
      unsigned char codes[kPhones];
      float p[kPhones];
      for (int k = 0; k < kPhones; k++) p[k] = std::exp(f[t * kPhones + k]);
      Slinear2lna(p, codes, kPhones);
      bytes.push_back(t + 1 == u->size() ? static_cast<char>(SLNA_END_OF_UTTERANCE) : 0);
      bytes.append(reinterpret_cast<const char*>(codes), kPhones);
      for (int k = 0; k < kPhones; k++) post.push_back(SlnaCodeToLog(codes[k]));
    }
  }
  FILE* in = fmemopen(&bytes[0], bytes.size(), "rb");
  ASSERT_NE(in, nullptr);
  SlnaReader* reader = SlnaOpenReader(in, "stream", kPhones, 0, nullptr);
  std::vector<DecodeScore> scores;
  std::vector<PhoneSegment> path;  // the stream's path, frames from the stream's start
  long cut = 0;                    // where the utterance part in hand starts
  decodeFrames(
      decoder, reader,
      [&](std::vector<PhoneSegment>& segs, DecodeEvent event, long taken, long) {
        for (PhoneSegment s : segs) {
          s.start += cut;
          path.push_back(s);
        }
        if (event != DecodeEvent::Settled) cut = taken;
      },
      &scores);
  SlnaCloseReader(reader);
  fclose(in);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0].frames, static_cast<long>(first.size()));
  EXPECT_EQ(scores[1].frames, static_cast<long>(second.size()));
  // Each utterance's parts (cut every 4 frames here: a penalty of -1000
  // never lets the paths agree) scored on their own and added up.
  double want[2] = {0, 0};
  long at = 0;
  size_t i = 0;
  for (int u = 0; u < 2; u++) {
    const long end = at + static_cast<long>(u == 0 ? first.size() : second.size());
    while (i < path.size() && path[i].start < end) {
      want[u] += scoreOf(decoder.loop, post, {path[i]});
      i++;
    }
    at = end;
  }
  EXPECT_NEAR(scores[0].score, want[0], 1e-4);
  EXPECT_NEAR(scores[1].score, want[1], 1e-4);
}
