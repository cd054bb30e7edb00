// Random numbers: the 4.3BSD-style generator, its state switching, uniform
// floats, normal deviates and discrete draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "slib/numerics/random.h"

namespace {

// Reference generator written as the lagged-Fibonacci recurrence the
// additive-feedback ring implements: y[t] = y[t-degree] + y[t-separation]
// (mod 2^32), output y[t] >> 1, with the seeded words as y[-degree..-1]
// (word w standing at index w - separation - degree, modulo degree) and the
// first 10 * degree outputs discarded. Degree 0 is the plain congruential
// generator.
std::vector<int32_t> reference(int degree, int separation, uint32_t seed, int count) {
  std::vector<int32_t> out;
  if (degree == 0) {
    uint32_t x = seed;
    for (int i = 0; i < count; i++) {
      x = (x * 1103515245u + 12345u) & 0x7fffffffu;
      out.push_back((int32_t)x);
    }
    return out;
  }
  std::vector<uint32_t> word(degree);
  word[0] = seed;
  for (int i = 1; i < degree; i++) word[i] = 1103515245u * word[i - 1] + 12345u;
  std::vector<uint32_t> y(degree);  // y[j + degree] for j = -degree .. -1
  for (int j = -degree; j < 0; j++) y[j + degree] = word[(j + separation + degree) % degree];
  for (int t = 0; t < 10 * degree + count; t++) {
    uint32_t v = y[t] + y[t + degree - separation];  // y[t-degree] + y[t-separation]
    y.push_back(v);
    if (t >= 10 * degree) out.push_back((int32_t)(v >> 1));
  }
  return out;
}

std::vector<int32_t> draw(int count) {
  std::vector<int32_t> v;
  for (int i = 0; i < count; i++) v.push_back(SrandInt());
  return v;
}

// Drawn during static initialisation, before any test can touch the
// generator: the sequence of the untouched start-up state.
const std::vector<int32_t> kStartupSequence = draw(400);

TEST(RandomGenerator, StartupStateIsTheStateSeedOneLeaves) {
  const std::vector<int32_t> expect = reference(31, 3, 1, 400);
  EXPECT_EQ(kStartupSequence, expect);
  SrandInit(1);
  EXPECT_EQ(draw(400), expect);
}

// The published start-up table begins 0x9a319039, 0x32d9c024, 0x9b663182:
// after seeding with 1, ring word p holds the last y[t] written there, the
// one of the final 31 steps with (3 + t) mod 31 == p.
TEST(RandomGenerator, ReferenceSeedingReproducesThePublishedTable) {
  std::vector<uint32_t> word(31);
  word[0] = 1;
  for (int i = 1; i < 31; i++) word[i] = 1103515245u * word[i - 1] + 12345u;
  std::vector<uint32_t> y(31);
  for (int j = -31; j < 0; j++) y[j + 31] = word[(j + 3 + 31) % 31];
  for (int t = 0; t < 310; t++) y.push_back(y[t] + y[t + 28]);
  std::vector<uint32_t> ring(31);
  for (int t = 310 - 31; t < 310; t++) ring[(3 + t) % 31] = y[t + 31];
  EXPECT_EQ(ring[0], 0x9a319039u);
  EXPECT_EQ(ring[1], 0x32d9c024u);
  EXPECT_EQ(ring[2], 0x9b663182u);
}

TEST(RandomGenerator, SameSeedSameSequence) {
  SrandInit(20260);
  std::vector<int32_t> first = draw(100);
  SrandInit(20260);
  EXPECT_EQ(draw(100), first);
  EXPECT_EQ(first, reference(31, 3, 20260, 100));
  SrandInit(20261);
  EXPECT_NE(draw(100), first);
}

// The state size picks the type; each type follows its own recurrence, and
// the leading word records the rear position (0 after seeding) and type.
TEST(RandomGenerator, StateSizeSelectsTheType) {
  struct Case {
    int bytes, type, degree, separation;
  };
  const std::vector<Case> cases = {
      {8, 0, 0, 0},    {31, 0, 0, 0},   {32, 1, 7, 3},    {63, 1, 7, 3},
      {64, 2, 15, 1},  {100, 2, 15, 1}, {127, 2, 15, 1},  {128, 3, 31, 3},
      {255, 3, 31, 3}, {256, 4, 63, 1}, {1000, 4, 63, 1},
  };
  for (const Case& c : cases) {
    std::vector<char> state(c.bytes + 3);
    char* buffer = state.data() + 3;  // deliberately not word-aligned
    char* previous = UCBinitstate(4711, buffer, c.bytes);
    ASSERT_NE(previous, nullptr);
    uint32_t info;
    std::memcpy(&info, buffer, 4);
    EXPECT_EQ(info, (uint32_t)c.type) << c.bytes;
    EXPECT_EQ(draw(300), reference(c.degree, c.separation, 4711, 300)) << c.bytes << " bytes";
    EXPECT_EQ(UCBsetstate(previous), buffer);
  }
}

// Switching away records the rear position; switching back continues where
// the sequence left off, for both arrays.
TEST(RandomGenerator, SetstateResumesBothSequences) {
  SrandInit(5);
  const std::vector<int32_t> mainExpect = reference(31, 3, 5, 30);
  const std::vector<int32_t> sideExpect = reference(15, 1, 77, 30);
  std::vector<int32_t> mainGot = draw(7);

  char side[100];
  char* mainState = UCBinitstate(77, side, sizeof side);
  std::vector<int32_t> sideGot = draw(11);
  EXPECT_EQ(UCBsetstate(mainState), side);
  for (int32_t v : draw(13)) mainGot.push_back(v);
  EXPECT_EQ(UCBsetstate(side), mainState);
  for (int32_t v : draw(19)) sideGot.push_back(v);
  UCBsetstate(mainState);
  for (int32_t v : draw(10)) mainGot.push_back(v);

  EXPECT_EQ(mainGot, mainExpect);
  EXPECT_EQ(sideGot, sideExpect);
}

TEST(RandomGenerator, TooSmallOrCorruptedStateIsRefused) {
  SrandInit(9);
  const std::vector<int32_t> expect = reference(31, 3, 9, 6);
  std::vector<int32_t> got = draw(2);

  char tiny[7];
  testing::internal::CaptureStderr();
  EXPECT_EQ(UCBinitstate(1, tiny, 7), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "random: not enough state (7 bytes); ignored.\n");
  got.push_back(SrandInt());

  // A negative leading word has no valid type; a rear position beyond the
  // ring (40 for type 2, degree 15) would index past the array.
  for (uint32_t info : {0xffffffffu, 40u * 5u + 2u}) {
    uint32_t words[16] = {info};
    testing::internal::CaptureStderr();
    EXPECT_EQ(UCBsetstate(reinterpret_cast<char*>(words)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "random: state info corrupted; not changed.\n");
    got.push_back(SrandInt());
  }
  got.push_back(SrandInt());
  EXPECT_EQ(got, expect);
}

TEST(RandomFloat, IsTheIntegerScaledBy2ToTheMinus31) {
  SrandInit(31337);
  const std::vector<int32_t> ints = reference(31, 3, 31337, 1000);
  for (int32_t i : ints) {
    float f = SrandFloat();
    ASSERT_EQ(f, std::ldexp((float)i, -31));
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
  }
}

// A hand-made type-1 state (degree 7, separation 3, rear 0, so front 3):
// each draw adds word rear into word front and returns the sum >> 1.
struct CraftedState {
  uint32_t words[8] = {1};  // leading word: rear 0 * 5 + type 1
  char* previous = nullptr;
  // Draw t (t < 4) returns (words[3+t] + words[t]) >> 1, words counted
  // from 0 after the leading word.
  void set(int i, uint32_t w) { words[i + 1] = w; }
  void use() { previous = UCBsetstate(reinterpret_cast<char*>(words)); }
  ~CraftedState() {
    if (previous) UCBsetstate(previous);
  }
};

TEST(RandomFloat, LargestIntegersGiveExactlyOne) {
  CraftedState s;
  s.set(0, 1);
  s.set(3, 0xfffffffeu);  // sum 0xffffffff: the draw is 2147483647
  s.set(1, 0);
  s.set(4, 0xffffff80u);  // draw 2147483584, the smallest that rounds to 2^31
  s.set(2, 0);
  s.set(5, 0xffffff7eu);  // draw 2147483583 stays below
  s.use();
  EXPECT_EQ(SrandFloat(), 1.0f);
  EXPECT_EQ(SrandFloat(), 1.0f);
  EXPECT_LT(SrandFloat(), 1.0f);
}

// A draw of exactly 1.0 must not make a distribution that sums to 1 fail.
TEST(RandomIndex, DrawOfOneStillPicksFromAFullDistribution) {
  CraftedState s;
  s.set(0, 1);
  s.set(3, 0xfffffffeu);
  s.use();
  const float p[] = {0, 1};
  EXPECT_EQ(SrandIndex(p, 2), 1);
}

// Draws: f1 = 0.5, f2 = 0.5 (s = 0, rejected), then f1 = 0.75, f2 = 0.625,
// so u1 = 0.5, u2 = 0.25, s = 0.3125.
TEST(RandomGauss, RejectsTheZeroPairAndReturnsBothValuesOfAPair) {
  CraftedState s;
  s.set(3, 0x80000000u);  // draw 1: 2^30      -> 0.5
  s.set(4, 0x80000000u);  // draw 2: 2^30      -> 0.5
  s.set(5, 0xc0000000u);  // draw 3: 3 * 2^29  -> 0.75
  s.set(6, 0x20000000u);  // draw 4: word 3 (now 2^31) + 2^29 -> 0.625
  s.use();
  const float fac = (float)std::sqrt(-2.0 * std::log(0.3125) / 0.3125);
  float first = SrandGauss();
  float second = SrandGauss();
  EXPECT_EQ(first, 0.5f * fac);
  EXPECT_EQ(second, 0.25f * fac);
}

TEST(RandomGauss, StandardNormalMoments) {
  SrandInit(424242);
  const int n = 40000;
  double sum = 0, sumSquares = 0;
  int within1 = 0;
  for (int i = 0; i < n; i++) {
    double g = SrandGauss();
    ASSERT_TRUE(std::isfinite(g));
    sum += g;
    sumSquares += g * g;
    within1 += std::fabs(g) < 1.0;
  }
  double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(sumSquares / n - mean * mean, 1.0, 0.03);
  EXPECT_NEAR((double)within1 / n, 0.6827, 0.01);
}

TEST(RandomIndex, FirstIndexWhoseRunningSumExceedsTheDraw) {
  const float certain[] = {0, 1};
  SrandInit(3);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(SrandIndex(certain, 2), 1);

  const float p[] = {0.25f, 0.5f, 0.25f};
  SrandInit(11);
  const std::vector<int32_t> ints = reference(31, 3, 11, 2000);
  std::vector<int> counts(3, 0);
  for (int32_t v : ints) {
    float r = std::ldexp((float)v, -31);
    int expect = r < 0.25f ? 0 : r < 0.75f ? 1 : 2;
    int got = SrandIndex(p, 3);
    ASSERT_EQ(got, expect) << r;
    counts[got]++;
  }
  EXPECT_GT(counts[0], 400);
  EXPECT_GT(counts[1], 900);
  EXPECT_GT(counts[2], 400);
}

TEST(RandomIndexDeathTest, DistributionBelowTheDrawStops) {
  // Find a seed whose first draw is at least 0.9: {0.5, 0.4} cannot cover it.
  uint32_t seed = 1;
  while (std::ldexp((float)reference(31, 3, seed, 1)[0], -31) < 0.9f) seed++;
  const float p[] = {0.5f, 0.4f};
  EXPECT_EXIT(
      {
        SrandInit(seed);
        SrandIndex(p, 2);
      },
      testing::ExitedWithCode(1), "^SrandIndex: bad probability distribution\n$");
  EXPECT_EXIT(SrandIndex(p, 0), testing::ExitedWithCode(1),
              "^SrandIndex: bad probability distribution\n$");
}

}  // namespace
