// netrun as a black box: small networks written by hand, whose posteriors are
// worked out on paper (or, for the recurrent timing test, by a plain
// reference loop in double precision), run through the real program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netrun/weights_file.h"
#include "testsupport.h"
#include "weights_bytes.h"

using namespace tarno;

namespace {

// A network given by its unit indices, initial unit values (zero unless set)
// and its weight rows, one row of firstComputed weights per computed unit.
struct Net {
  int32_t firstInput, firstState, firstComputed, firstOutput, nUnit;
  std::vector<std::vector<float>> rows;
  std::vector<float> init;    // empty: bias units 1.0, the rest 0.0
  int32_t word0 = INT32_MIN;  // INT32_MIN: the correct state count
};

// The weights file of `n`, written by the shared writer. Unit values other
// than its defaults and header words that no layout gives (the bad-file
// cases) are patched into the written bytes.
std::string weightsBytes(const Net& n, bool headerOnly = false) {
  WeightsLayout l;
  l.nBias = n.firstInput;
  l.nInput = n.firstState - n.firstInput;
  l.nState = n.firstComputed - n.firstState;
  l.nHidden = n.firstOutput - n.firstComputed - l.nState;
  l.nOutput = n.nUnit - n.firstOutput;
  const bool valid = !headerOnly && l.nBias >= 0 && l.nInput >= 0 && l.nState >= 0 &&
                     l.nHidden >= 0 && l.nOutput >= 0;
  if (!valid) l = WeightsLayout{};  // only its header survives, patched below
  std::vector<float> w;
  for (const auto& row : n.rows) w.insert(w.end(), row.begin(), row.end());
  w.resize(weightsCount(l), 0.0f);
  std::string s = weightsFileBytes(l, w);
  auto patch = [&s](size_t word, uint32_t v) {
    for (int b = 0; b < 4; b++) s[4 * word + b] = static_cast<char>(v >> (24 - 8 * b));
  };
  patch(0, n.word0 == INT32_MIN ? n.firstComputed - n.firstState : n.word0);
  const int32_t words[] = {n.firstInput,    n.firstState,  n.firstComputed,
                           n.firstComputed, n.firstOutput, n.nUnit};
  for (int i = 0; i < 6; i++) patch(6 + i, static_cast<uint32_t>(words[i]));
  if (headerOnly) return s.substr(0, 48);
  for (size_t u = 0; u < n.init.size(); u++) {
    uint32_t bits;
    memcpy(&bits, &n.init[u], 4);
    patch(12 + u, bits);
  }
  return s;
}

// Byte-coded frames of n inputs, padded to a multiple of four bytes.
std::string byteFrame(int flag, const std::vector<int>& codes) {
  std::string s(1, static_cast<char>(flag));
  for (int c : codes) s.push_back(static_cast<char>(c));
  while (s.size() % 4) s.push_back(0);
  return s;
}

std::vector<float> floatsAt(const std::string& s, size_t offset, int n) {
  std::vector<float> v(n);
  memcpy(v.data(), s.data() + offset, 4 * n);
  return v;
}

// bias, two inputs, no state, two outputs: o0 = b0 + w0*x0, o1 = b1 + w1*x1.
Net twoByTwo(float b0, float w0, float b1, float w1) {
  return Net{1, 3, 3, 3, 5, {{b0, w0, 0.0f}, {b1, 0.0f, w1}}, {}};
}

struct Fixture {
  TempDir dir;
  std::string net(const Net& n, const std::string& name = "net.wts") {
    writeFile(dir.file(name), weightsBytes(n));
    return dir.file(name);
  }
  RunResult netrun(const std::string& args, const std::string& input) {
    RunResult r = run(bin("netrun") + " " + args, input);
    // Under the sanitizer build a fault must not hide behind an expected
    // exit status 1.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    return r;
  }
};

}  // namespace

TEST(NetrunPosteriors, TwoPhoneNetworkOnPaper) {
  Fixture f;
  // o0 = 2, o1 = 0: p0 = 1/(1 + e^-2) = 0.880797, p1 = 0.119203;
  // LNA codes floor(-24 ln p): 3 and 51.
  std::string w = f.net(twoByTwo(2.0f, 0.0f, 0.0f, 0.0f));
  std::string frames = byteFrame(0x80, {128, 128});
  RunResult lna = f.netrun("-delay 0 " + w + " - -", frames);
  ASSERT_EQ(lna.status, 0) << lna.err;
  EXPECT_EQ(lna.out, std::string("\x80\x03\x33", 3));

  RunResult fp = f.netrun("-delay 0 -fpOut " + w + " - -", frames);
  ASSERT_EQ(fp.out.size(), 9u);
  EXPECT_EQ(static_cast<uint8_t>(fp.out[0]), 0x80);
  std::vector<float> p = floatsAt(fp.out, 1, 2);
  EXPECT_NEAR(p[0], 0.880797f, 1e-6);
  EXPECT_NEAR(p[1], 0.119203f, 1e-6);

  RunResult text = f.netrun("-asciiOut -delay 0 " + w + " - -", frames);
  EXPECT_EQ(text.out, "\n128\n0.8808 0.1192 \n");
}

