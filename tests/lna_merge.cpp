// The merge of several networks' posteriors (the normalised geometric mean
// of their frames) and the reversal of utterances: values checked against
// numbers worked out here, the merger's refusal of streams whose marks or
// lengths differ, and the reversal's round trip with its marks in place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "slib/lna/merge.h"
#include "testsupport.h"

using namespace tarno;

namespace {

std::vector<unsigned char> merged(const std::vector<std::vector<unsigned char>>& frames,
                                  std::vector<float>* p = nullptr) {
  const int n = static_cast<int>(frames[0].size());
  std::vector<const unsigned char*> codes;
  for (const auto& f : frames) codes.push_back(f.data());
  std::vector<float> probs(n);
  std::vector<unsigned char> out(n);
  SlnaMergeCodes(codes.data(), static_cast<int>(codes.size()), n, probs.data(), out.data());
  if (p) *p = probs;
  return out;
}

}  // namespace

// Cases whose answer is known in closed form: equal logs give equal shares;
// a difference of d nats between the mean logs of two phones gives
// 1 / (1 + e^-d) and its complement, whose codes are floor(-24 ln p). The
// third case tells the geometric mean from the arithmetic one.
TEST(LnaMerge, AverageOfLogPosteriorsRenormalised) {
  struct Case {
    std::vector<std::vector<unsigned char>> in;
    double first;  // the merged probability of phone 0
  } cases[] = {
      {{{5, 5}, {100, 100}}, 0.5},
      {{{0, 48}, {48, 0}}, 0.5},
      {{{10, 34}, {10, 34}}, 1.0 / (1.0 + std::exp(-1.0))},  // logs 1 nat apart
      {{{0, 96}, {48, 48}}, 1.0 / (1.0 + std::exp(-2.0))},   // means 2 nats apart
      {{{0, 72}, {24, 48}, {48, 24}}, 1.0 / (1.0 + std::exp(-1.0))},
  };
  for (const Case& c : cases) {
    std::vector<float> p;
    const std::vector<unsigned char> out = merged(c.in, &p);
    EXPECT_NEAR(p[0], c.first, 1e-6);
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-6);
    EXPECT_EQ(out[0], static_cast<int>(std::floor(-24.0 * std::log(c.first))));
    EXPECT_EQ(out[1], static_cast<int>(std::floor(-24.0 * std::log(1.0 - c.first))));
  }
}

// Frames of many phones: each merged probability is exp(mean log) over the
// sum of those, the logs the centres -(c + 0.5)/24 of the codes; the float
// form of the same merge agrees.
TEST(LnaMerge, ManyPhonesAgreeWithTheFormula) {
  const int n = 40;
  unsigned seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int k = 2; k <= 4; k++) {
    std::vector<std::vector<unsigned char>> in(k, std::vector<unsigned char>(n));
    for (auto& f : in)
      for (auto& c : f) c = static_cast<unsigned char>(next() % 256);
    std::vector<float> p;
    merged(in, &p);
    std::vector<double> e(n);
    double total = 0;
    for (int i = 0; i < n; i++) {
      double sum = 0;
      for (int j = 0; j < k; j++) sum += -(in[j][i] + 0.5) / 24.0;
      total += e[i] = std::exp(sum / k);
    }
    std::vector<std::vector<float>> logs(k, std::vector<float>(n));
    std::vector<const float*> logRows;
    for (int j = 0; j < k; j++) {
      for (int i = 0; i < n; i++) logs[j][i] = -(in[j][i] + 0.5f) / 24.0f;
      logRows.push_back(logs[j].data());
    }
    std::vector<float> fromLogs(n);
    SlnaMergeLogs(logRows.data(), k, n, fromLogs.data());
    for (int i = 0; i < n; i++) {
      EXPECT_NEAR(p[i], e[i] / total, 1e-6 * e[i] / total + 1e-12) << "k " << k << " phone " << i;
      EXPECT_EQ(fromLogs[i], p[i]);
    }
  }
}

