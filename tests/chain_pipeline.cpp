// The whole chain through real pipes on two recorded utterances:
//   wavstream seven hello | featplp -online | featnorm | netrun w - - | lnagrab grab
// Each stage's output is captured with tee inside the same pipeline and
// checked: frame sizes, frame counts per utterance, end-of-utterance flags.
//
// The recordings are espeak-ng speech ("seven", "hello there"), converted to
// 16 kHz 16-bit mono headerless samples, high byte first:
//   espeak-ng -w u.wav "seven"
//   sox u.wav -r 16000 -b 16 -c 1 -e signed-integer -B -t raw chain_seven.raw
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace tarno;

namespace {

constexpr int kPhones = 23;     // lnagrab's default phone count
constexpr int kPlpBytes = 56;   // index word and 13 floats
constexpr int kNormBytes = 16;  // flag, 13 codes, 2 pad bytes
constexpr int kLnaBytes = kPhones + 1;

// Frame k of a stream of fixed-size frames carries the end mark exactly when
// it is the last frame of an utterance of the given lengths.
std::vector<bool> expectedMarks(const std::vector<int>& lengths) {
  std::vector<bool> marks;
  for (int len : lengths)
    for (int k = 0; k < len; k++) marks.push_back(k == len - 1);
  return marks;
}

}  // namespace

TEST(Chain, TwoUtterancesThroughEveryStage) {
  TempDir d;
  const std::string a = data("chain_seven.raw"), b = data("chain_hello.raw");
  const std::vector<int> samples = {static_cast<int>(readFile(a).size() / 2),
                                    static_cast<int>(readFile(b).size() / 2)};
  // With a 512-sample window every 256 samples, L samples give floor(L/256)
  // frames.
  const std::vector<int> frames = {samples[0] / 256, samples[1] / 256};
  ASSERT_GT(frames[0], 20);
  ASSERT_GT(frames[1], 20);
  const std::vector<bool> marks = expectedMarks(frames);
  const size_t total = marks.size();

  RunResult w =
      run(tool("mkweights") + " -ninp 13 -nstate 64 -nout 23 -seed 11 " + quote(d.file("net.wts")));
  ASSERT_EQ(w.status, 0) << w.err;

  const std::string cmd = "set -o pipefail; " + bin("wavstream") + " " + quote(a) + " " + quote(b) +
                          " | " + bin("featplp") + " -online | tee " + quote(d.file("plp")) +
                          " | " + bin("featnorm") + " | tee " + quote(d.file("norm")) + " | " +
                          bin("netrun") + " " + quote(d.file("net.wts")) + " - - | tee " +
                          quote(d.file("lna")) + " | " + bin("lnagrab") + " " +
                          quote(d.file("grab.lna"));
  RunResult r = run("bash -c " + quote(cmd));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // PLP frames: index word 0, or only the top bit on an utterance's last.
  const std::string plp = readFile(d.file("plp"));
  ASSERT_EQ(plp.size(), total * kPlpBytes);
  for (size_t k = 0; k < total; k++)
    EXPECT_EQ(getHL32(plp, k * kPlpBytes), marks[k] ? 0x80000000u : 0u) << "plp frame " << k;

  // Byte-coded features: flag byte 0x80 or 0, two zero pad bytes.
  const std::string norm = readFile(d.file("norm"));
  ASSERT_EQ(norm.size(), total * kNormBytes);
  for (size_t k = 0; k < total; k++) {
    EXPECT_EQ(static_cast<uint8_t>(norm[k * kNormBytes]), marks[k] ? 0x80 : 0) << "norm " << k;
    EXPECT_EQ(norm.substr(k * kNormBytes + 14, 2), std::string(2, '\0')) << "norm " << k;
  }

  // LNA frames: one per input frame, the same marks; the codes are a
  // probability distribution: the code intervals (exp(-(c+1)/24),
  // exp(-c/24)] must contain a set of values summing to 1.
  const std::string lna = readFile(d.file("lna"));
  ASSERT_EQ(lna.size(), total * kLnaBytes);
  std::vector<int> best;
  for (size_t k = 0; k < total; k++) {
    const size_t at = k * kLnaBytes;
    EXPECT_EQ(static_cast<uint8_t>(lna[at]), marks[k] ? 0x80 : 0) << "lna frame " << k;
    double lo = 0, hi = 0;
    int arg = 0;
    for (int p = 0; p < kPhones; p++) {
      const int c = static_cast<uint8_t>(lna[at + 1 + p]);
      lo += c == 255 ? 0.0 : std::exp(-(c + 1) / 24.0);  // 255: anything below
      hi += std::exp(-c / 24.0);
      if (c < static_cast<uint8_t>(lna[at + 1 + arg])) arg = p;
    }
    EXPECT_LE(lo, 1.0 + 1e-6) << "lna frame " << k;
    EXPECT_GE(hi, 1.0 - 1e-6) << "lna frame " << k;
    best.push_back(arg);
  }
  // The network answers the speech: its most likely phone is not constant.
  bool changes = false;
  for (size_t k = 1; k < best.size(); k++) changes |= best[k] != best[0];
  EXPECT_TRUE(changes);

  // lnagrab passes the stream on unchanged and keeps the second utterance.
  EXPECT_EQ(r.out, lna);
  EXPECT_EQ(readFile(d.file("grab.lna")), lna.substr(frames[0] * kLnaBytes));
}