TEST(NetrunPosteriors, InputsAreDecodedThroughTheQuantileTable) {
  Fixture f;
  // o0 = 100 * x0, o1 = 0. Code 128 decodes to the normal quantile at
  // 128.5/256 = 0.0048958, so the log-odds ln(p0/p1) is 0.48958.
  std::string w = f.net(twoByTwo(0.0f, 100.0f, 0.0f, 0.0f));
  RunResult r = f.netrun("-delay 0 -fpOut " + w + " - -", byteFrame(0x80, {128, 7}));
  ASSERT_EQ(r.out.size(), 9u) << r.err;
  std::vector<float> p = floatsAt(r.out, 1, 2);
  EXPECT_NEAR(std::log(p[0] / p[1]) / 100.0, 0.0048958, 1e-6);

  // Codes 255 and 0 are the extreme quantiles, +-2.886: o0 = 2.886, o1 =
  // -2.886 with both weights 1; log-odds 5.772.
  std::string w2 = f.net(twoByTwo(0.0f, 1.0f, 0.0f, 1.0f), "b.wts");
  RunResult r2 = f.netrun("-delay 0 -fpOut " + w2 + " - -", byteFrame(0x80, {255, 0}));
  p = floatsAt(r2.out, 1, 2);
  EXPECT_NEAR(std::log(p[0] / p[1]), 2 * 2.886, 2e-3);
}

TEST(NetrunPosteriors, FloatInputAndLinearTransform) {
  Fixture f;
  std::string w = f.net(twoByTwo(0.0f, 1.0f, 0.0f, 1.0f));
  // -fpIn frame: flag word then two floats, host order: x = (1, -1), so
  // o0 = 1, o1 = -1 and p0 = 1/(1 + e^-2).
  std::string in(4 + 8, '\0');
  int32_t flag = 0x80;
  float x[2] = {1.0f, -1.0f};
  memcpy(&in[0], &flag, 4);
  memcpy(&in[4], x, 8);
  RunResult r = f.netrun("-fpIn -fpOut -delay 0 " + w + " - -", in);
  ASSERT_EQ(r.out.size(), 9u) << r.err;
  EXPECT_NEAR(floatsAt(r.out, 1, 2)[0], 0.880797f, 1e-6);

  // Linear transform, rows of (bias, w0, w1), host floats: input 0 becomes
  // 0.5 + 2*x0 = 2.5, input 1 becomes -x1 - 0.5 = 0.5; log-odds 2.
  const float lin[6] = {0.5f, 2.0f, 0.0f, -0.5f, 0.0f, -1.0f};
  writeFile(f.dir.file("lin"), std::string(reinterpret_cast<const char*>(lin), sizeof lin));
  RunResult l = f.netrun("-fpIn -fpOut -delay 0 -lin " + f.dir.file("lin") + " " + w + " - -", in);
  ASSERT_EQ(l.out.size(), 9u) << l.err;
  std::vector<float> p = floatsAt(l.out, 1, 2);
  EXPECT_NEAR(std::log(p[0] / p[1]), 2.0, 1e-5);
}

TEST(NetrunPosteriors, SoftmaxCutAndHiddenLimit) {
  Fixture f;
  // Output difference 85 is inside the cut (e^-85 = 1.216e-37); 86 is past
  // it and gives exactly the floor 1e-37.
  for (float d : {85.0f, 86.0f}) {
    RunResult r = f.netrun("-fpOut -delay 0 " + f.net(twoByTwo(d, 0.0f, 0.0f, 0.0f)) + " - -",
                           byteFrame(0x80, {128, 128}));
    ASSERT_EQ(r.out.size(), 9u) << r.err;
    const float p1 = floatsAt(r.out, 1, 2)[1];
    if (d == 85.0f)
      EXPECT_NEAR(p1, 1.2160993e-37f, 1e-43f);
    else
      EXPECT_EQ(p1, 1e-37f);
  }
  // A hidden unit driven to -100 is limited to -32: 1/(1 + e^32) =
  // 1.2664e-14 rather than e^-100. Units: bias, input, state, hidden,
  // outputs; output 0 reads the state (the hidden value of the previous
  // pass) with weight 1e14, so its value is 1.2664.
  Net n{1, 2, 3, 4, 6, {{-100.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1e14f}, {0.0f, 0.0f, 0.0f}}, {}};
  RunResult r = f.netrun("-fpOut -delay 0 " + f.net(n) + " - -", byteFrame(0x80, {128}));
  ASSERT_EQ(r.out.size(), 9u) << r.err;
  std::vector<float> p = floatsAt(r.out, 1, 2);
  EXPECT_NEAR(std::log(p[0] / p[1]), 1.2664165, 1e-5);
}