// Utterances of 3, 2 and 2 frames (the last without a mark): the payloads
// mirror within each, the flag bytes stay; twice gives the frames back.
TEST(LnaMerge, ReversalKeepsTheMarksAndRoundTrips) {
  const std::string frames = std::string(
      "\x00"
      "a1\x00"
      "b2\x80"
      "c3\x01"
      "d4\x80"
      "e5\x00"
      "f6\x00"
      "g7",
      21);
  const std::string want = std::string(
      "\x00"
      "c3\x00"
      "b2\x80"
      "a1\x01"
      "e5\x80"
      "d4\x00"
      "g7\x00"
      "f6",
      21);
  std::string bytes = frames;
  SframesReverse(reinterpret_cast<unsigned char*>(&bytes[0]), 7, 3);
  EXPECT_EQ(bytes, want);
  SframesReverse(reinterpret_cast<unsigned char*>(&bytes[0]), 7, 3);
  EXPECT_EQ(bytes, frames);
  SframesReverse(reinterpret_cast<unsigned char*>(&bytes[0]), 0, 3);  // nothing to do
  EXPECT_EQ(bytes, frames);
}

namespace {

// Frames of 2 phones: the flag and two codes each.
std::string lna(const std::vector<std::vector<int>>& frames) {
  std::string s;
  for (const auto& f : frames)
    for (int b : f) s.push_back(static_cast<char>(b));
  return s;
}

// Merges the streams (named a.lna, b.lna, ...): the merged frames and the
// fault met ("" when none).
std::string mergeStreams(const std::vector<std::string>& streams, std::string* fault) {
  std::vector<FILE*> files;
  std::vector<std::string> names;
  std::vector<const char*> nameText;
  for (size_t j = 0; j < streams.size(); j++) {
    files.push_back(streamOf(streams[j]));
    names.push_back(std::string(1, static_cast<char>('a' + j)) + ".lna");
  }
  for (const std::string& n : names) nameText.push_back(n.c_str());
  SlnaMerger* m =
      SlnaMergeOpen(files.data(), nameText.data(), static_cast<int>(files.size()), 2, 1, nullptr);
  std::string out;
  while (SlnaMergeNext(m) > 0) out.append(reinterpret_cast<char*>(m->frame), 3);
  *fault = m->error;
  SlnaMergeClose(m);
  for (FILE* f : files) fclose(f);
  return out;
}

}  // namespace

// Two utterances merged frame by frame with the first stream's flags; a
// stream that ends early (either one), marks on different frames and a
// frame cut short are refused naming the file and the frame, after the
// frames before the fault.
TEST(LnaMerge, StreamsMustAgreeOnMarksAndLength) {
  const std::string a = lna({{0, 10, 34}, {0x81, 0, 96}, {0x80, 16, 16}});
  const std::string b = lna({{0, 10, 34}, {0x80, 16, 16}, {0x80, 16, 16}});
  std::string fault;
  EXPECT_EQ(mergeStreams({a, b}, &fault), lna({{0, 7, 31}, {0x81, 3, 51}, {0x80, 16, 16}}));
  EXPECT_EQ(fault, "");

  struct Case {
    std::string a, b;
    size_t framesBefore;
    std::string message;
  } cases[] = {
      {a, b.substr(0, 6), 2, "b.lna ends after 2 frames but a.lna goes on"},
      {a.substr(0, 3), b, 1, "a.lna ends after 1 frames but b.lna goes on"},
      {a, lna({{0, 10, 34}, {0, 16, 16}, {0x80, 16, 16}}), 1,
       "a.lna: frame 2 ends an utterance but b.lna's frame 2 does not"},
      {lna({{0x80, 10, 34}}), lna({{0, 10, 34}}), 0,
       "a.lna: frame 1 ends an utterance but b.lna's frame 1 does not"},
      {a, b.substr(0, 7), 2, "b.lna: input ends inside frame 2"},
  };
  for (const Case& c : cases) {
    const std::string out = mergeStreams({c.a, c.b}, &fault);
    EXPECT_EQ(out.size(), 3 * c.framesBefore) << c.message;
    EXPECT_NE(fault.find(c.message), std::string::npos) << fault;
  }
}
