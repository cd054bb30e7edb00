// featplp on real speech against stored reference outputs: three spoken
// utterances (16 kHz, 16-bit, headerless, high byte first) and the PLP frames
// made from them, each file on its own and the three as one live stream
// through wavstream. The files in tests/data/ref were made by
//
//   tests/data/ref/remake build/bin
//
// on x86-64 (featplp speechN.raw speechN.plp; wavstream speech1.raw
// speech2.raw speech3.raw | featplp -online > stream.plp).
//
// Index words (frame counts, end-of-utterance bits) must match exactly. The
// values must lie within kTolerance of the stored ones: the log energy runs
// up to about 20, where one float step is 2e-6, so 1e-4 allows a math
// library that rounds exp, log or pow differently in the last place, and
// nothing more (a changed window, warping or model order moves values by
// 1e-2 and more). tests/chain_reference.sh checks the same files byte for
// byte on this machine.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace tarno;

namespace {

constexpr double kTolerance = 1e-4;

std::string ref(const std::string& name) { return data("ref/" + name); }

}  // namespace

TEST(FeatplpReference, SpokenUtterancesMatchStoredFrames) {
  struct Case {
    std::string command, stored;
  } cases[] = {
      {bin("featplp") + " " + quote(ref("speech1.raw")), "speech1.plp"},
      {bin("featplp") + " " + quote(ref("speech2.raw")), "speech2.plp"},
      {bin("featplp") + " " + quote(ref("speech3.raw")), "speech3.plp"},
      {bin("wavstream") + " " + quote(ref("speech1.raw")) + " " + quote(ref("speech2.raw")) + " " +
           quote(ref("speech3.raw")) + " | " + bin("featplp") + " -online",
       "stream.plp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::vector<PlpFrame> want = plpFrames(readFile(ref(c.stored)));
    ASSERT_GT(want.size(), 100u) << "stored reference missing or short";
    RunResult r = run(c.command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(plpNear(plpFrames(r.out), want, kTolerance));
  }
}

// The comparison itself: where the first difference lies and what is
// reported, and what passes.
TEST(FeatplpReference, ComparisonReportsFirstDifference) {
  std::vector<PlpFrame> want(3, PlpFrame{0, {1.0f, 2.0f, 3.0f}});
  want[2].index = 0x80000000u;
  std::vector<PlpFrame> got = want;
  got[1].values[2] += 5e-5f;  // within the tolerance
  EXPECT_TRUE(plpNear(got, want, kTolerance));

  got[2].values[1] = 2.5f;
  got[1].values[0] = 0.0f;
  testing::AssertionResult r = plpNear(got, want, kTolerance);
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("2 of 9 values differ"), std::string::npos)
      << r.message();
  EXPECT_NE(std::string(r.message()).find("frame 1, channel 0: 0 against 1 expected"),
            std::string::npos)
      << r.message();

  got = want;
  got[2].index = 0;
  r = plpNear(got, want, kTolerance);
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("frame 2: index word 0x0 against 0x80000000"),
            std::string::npos)
      << r.message();

  got.pop_back();
  EXPECT_FALSE(plpNear(got, want, kTolerance));
  std::vector<float> nan = {1.0f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_FALSE(floatsNear(nan, {1.0f, 2.0f}, 2, kTolerance)) << "a NaN is a difference";
}