TEST(NetrunOutput, TextAndFloatFrameLayouts) {
  Fixture f;
  // Bias-only networks with all outputs equal: every posterior is 1/n.
  auto flat = [&](int nOut) {
    Net n{1, 2, 2, 2, 2 + nOut, std::vector<std::vector<float>>(nOut, {0.0f, 0.0f}), {}};
    return f.net(n, "flat" + std::to_string(nOut));
  };
  std::string v12, v10;
  for (int i = 0; i < 9; i++) v12 += "0.0833 ";
  v12 += "0.0833\n0.0833 0.0833 \n";
  for (int i = 0; i < 9; i++) v10 += "0.1000 ";
  v10 += "0.1000\n\n";
  EXPECT_EQ(f.netrun("-asciiOut -delay 0 " + flat(12) + " - -", byteFrame(128, {1})).out,
            "\n128\n" + v12);
  EXPECT_EQ(f.netrun("-asciiOut -delay 0 " + flat(10) + " - -", byteFrame(128, {1})).out,
            "\n128\n" + v10);
  // -asciiOut wins over -fpOut.
  EXPECT_EQ(f.netrun("-fpOut -asciiOut -delay 0 " + flat(10) + " - -", byteFrame(128, {1})).out,
            "\n128\n" + v10);
  // 40 phones as floats: 161-byte frames; as LNA bytes: 41-byte frames.
  std::string two = byteFrame(0, {1}) + byteFrame(128, {1});
  EXPECT_EQ(f.netrun("-fpOut -delay 0 " + flat(40) + " - -", two).out.size(), 2 * 161u);
  EXPECT_EQ(f.netrun("-delay 0 " + flat(40) + " - -", two).out.size(), 2 * 41u);
}

TEST(NetrunFrames, ThirteenInputFramesAreSixteenBytes) {
  Fixture f;
  std::vector<std::vector<float>> rows(2, std::vector<float>(14, 0.0f));
  Net n{1, 14, 14, 14, 16, rows, {}};
  std::vector<int> codes(13, 128);
  std::string in = byteFrame(0, codes) + byteFrame(0, codes) + byteFrame(0x80, codes);
  ASSERT_EQ(in.size(), 48u);
  RunResult r = f.netrun("-delay 0 " + f.net(n) + " - -", in);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 9u);  // three frames of a flag and two codes
  // A trailing partial frame is dropped.
  EXPECT_EQ(f.netrun("-delay 0 " + f.net(n) + " - -", in + "\x01\x02\x03").out.size(), 9u);
}

// Flag handling over the delay: each output carries its own input frame's
// bits 0..6, every utterance gives one output per input frame, and only its
// last output has bit 7.
TEST(NetrunFrames, DelayQueueAndEndOfUtteranceFlush) {
  Fixture f;
  std::string w = f.net(twoByTwo(0.0f, 1.0f, 0.0f, 1.0f));
  struct Case {
    int delay;
    std::vector<int> lengths;
  };
  const Case cases[] = {{4, {10, 10}}, {0, {3, 1}}, {1, {5, 1, 2}}, {4, {2, 10, 4}}, {6, {1}}};
  for (const Case& c : cases) {
    std::string in, expectFlags;
    int lowBits = 1;
    for (int len : c.lengths) {
      for (int k = 0; k < len; k++, lowBits = lowBits % 100 + 1) {
        const int flag = lowBits | (k == len - 1 ? 0x80 : 0);
        in += byteFrame(flag, {lowBits, 255 - lowBits});
        expectFlags.push_back(static_cast<char>(flag));
      }
    }
    RunResult r = f.netrun("-delay " + std::to_string(c.delay) + " " + w + " - -", in);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 3 * expectFlags.size()) << "delay " << c.delay;
    std::string flags;
    for (size_t k = 0; k < r.out.size(); k += 3) flags.push_back(r.out[k]);
    EXPECT_EQ(flags, expectFlags) << "delay " << c.delay;
  }
  // Frames still pending when the input ends without a mark are not written;
  // empty input writes nothing.
  std::string open;
  for (int k = 0; k < 6; k++) open += byteFrame(0, {1, 2});
  EXPECT_EQ(f.netrun("-delay 4 " + w + " - -", open).out.size(), 2 * 3u);
  RunResult empty = f.netrun("-delay 4 " + w + " - -", "");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

