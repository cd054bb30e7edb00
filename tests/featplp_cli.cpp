// featplp as a black box: records, utterance marks, the worked sine example,
// bad input and every validation message, through the real binary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace tarno;

namespace {

using Record = PlpFrame;

// Splits featplp output into records of 4 + 4 nplp bytes.
std::vector<Record> records(const std::string& out, int nplp = 13) { return plpFrames(out, nplp); }

std::vector<uint32_t> indexWords(const std::vector<Record>& r) {
  std::vector<uint32_t> w;
  for (const Record& rec : r) w.push_back(rec.index);
  return w;
}

std::string featplp(const std::string& args) { return bin("featplp") + " " + args; }

// The worked example's input: 1024 samples of a 1000 Hz sine, amplitude 10000.
std::vector<int16_t> sine1000() {
  std::vector<int16_t> s;
  for (int i = 0; i < 1024; i++)
    s.push_back(static_cast<int16_t>(std::lround(10000.0 * std::sin(2 * M_PI * 1000.0 * i / 16000.0))));
  return s;
}

// Deterministic speech-like test signal: a few partials and a slow envelope.
std::vector<int16_t> tones(int n) {
  std::vector<int16_t> s;
  for (int i = 0; i < n; i++) {
    double t = i / 16000.0;
    double v = 3000 * std::sin(2 * M_PI * 150 * t) + 2000 * std::sin(2 * M_PI * 450 * t + 1) +
               800 * std::sin(2 * M_PI * 2300 * t) + 300;
    s.push_back(static_cast<int16_t>(std::lround(v * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)))));
  }
  return s;
}

std::vector<int16_t> withMark(std::vector<int16_t> s) {
  s.push_back(-32768);
  return s;
}
std::vector<int16_t> concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const uint32_t LAST = 0x80000000u;

TEST(FeatplpCli, WorkedSineExample) {
  RunResult r = run(featplp(""), samplesHL(sine1000()));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 4u * 56);
  std::vector<Record> rec = records(r.out);
  EXPECT_EQ(indexWords(rec), (std::vector<uint32_t>{0, 0, 0, LAST}));
  // The first four values of the first two records.
  std::vector<float> got;
  for (int t = 0; t < 2; t++) got.insert(got.end(), rec[t].values.begin(), rec[t].values.begin() + 4);
  EXPECT_TRUE(floatsNear(got, {16.70580f, 0.64606f, -0.49339f, -0.26033f, 16.74477f, 1.27718f, -0.73619f, -0.79930f},
                         4, 6e-6));
  for (const Record& x : rec)
    for (float v : x.values) EXPECT_TRUE(std::isfinite(v));
}

TEST(FeatplpCli, RecordCountsAndMarks) {
  struct Case { int samples; size_t records; };
  for (Case c : {Case{16000, 62}, Case{256, 1}, Case{255, 0}, Case{0, 0}}) {
    RunResult r = run(featplp(""), samplesHL(tones(c.samples)));
    ASSERT_EQ(r.status, 0) << c.samples << " samples: " << r.err;
    std::vector<Record> rec = records(r.out);
    ASSERT_EQ(rec.size(), c.records) << c.samples << " samples";
    for (size_t i = 0; i < rec.size(); i++)
      EXPECT_EQ(rec[i].index, i + 1 == rec.size() ? LAST : 0u) << c.samples << " samples, record " << i;
  }
}

