// featnorm as a black box: input layouts, output layouts, statistics modes
// and failures, through the real binary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace tarno;

namespace {

template <typename T>
void putNative(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// One frame as featplp writes it: index word and values, high byte first.
std::string frameHL(uint32_t index, const std::vector<float>& values) {
  std::string s;
  putHL32(s, index);
  for (float v : values) putFloatHL(s, v);
  return s;
}
std::vector<float> same(int n, float v) { return std::vector<float>(n, v); }

std::string featnorm(const std::string& args) { return bin("featnorm") + " " + args; }

// Byte-coded output split into frames of `size` bytes.
std::vector<std::string> frames(const std::string& out, size_t size) {
  EXPECT_EQ(out.size() % size, 0u) << "output of " << out.size() << " bytes";
  std::vector<std::string> f;
  for (size_t i = 0; i + size <= out.size(); i += size) f.push_back(out.substr(i, size));
  return f;
}
int byteAt(const std::string& s, size_t i) { return static_cast<unsigned char>(s.at(i)); }

// -fpout frames: host-order flag word and floats.
struct FloatFrame {
  int32_t flag;
  std::vector<float> values;
};
std::vector<FloatFrame> floatFrames(const std::string& out, int ninp) {
  size_t size = 4 + 4 * static_cast<size_t>(ninp);
  EXPECT_EQ(out.size() % size, 0u);
  std::vector<FloatFrame> f;
  for (size_t i = 0; i + size <= out.size(); i += size) {
    FloatFrame fr;
    std::memcpy(&fr.flag, out.data() + i, 4);
    fr.values.resize(ninp);
    std::memcpy(fr.values.data(), out.data() + i + 4, 4 * ninp);
    f.push_back(fr);
  }
  return f;
}

// Two utterances: (-1, 1) marked last, then (10, 20, 30) marked last.
std::string twoUtterances(int ninp) {
  return frameHL(0, same(ninp, -1)) + frameHL(0x80000000u, same(ninp, 1)) +
         frameHL(0, same(ninp, 10)) + frameHL(0, same(ninp, 20)) +
         frameHL(0x80000000u, same(ninp, 30));
}

TEST(FeatnormCli, EmptyInputWritesNothing) {
  RunResult r = run(featnorm(""), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(FeatnormCli, FrameSizeByOptions) {
  struct Case {
    std::string args;
    int ninp;
    size_t bytes;
  };
  const std::vector<Case> cases = {{"", 13, 16},         {"-nopad", 13, 14},
                                   {"-ninp 15", 15, 16}, {"-ninp 15 -nopad", 15, 16},
                                   {"-ninp 4", 4, 8},    {"-ninp 4 -nopad", 4, 5}};
  for (const Case& c : cases) {
    RunResult r = run(featnorm(c.args), twoUtterances(c.ninp));
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    std::vector<std::string> f = frames(r.out, c.bytes);
    ASSERT_EQ(f.size(), 5u) << c.args;
    for (const std::string& fr : f)
      for (size_t j = c.ninp + 1; j < c.bytes; j++) EXPECT_EQ(byteAt(fr, j), 0) << c.args;
  }
}

// Each utterance gets its own statistics; the last frame of each is flagged.
TEST(FeatnormCli, PerUtteranceStatisticsAndCodes) {
  RunResult r = run(featnorm(""), twoUtterances(13));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = frames(r.out, 16);
  ASSERT_EQ(f.size(), 5u);
  // (-1, 1): mean 0, sd 1. (10, 20, 30): mean 20, sd sqrt(200/3) = 8.165.
  const int flags[5] = {0, 128, 0, 0, 128};
  const int codes[5] = {40, 215, 28, 128, 227};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(byteAt(f[i], 0), flags[i]) << "frame " << i;
    for (int j = 1; j <= 13; j++) EXPECT_EQ(byteAt(f[i], j), codes[i]) << "frame " << i;
  }
}

TEST(FeatnormCli, FlagBitsPassThroughOnMarkedFrames) {
  std::string in = frameHL(0x00000003, same(13, 1)) + frameHL(0x80000045u, same(13, 2));
  RunResult r = run(featnorm(""), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = frames(r.out, 16);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(byteAt(f[0], 0), 0);     // written inside the block: flag 0
  EXPECT_EQ(byteAt(f[1], 0), 0xC5);  // bit 31 becomes bit 7; bits 0..6 kept
}

TEST(FeatnormCli, UnmarkedLastUtteranceIsStillWrittenAndMarked) {
  std::string in =
      frameHL(0x80000000u, same(13, 1)) + frameHL(0, same(13, 1)) + frameHL(0, same(13, 3));
  RunResult r = run(featnorm(""), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = frames(r.out, 16);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(byteAt(f[0], 0), 128);
  EXPECT_EQ(byteAt(f[1], 0), 0);
  EXPECT_EQ(byteAt(f[2], 0), 128);
  EXPECT_EQ(byteAt(f[1], 1), 40);
  EXPECT_EQ(byteAt(f[2], 1), 215);
}

// A channel that does not move within a block codes as 128 (at its mean);
// the other channels are unaffected.
TEST(FeatnormCli, ZeroVarianceChannelCodesAs128) {
  std::string in = frameHL(0, {5, -1}) + frameHL(0x80000000u, {5, 1});
  RunResult r = run(featnorm("-ninp 2"), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = frames(r.out, 4);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(byteAt(f[0], 1), 128);
  EXPECT_EQ(byteAt(f[1], 1), 128);
  EXPECT_EQ(byteAt(f[0], 2), 40);
  EXPECT_EQ(byteAt(f[1], 2), 215);
  // In -fpout the value is 0, not a NaN or infinity.
  r = run(featnorm("-ninp 2 -fpout"), in);
  std::vector<FloatFrame> ff = floatFrames(r.out, 2);
  ASSERT_EQ(ff.size(), 2u);
  EXPECT_EQ(ff[0].values[0], 0.0f);
  EXPECT_EQ(ff[1].values[0], 0.0f);
}

TEST(FeatnormCli, Index8AndNativeInputs) {
  std::string index8;
  index8.push_back(0x02);
  for (float v : {-1.0f, 2.0f}) putFloatHL(index8, v);
  index8.push_back(static_cast<char>(0x81));
  for (float v : {1.0f, 4.0f}) putFloatHL(index8, v);
  RunResult r = run(featnorm("-ninp 2 -index8"), index8);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = frames(r.out, 4);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(byteAt(f[1], 0), 0x81);  // the byte is the flag as it stands
  EXPECT_EQ(byteAt(f[0], 1), 40);
  EXPECT_EQ(byteAt(f[1], 2), 215);

  std::string native;
  putNative<uint32_t>(native, 0);
  for (float v : {-1.0f, 2.0f}) putNative(native, v);
  putNative<uint32_t>(native, 0x80000000u);
  for (float v : {1.0f, 4.0f}) putNative(native, v);
  RunResult n = run(featnorm("-ninp 2 -native"), native);
  ASSERT_EQ(n.status, 0) << n.err;
  std::vector<std::string> g = frames(n.out, 4);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(byteAt(g[1], 0), 128);
  EXPECT_EQ(g[0].substr(1), f[0].substr(1));
  EXPECT_EQ(g[1].substr(1), f[1].substr(1));
}

std::string rastaFrame(const std::vector<float>& values) {
  std::string s;
  for (float v : values) putNative(s, v);
  return s;
}

TEST(FeatnormCli, RastaPlpSentinelsCloseUtterances) {
  std::string in = rastaFrame({-1, 0}) + rastaFrame({0, 0}) + rastaFrame({1, 0}) +
                   rastaFrame({-99999, 0}) +
                   rastaFrame({-100000, 0}) +  // an utterance without frames
                   rastaFrame({2, 0}) + rastaFrame({4, 0}) + rastaFrame({-99999.5f, 0});
  RunResult r = run(featnorm("-ninp 2 -rasta_plp"), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = frames(r.out, 4);
  ASSERT_EQ(f.size(), 5u);
  const int flags[5] = {0, 0, 128, 0, 128};
  const int codes[5] = {28, 128, 227, 40, 215};  // (-1, 0, 1): sd sqrt(2/3)
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(byteAt(f[i], 0), flags[i]) << "frame " << i;
    EXPECT_EQ(byteAt(f[i], 1), codes[i]) << "frame " << i;
  }
}

// End of input inside the index ends reading normally; inside the values it
// is an error naming the input, the frame and what a frame holds.
TEST(FeatnormCli, TruncatedFrames) {
  TempDir d;
  const std::string whole = frameHL(0x80000000u, same(13, 1));
  const std::string rasta = rastaFrame({1, 2, 3});
  writeFile(d.file("t.plp"), whole + whole + whole.substr(0, 10));
  struct Case {
    std::string args;
    std::string input;
    int status;
    size_t outBytes;
    std::string err;
  };
  const Case cases[] = {
      {"", whole + whole.substr(0, 3), 0, 16, ""},
      {"", whole + whole.substr(0, 10), 1, 16,
       "featnorm: standard input ends inside frame 2: 10 of the frame's 56 bytes (a 4-byte index "
       "and 13 floats) are there; the input is cut short, or -ninp 13 is not its number of "
       "channels\n"},
      {quote(d.file("t.plp")), "", 1, 32,
       "featnorm: " + d.file("t.plp") +
           " ends inside frame 3: 10 of the frame's 56 bytes (a 4-byte index and 13 floats) are "
           "there; the input is cut short, or -ninp 13 is not its number of channels\n"},
      {"-index8 -ninp 2", std::string(1, '\x80') + std::string(8, '\0') + "\x80" + "abc", 1, 4,
       "featnorm: standard input ends inside frame 2: 4 of the frame's 9 bytes (a 1-byte index "
       "and 2 floats) are there; the input is cut short, or -ninp 2 is not its number of "
       "channels\n"},
      {"-ninp 3 -rasta_plp", rasta + rasta.substr(0, 8), 1, 0,
       "featnorm: readFrame: only read 2 channels (standard input ends inside frame 2 of -ninp 3 "
       "floats)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(featnorm(c.args), c.input);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out.size(), c.outBytes) << c.args;
  }
}

TEST(FeatnormCli, FloatOutput) {
  RunResult r = run(featnorm("-fpout -ninp 2"), frameHL(0, {-1, 3}) + frameHL(0x80000000u, {1, 5}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 2u * 12);
  std::vector<FloatFrame> f = floatFrames(r.out, 2);
  EXPECT_EQ(f[0].flag, 0);
  EXPECT_EQ(f[1].flag, 128);
  EXPECT_EQ(f[0].values, (std::vector<float>{-1, -1}));
  EXPECT_EQ(f[1].values, (std::vector<float>{1, 1}));
}

// An utterance longer than the first buffer of 128 rows: all frames are
// held, and the statistics cover all of them.
TEST(FeatnormCli, LongUtteranceGrowsTheBuffer) {
  const int n = 300;
  std::string in;
  double sum = 0, sum2 = 0;
  for (int i = 0; i < n; i++) {
    float v = static_cast<float>(i % 7) + 0.25f * i;
    sum += v;
    sum2 += static_cast<double>(v) * v;
    in += frameHL(i == n - 1 ? 0x80000000u : 0, {v});
  }
  double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  RunResult r = run(featnorm("-fpout -ninp 1"), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<FloatFrame> f = floatFrames(r.out, 1);
  ASSERT_EQ(f.size(), static_cast<size_t>(n));
  std::vector<float> got, want;
  for (int i = 0; i < n; i++) {
    float v = static_cast<float>(i % 7) + 0.25f * i;
    got.push_back(f[i].values[0]);
    want.push_back(static_cast<float>((v - mean) / sd));
    EXPECT_EQ(f[i].flag, i == n - 1 ? 128 : 0);
  }
  EXPECT_TRUE(floatsNear(got, want, 1, 1e-4));
}

// -nobuffer: the first utterance (here 2 frames) seeds the statistics as a
// block; later frames use the running statistics, across utterance ends.
TEST(FeatnormCli, NoBufferSeedsThenRuns) {
  std::string in = frameHL(0, {-1}) + frameHL(0x80000000u, {1}) + frameHL(0, {1}) +
                   frameHL(0x80000000u, {1}) + frameHL(0, {3});
  RunResult r = run(featnorm("-nobuffer -fpout -ninp 1 -decay 0.5"), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<FloatFrame> f = floatFrames(r.out, 1);
  ASSERT_EQ(f.size(), 5u);
  const int32_t flags[5] = {0, 128, 0, 128, 0};  // the open end stays unmarked
  // block: mean 0, var 1. Then x=1: var 1, mean 0.5 -> 0.5; x=1: var 0.625,
  // mean 0.75 -> 0.25/sqrt(0.625); x=3: var 0.3125 + 0.5 * 2.25^2, mean 1.875.
  const double z[5] = {-1, 1, 0.5, 0.25 / std::sqrt(0.625),
                       1.125 / std::sqrt(0.3125 + 0.5 * 2.25 * 2.25)};
  std::vector<float> got;
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(f[i].flag, flags[i]) << "frame " << i;
    got.push_back(f[i].values[0]);
  }
  EXPECT_TRUE(floatsNear(got, std::vector<float>(z, z + 5), 1, 1e-6));
}

TEST(FeatnormCli, NoBufferFirstBlockEndsAfter128Frames) {
  std::string in;
  for (int i = 0; i < 130; i++) in += frameHL(0, same(13, static_cast<float>(i)));
  RunResult r = run(featnorm("-nobuffer"), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = frames(r.out, 16);
  ASSERT_EQ(f.size(), 130u);
  for (const std::string& fr : f) EXPECT_EQ(byteAt(fr, 0), 0);
  // Frame 127 closes the block; 128 and 129 lie above the running mean.
  EXPECT_GT(byteAt(f[127], 1), 215);
  EXPECT_GT(byteAt(f[129], 1), 215);
}

TEST(FeatnormCli, CommandLine) {
  RunResult r = run(featnorm("-version"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "featnorm: version 1.5 (from release 1.4.1)\n");
  r = run(featnorm("-ninp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "featnorm: truncated arg list\nfeatnorm: use \"-h\" for more information\n");
}

// A failed run leaves an existing output file as it was: bad option values
// are refused before the output is opened, and an output named on the
// command line is replaced only by a complete result.
TEST(FeatnormCli, FailuresKeepTheOutput) {
  TempDir d;
  const std::string out = d.file("o.norm");
  const std::string whole = frameHL(0x80000000u, same(13, 1));
  struct Case {
    std::string args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {"-ninp 0", whole, "featnorm: -ninp must be between 1 and 65536: 0\n"},
      {"-ninp -1", whole, "featnorm: -ninp must be between 1 and 65536: -1\n"},
      {"-ninp 300000000", whole, "featnorm: -ninp must be between 1 and 65536: 300000000\n"},
      {"-decay 2", whole, "featnorm: -decay must be between 0 and 1: 2\n"},
      {"-decay -0.5", whole, "featnorm: -decay must be between 0 and 1: -0.5\n"},
      {"", whole + whole + whole.substr(0, 20),
       "featnorm: standard input ends inside frame 3: 20 of the frame's 56 bytes (a 4-byte index "
       "and 13 floats) are there; the input is cut short, or -ninp 13 is not its number of "
       "channels\n"},
  };
  for (const Case& c : cases) {
    writeFile(out, "KEEP\n");
    RunResult r = run(featnorm(c.args + " - " + quote(out)), c.input);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(readFile(out), "KEEP\n") << c.args;
  }
}

// One inf or nan would make every code of its channels 128 for the whole
// utterance: the frame is refused by its number, whatever the layout, and
// a named output is left as it was.
TEST(FeatnormCli, NonFiniteValuesAreRefusedByFrame) {
  TempDir d;
  const std::string out = d.file("o.norm");
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> bad = same(13, 1);
  bad[2] = inf;
  std::string index8;
  index8 += '\0';
  putNative(index8, 1.0f);
  putNative(index8, -inf);
  struct Case {
    std::string args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {"", frameHL(0, same(13, 1)) + frameHL(0x80000000u, bad),
       "featnorm: standard input: frame 2, channel 3: inf is not a finite number\n"},
      {"-nobuffer", frameHL(0x80000000u, same(13, nan)),
       "featnorm: standard input: frame 1, channel 1: nan is not a finite number\n"},
      {"-index8 -native -ninp 2", index8,
       "featnorm: standard input: frame 1, channel 2: -inf is not a finite number\n"},
      {"-ninp 2 -rasta_plp", rastaFrame({1, 0}) + rastaFrame({nan, 0}),
       "featnorm: standard input: frame 2, channel 1: nan is not a finite number\n"},
  };
  for (const Case& c : cases) {
    writeFile(out, "KEEP\n");
    RunResult r = run(featnorm(c.args + " - " + quote(out)), c.input);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(readFile(out), "KEEP\n") << c.args;
  }
}

// A WAVE file is sound, not PLP frames: one warning line that a script can
// look for, and the status featnorm gives the bytes it was handed.
TEST(FeatnormCli, AWaveFileIsNamedAsNotItsInput) {
  TempDir d;
  const size_t dataBytes = 10 * 56 - 44;  // ten whole 13-channel records
  std::string wav = "RIFF";
  putNative(wav, static_cast<uint32_t>(36 + dataBytes));
  wav += "WAVEfmt ";
  putNative(wav, static_cast<uint32_t>(16));
  putNative(wav, static_cast<uint16_t>(1));
  putNative(wav, static_cast<uint16_t>(1));
  putNative(wav, static_cast<uint32_t>(16000));
  putNative(wav, static_cast<uint32_t>(32000));
  putNative(wav, static_cast<uint16_t>(2));
  putNative(wav, static_cast<uint16_t>(16));
  wav += "data";
  putNative(wav, static_cast<uint32_t>(dataBytes));
  wav += std::string(dataBytes, '\0');
  writeFile(d.file("s.wav"), wav);
  RunResult r = run(featnorm(quote(d.file("s.wav")) + " " + quote(d.file("o.norm"))));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "featnorm: warning: " + d.file("s.wav") +
                       " starts like a WAVE file: the input does not look like PLP frames "
                       "(featplp's output); run featplp on the sound first\n");
  // PLP frames say nothing.
  r = run(featnorm(""), twoUtterances(13));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(FeatnormCli, OutputToATerminalIsRefused) {
  TempDir d;
  writeFile(d.file("f.plp"), frameHL(0x80000000u, same(13, 1)));
  for (std::string args : {"", "-fpout"}) {
    const std::string cmd = featnorm(args) + " < " + quote(d.file("f.plp")) + "; echo status=$?";
    RunResult r = run("script -qec " + quote(cmd) + " /dev/null");
    EXPECT_EQ(r.out,
              "featnorm: refusing to write " +
                  std::string(args.empty() ? "byte-coded frames" : "float feature frames") +
                  " to a terminal: name an output file or redirect standard output\r\nstatus=1\r\n")
        << args;
  }
}

// A full disk is an error naming the output, whether the output is named or
// standard output.
TEST(FeatnormCli, WriteErrorsAreReported) {
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {"- /dev/full", "featnorm: writing /dev/full: No space left on device\n"},
      {"> /dev/full", "featnorm: writing standard output: No space left on device\n"},
      {"-fpout > /dev/full", "featnorm: writing standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(featnorm(c.args), twoUtterances(13));
    EXPECT_EQ(r.status, 28) << c.args;  // ENOSPC
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

}  // namespace
