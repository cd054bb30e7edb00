// featplp and featnorm on real pipes: a spoken recording through
// featplp | featnorm, and live use, where each utterance (featplp -online)
// or frame (featnorm) must come out before the writer closes its end.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace tarno;

namespace {

std::vector<int16_t> tones(int n, double f0) {
  std::vector<int16_t> s;
  for (int i = 0; i < n; i++) {
    double t = i / 16000.0;
    s.push_back(static_cast<int16_t>(std::lround(4000 * std::sin(2 * M_PI * f0 * t) +
                                                 1500 * std::sin(2 * M_PI * 3.1 * f0 * t))));
  }
  return s;
}
std::string utterance(int n, double f0) {
  std::vector<int16_t> s = tones(n, f0);
  s.push_back(-32768);
  return samplesHL(s);
}

// The spoken recording (16 kHz, 16-bit, mono, headerless, high byte first)
// through both programs: one 16-byte frame per 256 samples, only the last
// flagged, codes spread over the byte range.
TEST(ChainPlp, SpeechThroughFeatplpAndFeatnorm) {
  std::string speech = readFile(data("feat_seven.raw"));
  ASSERT_GT(speech.size(), 16000u);
  size_t expected = speech.size() / 2 / 256;
  RunResult r = run(bin("featplp") + " " + quote(data("feat_seven.raw")) + " | " + bin("featnorm"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), expected * 16);
  int low = 255, high = 0;
  for (size_t f = 0; f < expected; f++) {
    EXPECT_EQ(static_cast<unsigned char>(r.out[16 * f]), f + 1 == expected ? 128 : 0)
        << "frame " << f;
    EXPECT_EQ(r.out[16 * f + 14], 0);
    EXPECT_EQ(r.out[16 * f + 15], 0);
    for (int j = 1; j <= 13; j++) {
      int c = static_cast<unsigned char>(r.out[16 * f + j]);
      low = std::min(low, c);
      high = std::max(high, c);
    }
  }
  EXPECT_LT(low, 20);
  EXPECT_GT(high, 235);

  // Twice as an utterance stream: the same frames, each copy flagged at its end.
  std::string stream = speech + samplesHL({-32768}) + speech + samplesHL({-32768});
  RunResult o = run(bin("featplp") + " -online | " + bin("featnorm"), stream);
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.out.size(), 2 * expected * 16);
  EXPECT_EQ(o.out.substr(0, expected * 16), r.out);
  EXPECT_EQ(o.out.substr(expected * 16), r.out);
}

std::string le32(uint32_t v) {
  std::string b;
  for (int i = 0; i < 4; i++) b += static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}

// featplp and wavstream take the same samples from a WAVE file: exactly its
// data chunk, whatever chunks come before (odd-sized ones with their pad
// byte) or after it; a data size of 0 or one past the end of the file is
// read to the end of the file, with the same warning from both.
TEST(ChainPlp, WaveFilesReadAlikeByFeatplpAndWavstream) {
  std::vector<int16_t> speech = parseSamplesHL(readFile(data("feat_seven.raw")));
  const uint32_t bytes = static_cast<uint32_t>(2 * speech.size());
  const std::string head = "RIFF" + le32(36 + bytes) + "WAVE" + "fmt " + le32(16) +
                           std::string("\1\0\1\0", 4) + le32(16000) + le32(32000) +
                           std::string("\2\0\20\0", 4);
  const std::string lh = samplesLH(speech);
  const std::string zero = "the WAVE data chunk gives its size as 0";
  const std::string past =
      "the WAVE data chunk says 9999999 bytes but the file ends after " + std::to_string(bytes);
  struct Case {
    std::string name, wave;
    size_t samples;  // how many of the speech samples are read
    std::string warning;
  };
  const Case cases[] = {
      {"4 KB id3 chunk after the data",
       head + "data" + le32(bytes) + lh + "id3 " + le32(4096) + std::string(4096, '\x55'),
       speech.size(), ""},
      {"data size of 500 samples", head + "data" + le32(1000) + lh, 500, ""},
      {"odd LIST chunk and its pad byte",
       head + "LIST" + le32(7) + "INFOabc" + std::string(1, '\0') + "data" + le32(bytes) + lh,
       speech.size(), ""},
      {"data size 0", head + "data" + le32(0) + lh, speech.size(), zero},
      {"data size past the end", head + "data" + le32(9999999) + lh, speech.size(), past},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> want(speech.begin(), speech.begin() + c.samples);
    writeFile(d.file("x.wav"), c.wave);
    writeFile(d.file("x.raw"), samplesHL(want));
    const RunResult reference = run(bin("featplp") + " " + quote(d.file("x.raw")));
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(reference.out.size(), c.samples / 256 * 56);
    for (const std::string program : {"featplp", "wavstream"}) {
      SCOPED_TRACE(program);
      const RunResult r = run(bin(program) + " " + quote(d.file("x.wav")));
      EXPECT_EQ(r.status, 0) << r.err;
      if (c.warning.empty())
        EXPECT_EQ(r.err, "");
      else
        EXPECT_EQ(r.err.rfind(program + ": " + d.file("x.wav") + ": " + c.warning, 0), 0u) << r.err;
      if (program == "featplp")
        EXPECT_TRUE(r.out == reference.out) << "features differ from those of the data chunk";
      else
        EXPECT_TRUE(r.out == samplesHL(want) + samplesHL({-32768})) << "samples differ";
    }
  }
}