TEST(FeatplpCli, SilenceGivesTheEnergyFloor) {
  RunResult r = run(featplp(""), samplesHL(std::vector<int16_t>(2048, 0)));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Record> rec = records(r.out);
  ASSERT_EQ(rec.size(), 8u);
  for (const Record& x : rec) {
    EXPECT_FLOAT_EQ(x.values[0], -0.6931472f);
    for (float v : x.values) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(FeatplpCli, OrderOptionSetsRecordSize) {
  std::string in = samplesHL(tones(1024));
  RunResult full = run(featplp(""), in);
  for (int nplp : {1, 5, 20}) {
    RunResult r = run(featplp("-nplp " + std::to_string(nplp)), in);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 4u * (4 + 4 * nplp)) << "nplp " << nplp;
    std::vector<Record> rec = records(r.out, nplp);
    // The log energy does not depend on the model order.
    EXPECT_EQ(rec[2].values[0], records(full.out)[2].values[0]);
  }
}

// Three utterances of 600, 200 and 1100 samples, each with its mark: 2, 0
// and 4 records, the last of each marked.
TEST(FeatplpCli, OnlineUtterances) {
  std::string in = samplesHL(
      concat({withMark(tones(600)), withMark(tones(200)), withMark(tones(1100))}));
  RunResult r = run(featplp("-online"), in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(indexWords(records(r.out)), (std::vector<uint32_t>{0, LAST, 0, 0, 0, LAST}));
  // Each utterance starts afresh: the third gives what it gives on its own.
  RunResult alone = run(featplp("-online"), samplesHL(withMark(tones(1100))));
  EXPECT_EQ(r.out.substr(2 * 56), alone.out);
}

TEST(FeatplpCli, BadInputEndsCleanly) {
  std::string speech = samplesHL(tones(1000));
  std::string plain = run(featplp(""), speech).out;
  ASSERT_EQ(records(plain).size(), 3u);
  // An odd trailing byte is not a sample.
  RunResult r = run(featplp(""), speech + "\x12");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain);
  r = run(featplp("-online"), speech + "\x12");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain);
  // A stream that ends inside an utterance: what was read is analysed and the
  // last record is marked.
  r = run(featplp("-online"), samplesHL(withMark(tones(600))) + speech);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(indexWords(records(r.out)), (std::vector<uint32_t>{0, LAST, 0, 0, LAST}));
  EXPECT_EQ(r.out.substr(2 * 56), plain);
  // Nothing at all: no output, success.
  r = run(featplp("-online"), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(FeatplpCli, HeaderAndByteOrder) {
  std::vector<int16_t> s = tones(2000);
  std::string hl = samplesHL(s);
  std::string plain = run(featplp(""), hl).out;
  ASSERT_EQ(records(plain).size(), 7u);
  EXPECT_EQ(run(featplp("-header 44"), std::string(44, '\x7f') + hl).out, plain);
  std::string lh;
  for (size_t i = 0; i < hl.size(); i += 2) lh += std::string{hl[i + 1], hl[i]};
  EXPECT_EQ(run(featplp("-swapBytes"), lh).out, plain);
  // The end mark is read in the same order as the samples.
  std::string markLH("\x00\x80", 2);
  RunResult r = run(featplp("-swapBytes -online"), lh + markLH + lh + markLH);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain + plain);
}

TEST(FeatplpCli, FilesByName) {
  TempDir dir;
  writeFile(dir.file("in.raw"), samplesHL(sine1000()));
  RunResult r = run(featplp(quote(dir.file("in.raw")) + " " + quote(dir.file("out.plp"))));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(dir.file("out.plp")), run(featplp(""), samplesHL(sine1000())).out);
}

TEST(FeatplpCli, ValidationMessages) {
  struct Case { std::string args; std::string message; };
  const std::vector<Case> cases = {
      {"-frame 255", "frame length must be even: 255\n"},
      {"-window 500", "window length must be a power of two: 500\n"},
      {"-frame 1024", "window length (512) < frame length (1024)\n"},
      {"-maxFreq 8000.5", "maximum frequency (8000.5) > half sample frequency (%.1f)\n"},
      {"-freqWarp -0.5", "frequency warping is less than zero: -0.5\n\n"},
      // Values the analysis cannot run with.
      {"-frame 0", "frame length must be positive: 0\n"},
      {"-nplp 0", "number of PLP coefficients must be at least 1: 0\n"},
      {"-samFreq 250 -maxFreq 100", "sampling frequency must be at least 300 Hz: 250.0\n"},
      {"-maxFreq -1", "maximum frequency must be positive: -1.0\n"},
      {"-header -2", "header length must not be negative: -2\n"},
      {"-maxFreq nan", "maximum frequency must be positive: nan\n"},
      // fs / 300 would overflow the pitch lag.
      {"-samFreq 1e12", "sampling frequency is too high: 999999995904.0\n"},
      // The DC filter would be unstable, or its gain infinite.
      {"-hiPassFreq -1", "high pass frequency (-1.0) not between 0 and half sample frequency\n"},
      {"-hiPassFreq 8000.5",
       "high pass frequency (8000.5) not between 0 and half sample frequency\n"},
      // alpha = -1: not a warp of the frequency axis.
      {"-freqWarp 0", "frequency warping out of range: 0.0\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(featplp(c.args), samplesHL(tones(1024)));
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, "featplp: " + c.message) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  // The model order is limited by the linear-prediction routine.
  RunResult r = run(featplp("-nplp 66"), samplesHL(tones(1024)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "featplp: Sacf2lpc:  requested LP order(65) is greater than hard coded maximum(64)\n");
  r = run(featplp("-frame"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "featplp: truncated arg list\nfeatplp: use \"-h\" for more information\n");
}

TEST(FeatplpCli, HelpAndVersion) {
  RunResult r = run(featplp("-version"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "featplp: version 0.8 (from release 1.4.1)\n");
  r = run(featplp("-help"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("syntax: featplp {options} [wav-file] [plp-file]\n"), std::string::npos);
  EXPECT_NE(r.out.find("    -maxFreq    8000.0  Maximum frequency analysed\n"), std::string::npos)
      << r.out;
}

}  // namespace