// A recurrent network whose outputs depend on its state: compares every
// output with a reference loop that does the 20 warm-up passes on the first
// frame, one pass per frame, `delay` flush passes per utterance holding the
// last frame, output j taken from pass j + delay, state kept across
// utterances.
TEST(NetrunFrames, RecurrentStateDelayAndWarmUpMatchReference) {
  Fixture f;
  // Units: 0 bias, 1 input, 2 state, 3 hidden (new state), 4..5 outputs.
  // h = sig(4 + 1.5 x - 8 s); o0 = 4 s - 1 x; o1 = 0. The state weight
  // makes the state swing between two values, so that every pass counts.
  Net n{1, 2, 3, 4, 6, {{4.0f, 1.5f, -8.0f}, {0.0f, -1.0f, 4.0f}, {0.0f, 0.0f, 0.0f}}, {}};
  n.init = {1.0f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f};
  std::string w = f.net(n);

  std::vector<int> codes = {200, 10, 90, 250, 30, 128, 170, 60, 5, 220, 140, 80};
  std::vector<int> lengths = {7, 2, 3};
  // The quantile table, from netrun's own decoding: a one-input network
  // with o0 = x gives ln(p0/p1) = x.
  std::vector<double> x(256);
  {
    Net id{1, 2, 2, 2, 4, {{0.0f, 1.0f}, {0.0f, 0.0f}}, {}};
    std::string in;
    for (int c = 0; c < 256; c++) in += byteFrame(0x80, {c});
    RunResult r = f.netrun("-fpOut -delay 0 " + f.net(id, "id.wts") + " - -", in);
    ASSERT_EQ(r.out.size(), 256 * 9u);
    for (int c = 0; c < 256; c++) {
      std::vector<float> p = floatsAt(r.out, 9 * c + 1, 2);
      x[c] = std::log(static_cast<double>(p[0]) / p[1]);
    }
  }
  for (int delay : {0, 3}) {
    std::string in;
    size_t at = 0;
    for (int len : lengths)
      for (int k = 0; k < len; k++, at++) in += byteFrame(k == len - 1 ? 0x80 : 0, {codes[at]});
    RunResult r = f.netrun("-fpOut -delay " + std::to_string(delay) + " " + w + " - -", in);
    ASSERT_EQ(r.status, 0) << r.err;

    double s = 0.2;
    auto pass = [&](double xi) {  // returns the log-odds o0 - o1 of this pass
      double o0 = 4.0 * s - xi;
      s = 1.0 / (1.0 + std::exp(-(4.0 + 1.5 * xi - 8.0 * s)));
      return o0;
    };
    for (int k = 0; k < 20; k++) pass(x[codes[0]]);
    std::vector<double> expect;
    at = 0;
    for (int len : lengths) {
      std::vector<double> passes;
      for (int k = 0; k < len; k++) passes.push_back(pass(x[codes[at + k]]));
      for (int k = 0; k < delay; k++) passes.push_back(pass(x[codes[at + len - 1]]));
      for (int j = 0; j < len; j++) expect.push_back(passes[j + delay]);
      at += len;
    }
    ASSERT_EQ(r.out.size(), 9 * expect.size()) << "delay " << delay;
    for (size_t j = 0; j < expect.size(); j++) {
      std::vector<float> p = floatsAt(r.out, 9 * j + 1, 2);
      EXPECT_NEAR(std::log(static_cast<double>(p[0]) / p[1]), expect[j], 2e-5)
          << "delay " << delay << " output " << j;
    }
  }
}