// Headerless samples that look like text or like the other byte order give
// one warning on standard error from featplp and from wavstream, and no
// warning for speech read the right way round, silence, noise, or 8-bit
// sound widened to 16 bits.
TEST(ChainPlp, SampleFilesThatLookWrongAreWarnedAbout) {
  const std::vector<int16_t> speech = parseSamplesHL(readFile(data("chain_hello.raw")));
  std::vector<int16_t> widened, noise;
  uint32_t seed = 12345;
  for (int16_t v : speech) {
    widened.push_back(static_cast<int16_t>(v & 0xff00));
    seed = seed * 1103515245u + 12345u;
    noise.push_back(static_cast<int16_t>(seed >> 16));
  }
  std::string text;
  while (text.size() < 3000) text += "Speech goes in as 16-bit samples;\tfeatures come out.\n";
  text.resize(3000);
  const std::string swapped = "the samples look byte-swapped";
  const std::string words = "this looks like text, not 16-bit samples";
  struct Case {
    std::string name, bytes, featplpOptions, wavstreamOptions, warning;
  };
  // wavstream's -natural is the host's order: low byte first is assumed.
  const uint16_t one = 1;
  if (*reinterpret_cast<const unsigned char*>(&one) != 1) GTEST_SKIP() << "high-byte-first host";
  const Case cases[] = {
      {"speech", samplesHL(speech), "", "", ""},
      {"speech read low byte first", samplesHL(speech), "-swapBytes", "-natural", swapped},
      {"low-byte-first speech", samplesLH(speech), "", "", swapped},
      {"low-byte-first speech, so read", samplesLH(speech), "-swapBytes", "-natural", ""},
      {"silence", samplesHL(std::vector<int16_t>(8000, 0)), "", "", ""},
      {"noise", samplesHL(noise), "", "", ""},
      {"8-bit sound widened", samplesHL(widened), "", "", ""},
      {"text", text, "", "", words},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(d.file("in.raw"), c.bytes);
    for (const std::string program : {"featplp", "wavstream"}) {
      SCOPED_TRACE(program);
      const std::string options = program == "featplp" ? c.featplpOptions : c.wavstreamOptions;
      const RunResult r = run(bin(program) + " " + options + " " + quote(d.file("in.raw")));
      EXPECT_EQ(r.status, 0) << r.err;
      if (c.warning.empty()) {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.err.rfind(program + ": " + d.file("in.raw") + ": " + c.warning, 0), 0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
    }
  }
}

// A full device or file system is a failure with a message, for a small
// output (met only by the last flush or the close) as for a large one, and
// an output file named on the command line keeps its old contents.
TEST(ChainPlp, FullDisksAreFailures) {
  TempDir d;
  const std::string speech = readFile(data("feat_seven.raw"));
  const std::string small = speech.substr(0, 2000);
  writeFile(d.file("small.raw"), small);
  writeFile(d.file("small.stream"), small + samplesHL({-32768}));
  std::string big;
  for (int i = 0; i < 4; i++) big += speech;
  writeFile(d.file("big.raw"), big);
  writeFile(d.file("big.stream"), big + samplesHL({-32768}));
  const std::string featplp = bin("featplp"), wavstream = bin("wavstream");
  const std::string plpFull = "featplp: write error on the PLP output: No space left on device\n";
  const std::string stdoutFull =
      "wavstream: write error on standard output: No space left on device\n";
  struct Case {
    std::string command, err;  // err empty: any message
  };
  const Case cases[] = {
      {featplp + " " + quote(d.file("small.raw")) + " /dev/full", plpFull},
      {featplp + " " + quote(d.file("small.raw")) + " > /dev/full", plpFull},
      {featplp + " -online < " + quote(d.file("small.stream")) + " > /dev/full", plpFull},
      {featplp + " -online - /dev/full < " + quote(d.file("small.stream")), plpFull},
      {featplp + " " + quote(d.file("big.raw")) + " /dev/full", ""},
      {featplp + " -online < " + quote(d.file("big.stream")) + " > /dev/full", ""},
      {wavstream + " " + quote(d.file("small.raw")) + " > /dev/full", stdoutFull},
      {wavstream + " " + quote(d.file("big.raw")) + " > /dev/full", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult r = run(c.command);
    EXPECT_NE(r.status, 0);
    if (c.err.empty())
      EXPECT_NE(r.err, "");
    else
      EXPECT_EQ(r.err, c.err);
  }

  // A file system of 8 KB, when this test may mount one.
  const std::string fs = d.file("fs");
  ASSERT_EQ(run("mkdir " + quote(fs)).status, 0);
  if (run("mount -t tmpfs -o size=8k tmpfs " + quote(fs) + " 2>/dev/null").status != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Full {
    std::string command, output;
  };
  const Full full[] = {
      {featplp + " " + quote(d.file("big.raw")) + " " + quote(fs + "/o.plp"), fs + "/o.plp"},
      {featplp + " -online - " + quote(fs + "/o.plp") + " < " + quote(d.file("big.stream")),
       fs + "/o.plp"},
      {wavstream + " " + quote(d.file("big.raw")) + " > " + quote(fs + "/o.stream"), ""},
  };
  for (const auto& c : full) {
    SCOPED_TRACE(c.command);
    if (!c.output.empty()) writeFile(c.output, "KEEP");
    const RunResult r = run(c.command);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err, "");
    if (!c.output.empty()) {
      EXPECT_EQ(readFile(c.output), "KEEP");
      // Nothing left behind: the partial result was removed.
      EXPECT_EQ(run("ls -A " + quote(fs)).out, "o.plp\n");
    }
    run("rm -f " + quote(fs) + "/*");
  }
  EXPECT_EQ(run("umount " + quote(fs)).status, 0);
}

// Binary output is refused when standard output is a terminal and no output
// file is named; naming one, or wavstream with no file (no output at all),
// is fine.
TEST(ChainPlp, BinaryOutputToATerminalIsRefused) {
  if (run("command -v script").status != 0) GTEST_SKIP() << "no script(1) to make a terminal";
  TempDir d;
  writeFile(d.file("s.raw"), readFile(data("feat_seven.raw")).substr(0, 4000));
  const std::string in = quote(d.file("s.raw"));
  struct Case {
    std::string command;
    int status;
    std::string what;
  };
  const Case cases[] = {
      {bin("featplp") + " " + in, 1, "PLP feature frames"},
      {bin("featplp") + " -online < " + in, 1, "PLP feature frames"},
      {bin("wavstream") + " " + in, 1, "an utterance sample stream"},
      {bin("featplp") + " " + in + " " + quote(d.file("o.plp")), 0, ""},
      {bin("wavstream"), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult r = run("script -qec " + quote(c.command) + " /dev/null");
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.what.empty())
      EXPECT_NE(r.out.find("refusing to write " + c.what + " to a terminal"), std::string::npos)
          << r.out;
    else
      EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(readFile(d.file("o.plp")).size(), 7u * 56);
}

// featplp -online: an utterance's records arrive as soon as its mark has
// been written, while the input stays open.
TEST(ChainPlp, FeatplpDeliversEachUtteranceAtItsMark) {
  Process p(bin("featplp") + " -online");
  p.write(utterance(600, 200));
  std::string first = p.read(2 * 56, 5000);
  ASSERT_EQ(first.size(), 2u * 56);
  EXPECT_EQ(getHL32(first, 0), 0u);
  EXPECT_EQ(getHL32(first, 56), 0x80000000u);
  p.write(utterance(200, 200));  // too short for a frame: nothing arrives
  EXPECT_EQ(p.read(1, 300), "");
  p.write(utterance(1100, 300));
  std::string third = p.read(4 * 56, 5000);
  ASSERT_EQ(third.size(), 4u * 56);
  EXPECT_EQ(getHL32(third, 3 * 56), 0x80000000u);
  std::string rest;
  EXPECT_EQ(p.finish(&rest), 0);
  EXPECT_EQ(rest, "");
}

// featplp -online on a pipe whose writes split samples and the mark: an
// utterance comes out once the mark's second byte is in, and one whose
// mark arrives with the start of the next utterance comes out without
// waiting for the rest of that one.
TEST(ChainPlp, FeatplpFindsMarksSplitAcrossWrites) {
  Process p(bin("featplp") + " -online");
  const std::string first = utterance(600, 200);
  p.write(first.substr(0, 301));  // half a sample
  p.write(first.substr(301, first.size() - 302));
  EXPECT_EQ(p.read(1, 300), "");  // the mark's last byte is still out
  p.write(first.substr(first.size() - 1));
  EXPECT_EQ(p.read(2 * 56, 5000).size(), 2u * 56);
  const std::string second = utterance(1100, 300), third = utterance(900, 250);
  p.write(second + third.substr(0, 777));
  const std::string got = p.read(4 * 56, 5000);
  ASSERT_EQ(got.size(), 4u * 56);
  EXPECT_EQ(getHL32(got, 3 * 56), 0x80000000u);
  p.write(third.substr(777));
  EXPECT_EQ(p.read(3 * 56, 5000).size(), 3u * 56);
  std::string rest;
  EXPECT_EQ(p.finish(&rest), 0);
  EXPECT_EQ(rest, "");
}

// featnorm: a marked frame releases its utterance at once; in running mode
// every frame comes out as soon as it is read.
TEST(ChainPlp, FeatnormWritesEachFrameAtOnce) {
  auto frame = [](uint32_t index, float v) {
    std::string s;
    putHL32(s, index);
    for (int j = 0; j < 13; j++) putFloatHL(s, v);
    return s;
  };
  Process p(bin("featnorm") + " -nobuffer");
  p.write(frame(0, -1));
  EXPECT_EQ(p.read(1, 300), "");  // held until its utterance ends
  p.write(frame(0x80000000u, 1));
  std::string block = p.read(32, 5000);
  ASSERT_EQ(block.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(block[16]), 128);
  for (int i = 0; i < 3; i++) {
    p.write(frame(0, 0.5f));
    std::string one = p.read(16, 5000);
    ASSERT_EQ(one.size(), 16u) << "running frame " << i;
    EXPECT_EQ(one[0], 0);
  }
  std::string rest;
  EXPECT_EQ(p.finish(&rest), 0);
  EXPECT_EQ(rest, "");
}

// The whole live chain: featplp -online | featnorm, one utterance at a time.
TEST(ChainPlp, LiveChainDeliversEachUtterance) {
  Process p(bin("featplp") + " -online | " + bin("featnorm"));
  for (int u = 0; u < 2; u++) {
    p.write(utterance(1100, 180 + 60 * u));
    std::string got = p.read(4 * 16, 5000);
    ASSERT_EQ(got.size(), 4u * 16) << "utterance " << u;
    EXPECT_EQ(static_cast<unsigned char>(got[3 * 16]), 128);
  }
  std::string rest;
  EXPECT_EQ(p.finish(&rest), 0);
  EXPECT_EQ(rest, "");
}

}  // namespace