TEST(NetrunCommandLine, UsageAndBadArguments) {
  Fixture f;
  std::string w = f.net(twoByTwo(0, 0, 0, 0));
  RunResult help = f.netrun("-delay 3 -help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("syntax: netrun {options} weights-file feature-file out-file\n", 0), 0u);
  EXPECT_NE(help.out.find("    -delay     4\tnumber of frames to delay target output\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("    -alpha     0.50\tcd-ci match factor\n"), std::string::npos);
  EXPECT_NE(help.out.find("    -probfloor 0.000025\tphone deactivation"), std::string::npos);

  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"-", "syntax: netrun"},  // one file argument
      {w + " - - -delay", "missing value for -delay"},
      {"-delay -2 " + w + " - -", "-delay must be between 0 and"},
      {"-delay x " + w + " - -", "bad integer for -delay: x"},
      {"-alpha 1.5q " + w + " - -", "bad number for -alpha: 1.5q"},
      // Values the parser must not take: not finite, past a float, written
      // with a blank in front or in hex.
      {"-alpha nan " + w + " - -", "bad number for -alpha: nan"},
      {"-alpha inf " + w + " - -", "bad number for -alpha: inf"},
      {"-alpha -Infinity " + w + " - -", "bad number for -alpha: -Infinity"},
      {"-alpha 1e39 " + w + " - -", "bad number for -alpha: 1e39"},
      {"-alpha 1e400 " + w + " - -", "bad number for -alpha: 1e400"},
      {"-probfloor nan -context l c d " + w + " - -", "bad number for -probfloor: nan"},
      {"-alpha inf -context l c d " + w + " - -", "bad number for -alpha: inf"},
      {"-alpha ' 0.5' " + w + " - -", "bad number for -alpha:  0.5"},
      {"-probfloor 0x1p-4 " + w + " - -", "bad number for -probfloor: 0x1p-4"},
      {"-delay ' 4' " + w + " - -", "bad integer for -delay:  4"},
      {"-delay 0x4 " + w + " - -", "bad integer for -delay: 0x4"},
      {"-delay 99999999999 " + w + " - -", "bad integer for -delay: 99999999999"},
  };
  for (const Case& c : cases) {
    RunResult r = f.netrun(c.args, byteFrame(0x80, {1, 1}));
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
  // Options may stand anywhere, also between the file names; the last three
  // arguments left are the files, an extra one in front is reported.
  RunResult mixed = f.netrun("extra " + w + " -delay 0 - -fpOut -", byteFrame(0x80, {1, 1}));
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_EQ(mixed.out.size(), 9u);
  EXPECT_NE(mixed.err.find("ignoring argument extra"), std::string::npos) << mixed.err;

  // A short linear transform file stops with a message.
  writeFile(f.dir.file("lin"), std::string(5 * 4, '\0'));  // 6 floats needed
  RunResult lin = f.netrun("-lin " + f.dir.file("lin") + " " + w + " - -", byteFrame(0x80, {1, 1}));
  EXPECT_EQ(lin.status, 1);
  EXPECT_NE(lin.err.find("ends early: expected 6 floats"), std::string::npos) << lin.err;
}

// Input that ends inside a frame is reported, naming the frame, after the
// frames before it were written, and the status says the run failed.
TEST(NetrunCommandLine, CutShortInputFails) {
  Fixture f;
  std::string w = f.net(twoByTwo(0, 0, 0, 0));
  const std::string whole = byteFrame(0x80, {1, 1});  // one LNA frame out
  std::string fp(4, '\0');
  fp += std::string(8, '\0');
  struct Case {
    std::string args;
    std::string input;
    size_t outBytes;
    std::string err;
  };
  const Case cases[] = {
      {"", whole + whole.substr(0, 3), 3,
       "netrun: standard input ends inside frame 2: 3 of the frame's 4 bytes (a flag byte, 2 "
       "feature codes and 1 pad bytes) are there; the input is cut short, or the network's 2 "
       "inputs are not the features' number of channels\n"},
      {"", "x", 0, "netrun: standard input ends inside frame 1: 1 of the frame's 4 bytes"},
      {"-fpIn", fp + fp.substr(0, 2), 3,
       "netrun: standard input ends inside frame 2: 2 of the frame's 12 bytes (a 4-byte flag word "
       "and 2 floats) are there"},
      {"-fpIn", fp.substr(0, 8), 0, "netrun: standard input ends inside frame 1: 8 of the frame's"},
  };
  for (const Case& c : cases) {
    RunResult r = f.netrun(c.args + " -delay 0 " + w + " - -", c.input);
    EXPECT_EQ(r.status, 1) << c.args << " " << c.input.size();
    EXPECT_EQ(r.out.size(), c.outBytes) << c.args << " " << c.input.size();
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << " " << c.input.size() << ": " << r.err;
  }
}

// Input that is not byte-coded features draws one warning and is read as it
// is: text, PLP frames that missed featnorm, a weights file. The output is
// the same as for frames with plain flags except for the flags' low bits,
// which pass through.
TEST(NetrunCommandLine, InputThatIsNotByteCodedFeaturesIsWarnedOf) {
  Fixture f;
  std::string w = f.net(twoByTwo(0, 1, 0, -1));
  const std::string text = "# tarno\n\nThe acoustic front end.";
  std::string plp;
  for (float v : {0.0f, 13.6f, -2.5f, 0.75f}) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; b++) plp.push_back(static_cast<char>(bits >> (24 - 8 * b)));
  }
  struct Case {
    std::string what;
    std::string input;
    std::string warning;
  };
  const Case cases[] = {
      {"text", text,
       "netrun: warning: frame 1 of standard input has the flag byte 35, not 0 or 128: the input "
       "does not look like byte-coded features (featnorm's output)\n"},
      {"plp", plp, "netrun: warning: frame 2 of standard input has the flag byte 65, not 0 or 128"},
      {"weights", weightsBytes(twoByTwo(0, 1, 0, -1)),
       "netrun: warning: frame 13 of standard input has the flag byte 63"},
  };
  for (const Case& c : cases) {
    RunResult r = f.netrun("-delay 0 " + w + " - -", c.input);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("warning", 1), r.err.rfind("warning")) << c.what << ": one warning";
    std::string plain = c.input;
    for (size_t i = 0; i < plain.size(); i += 4) plain[i] = static_cast<char>(plain[i] & 0x80);
    RunResult q = f.netrun("-delay 0 " + w + " - -", plain);
    EXPECT_EQ(q.err, "") << c.what;
    ASSERT_EQ(r.out.size(), q.out.size()) << c.what;
    for (size_t i = 0; i < r.out.size(); i++)
      EXPECT_EQ(r.out[i], i % 3 ? q.out[i] : c.input[i / 3 * 4]) << c.what << " byte " << i;
  }
  // Frames from featnorm draw none.
  RunResult ok = f.netrun("-delay 0 " + w + " - -", byteFrame(0, {1, 2}) + byteFrame(0x80, {3, 4}));
  EXPECT_EQ(ok.err, "");
}

// The feature file given first: the weights-file check names it and hints at
// the order of the arguments.
TEST(NetrunCommandLine, SwappedWeightsAndFeatureFiles) {
  Fixture f;
  std::string w = f.net(twoByTwo(0, 1, 0, -1));
  std::string features;
  for (int i = 0; i < 20; i++) features += byteFrame(i == 19 ? 0x80 : 0, {i, 1});
  writeFile(f.dir.file("f.norm"), features);
  writeFile(f.dir.file("o.lna"), "KEEP");
  RunResult r = f.netrun(f.dir.file("f.norm") + " " + w + " " + f.dir.file("o.lna"), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "netrun: Reading incorrect weights file!?! Sizes don't match: in " +
                f.dir.file("f.norm") +
                " the first word gives 256 state units, the unit indices 131072; it is not a "
                "weights file; the weights file comes first (netrun {options} weights-file "
                "feature-file out-file): are the weights and the feature file swapped?\n");
  EXPECT_EQ(readFile(f.dir.file("o.lna")), "KEEP");
}

TEST(NetrunCommandLine, BadWeightsFilesStopBeforeAnyOutput) {
  Fixture f;
  struct Case {
    std::string what;
    Net net;
    std::string cut;
    std::string message;
  };
  Net good = twoByTwo(1, 1, 1, 1);
  Net wrongWord0 = good;
  wrongWord0.word0 = 3;
  Net negative = good;
  negative.firstInput = -1;
  Net unordered{1, 3, 2, 3, 5, good.rows, {}};
  unordered.word0 = -1;  // firstComputed - firstState, so only the order is wrong
  Net noOutputs{1, 3, 3, 5, 5, good.rows, {}};
  Net huge{1, 3, 3, 3, 0x7FFFFFF0, {}, {1, 0, 0, 0, 0}};
  Net stateBeyondHidden{1, 2, 4, 5, 7, {}, {}};  // 2 state units, 1 hidden
  const Case cases[] = {
      {"word 0", wrongWord0, "", "Reading incorrect weights file!?! Sizes don't match"},
      {"negative index", negative, "", "unit indices out of order"},
      {"out of order", unordered, "", "unit indices out of order"},
      {"no outputs", noOutputs, "", "unit indices out of order"},
      {"state beyond hidden", stateBeyondHidden, "", "unit indices out of order"},
      {"overflowing sizes", huge, "", "network too large"},
      {"truncated", good, "cut", "ends early"},
  };
  for (const Case& c : cases) {
    std::string bytes =
        c.what == "overflowing sizes" ? weightsBytes(c.net, true) : weightsBytes(c.net);
    if (!c.cut.empty()) bytes.resize(bytes.size() - 4);
    writeFile(f.dir.file("bad.wts"), bytes);
    RunResult r =
        f.netrun(f.dir.file("bad.wts") + " - " + f.dir.file("out"), byteFrame(0x80, {1, 1}));
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("bad.wts"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(readFile(f.dir.file("out")), "") << c.what;
  }
  writeFile(f.dir.file("short.wts"), std::string(4, '\0'));
  RunResult r = f.netrun(f.dir.file("short.wts") + " - -", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("too short"), std::string::npos) << r.err;
}

// -context: phones a and b; a splits into a_1 and a_2 by a context network,
// b has one context-free entry. The main network gives p(a) = 0.8, p(b) =
// 0.2 (outputs ln 4 and 0); its state unit settles at sig(0) = 0.5. The
// context network reads that state: outputs 2 ln3 * 0.5 and 0, so q =
// (0.75, 0.25).
namespace {
struct ContextFixture : Fixture {
  std::string main, ci, cd, list;
  ContextFixture() {
    Net m{1, 2, 3, 4, 6, {{0.0f, 0.0f, 0.0f}, {std::log(4.0f), 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
          {}};
    main = net(m, "main.wts");
    Net c{1, 2, 2, 2, 4, {{0.0f, 2.0f * std::log(3.0f)}, {0.0f, 0.0f}}, {}};
    net(c, "ctx_a.wts");
    ci = dir.file("ci");
    cd = dir.file("cd");
    list = dir.file("list");
    writeFile(ci, "# phones\na\nb\n");
    writeFile(cd, "a_1\na_2\nb\n");
    writeFile(list, dir.file("ctx_a.wts") + "\n");
  }
  RunResult context(const std::string& opts) {
    return netrun(opts + " -delay 0 -context " + list + " " + ci + " " + cd + " " + main + " - -",
                  byteFrame(0x80, {7}));
  }
};
}  // namespace

TEST(NetrunContext, VariantsWeightedByContextNetworkAndAlpha) {
  ContextFixture f;
  struct Case {
    std::string opts;
    std::string codes;
  };
  // alpha 1: (0.6, 0.2, 0.2) -> 12, 38, 38. alpha 0: (0.8, 0.8, 0.2)/1.8 ->
  // 19, 19, 52. alpha 0.5: (0.8*sqrt(.75), 0.4, 0.2)/1.2928 -> 14, 28, 44.
  // A probability floor above 1 skips every context network: as alpha 0.
  const Case cases[] = {{"-alpha 1", "\x0c\x26\x26"},
                        {"-alpha 0", "\x13\x13\x34"},
                        {"", "\x0e\x1c\x2c"},
                        {"-alpha 1 -probfloor 2", "\x13\x13\x34"}};
  for (const Case& c : cases) {
    RunResult r = f.context(c.opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\x80" + c.codes) << c.opts;
  }
  // Float and text output keep the context-independent posteriors.
  RunResult fp = f.context("-fpOut");
  ASSERT_EQ(fp.out.size(), 9u);
  EXPECT_NEAR(floatsAt(fp.out, 1, 2)[0], 0.8f, 1e-6);
  EXPECT_EQ(f.context("-asciiOut").out, "\n128\n0.8000 0.2000 \n");
}

TEST(NetrunContext, MissingBasePhoneContributesNothing) {
  ContextFixture f;
  writeFile(f.cd, "a_1\na_2\nc\n");  // b has no entry
  RunResult r = f.context("-alpha 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Can't find a context phone for baseform b\n"), std::string::npos);
  // a's 0.6 and 0.2 scaled to sum 1 (0.75, 0.25 -> codes 6, 33); c gets 0.
  EXPECT_EQ(r.out, std::string("\x80\x06\x21\xff", 4));
}

TEST(NetrunContext, MismatchedContextFilesAreRejected) {
  struct Case {
    std::string what;
    std::string cd, ci, list;
    Net ctx;
    std::string message;
  };
  Net ctxOk{1, 2, 2, 2, 4, {{0.0f, 0.0f}, {0.0f, 0.0f}}, {}};
  Net tooManyInputs{1, 3, 3, 3, 5, {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}, {}};
  Net threeOutputs{1, 2, 2, 2, 5, {{0, 0}, {0, 0}, {0, 0}}, {}};
  const Case cases[] = {
      {"two inputs, one state unit", "a_1\na_2\nb\n", "a\nb\n", "", tooManyInputs,
       "context network has 2 inputs"},
      {"three outputs, two variants", "a_1\na_2\nb\n", "a\nb\n", "", threeOutputs,
       "context network has 3 outputs"},
      {"phones and outputs differ", "a_1\na_2\nb\n", "a\nb\nc\n", "", ctxOk,
       "3 context-independent phones"},
      {"list too long", "a_1\na_2\nb\n", "a\nb\n", "extra", ctxOk, "2 context networks listed"},
  };
  for (const Case& c : cases) {
    ContextFixture f;
    f.net(c.ctx, "ctx_a.wts");
    writeFile(f.cd, c.cd);
    writeFile(f.ci, c.ci);
    if (!c.list.empty())
      writeFile(f.list, f.dir.file("ctx_a.wts") + "\n" + f.dir.file("ctx_a.wts") + "\n");
    RunResult r = f.context("");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  }
}

// Binary frames are not written to a terminal (run under script(1), which
// gives the program one); text output is.
TEST(NetrunCommandLine, BinaryOutputToATerminalIsRefused) {
  Fixture f;
  std::string w = f.net(twoByTwo(0, 1, 0, -1));
  writeFile(f.dir.file("f.norm"), byteFrame(0x80, {1, 2}));
  struct Case {
    std::string args;
    std::string output;
  };
  const Case cases[] = {
      {"", "netrun: refusing to write phone-probability frames to a terminal"},
      {"-fpOut", "netrun: refusing to write float posterior frames to a terminal"},
      {"-asciiOut", "\r\n128\r\n"},
  };
  for (const Case& c : cases) {
    const std::string cmd = bin("netrun") + " -delay 0 " + c.args + " " + w + " " +
                            quote(f.dir.file("f.norm")) + " -; echo status=$?";
    RunResult r = run("script -qec " + quote(cmd) + " /dev/null");
    EXPECT_EQ(r.out.rfind(c.output, 0), 0u) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.args == "-asciiOut" ? "status=0" : "status=1"), std::string::npos)
        << c.args << ": " << r.out;
  }
}

// A full disk is an error naming the output, in every output form and for
// the usage text too.
TEST(NetrunCommandLine, WriteErrorsAreReported) {
  Fixture f;
  std::string w = f.net(twoByTwo(0, 1, 0, -1));
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {w + " - /dev/full", 28, "netrun: writing /dev/full: No space left on device\n"},
      {w + " - - > /dev/full", 28, "netrun: writing standard output: No space left on device\n"},
      {"-asciiOut " + w + " - - > /dev/full", 28,
       "netrun: writing standard output: No space left on device\n"},
      {"-fpOut " + w + " - - > /dev/full", 28,
       "netrun: writing standard output: No space left on device\n"},
      {"-help > /dev/full", 1, "netrun: write error on standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    RunResult r = f.netrun("-delay 0 " + c.args, byteFrame(0x80, {1, 2}));
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

// A model folder where the weights file is expected: its net.wts, run with
// the delay its network.txt states unless -delay is given; a folder without
// network.txt runs with netrun's default; an unreadable one is named.
// Without a weights argument the shipped model is run.
TEST(NetrunCommandLine, ModelFolderInPlaceOfTheWeights) {
  Fixture f;
  const std::string model = f.dir.file("model");
  ASSERT_EQ(run("mkdir " + quote(model)).status, 0);
  const std::string w = f.net(twoByTwo(2.0f, 3.0f, 0.0f, 1.0f), "model/net.wts");
  const std::string frames = byteFrame(0, {0, 255}) + byteFrame(0, {255, 0}) +
                             byteFrame(0, {128, 10}) + byteFrame(0x80, {30, 200});
  auto out = [&](const std::string& args) {
    RunResult r = f.netrun(args + " - -", frames);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r.out;
  };
  const std::string delay0 = out("-delay 0 " + quote(w)), delay2 = out("-delay 2 " + quote(w));
  ASSERT_NE(delay0, delay2);                    // the frames tell the delays apart
  EXPECT_EQ(out(quote(model)), out(quote(w)));  // no network.txt: the default delay
  writeFile(model + "/network.txt", "# trained with -delay 2\ndelay 2\nnplp 2\n");
  EXPECT_EQ(out(quote(model)), delay2);
  EXPECT_EQ(out("-delay 0 " + quote(model)), delay0);

  ASSERT_EQ(
      run("rm " + quote(model + "/network.txt") + " && mkdir " + quote(model + "/network.txt"))
          .status,
      0);
  RunResult bad = f.netrun(quote(model) + " - -", frames);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cannot read " + model + "/network.txt: a folder"), std::string::npos)
      << bad.err;
  // The shipped model, named and not named, on frames of its 13 inputs.
  std::string coded;
  for (int i = 0; i < 20; i++) {
    std::vector<int> c(13);
    for (int k = 0; k < 13; k++) c[k] = (i * 37 + k * 11) % 256;
    coded += byteFrame(i == 19 ? 0x80 : 0, c);
  }
  const std::string shipped =
      bin("netrun").substr(0, bin("netrun").rfind('/')) + "/../share/tarno/en40";
  RunResult named = f.netrun(quote(shipped + "/net.wts") + " - -", coded);
  RunResult unnamed = f.netrun("- -", coded);
  ASSERT_EQ(unnamed.status, 0) << unnamed.err;
  EXPECT_EQ(unnamed.out.size(), 20u * 41u);
  EXPECT_EQ(unnamed.out, named.out);
}
