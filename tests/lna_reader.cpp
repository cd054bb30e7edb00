// The LNA frame reader: utterances split at the end flag, the last one
// without a flag, faults (a frame cut short, a bad sum) handed over after
// the frames before them, from files and from pipes alike.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "slib/lna/lna.h"
#include "testsupport.h"

using namespace tarno;

namespace {

// A frame of 3 phones: `best` at code 0 (p ~ 0.98), the others at 255.
std::string frame(int best, bool last = false) {
  std::string f(4, static_cast<char>(255));
  f[0] = last ? static_cast<char>(SLNA_END_OF_UTTERANCE) : 0;
  f[1 + best] = 0;
  return f;
}

// Every utterance of `bytes` as "phone phone ...|" strings, the best phone
// of each frame, and the fault met ("" when none).
std::string utterances(const std::string& bytes, int checkSum, std::string* fault) {
  FILE* f = streamOf(bytes);
  SlnaReader* r = SlnaOpenReader(f, "x.lna", 3, checkSum, "p.phi");
  std::string out;
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    const int got = SlnaReadFrame(r, &codes, &last);
    if (got <= 0) break;
    for (int p = 0; p < 3; p++)
      if (codes[p] == 0) out += std::to_string(p);
    out += last ? "|" : " ";
  }
  *fault = r->error;
  SlnaCloseReader(r);
  fclose(f);
  return out;
}

}  // namespace

TEST(LnaReader, CodesStandForTheCentresOfTheirIntervals) {
  const int codes[] = {0, 1, 24, 255};
  for (int c : codes) EXPECT_FLOAT_EQ(SlnaCodeToLog(c), static_cast<float>(-(c + 0.5) / 24.0));
  // Consistent with the encoder: the centre of code c encodes as c.
  for (int c = 0; c < 255; c++) {
    const float p = std::exp(SlnaCodeToLog(c));
    unsigned char back = 0;
    Slinear2lna(&p, &back, 1);
    EXPECT_EQ(back, c);
  }
}

TEST(LnaReader, FramesUtterancesAndFaults) {
  struct Case {
    std::string what, bytes;
    int checkSum;
    std::string frames, fault;
  } cases[] = {
      {"two utterances", frame(0) + frame(1, true) + frame(2, true), 1, "0 1|2|", ""},
      {"no flag at the end", frame(0, true) + frame(1) + frame(1), 1, "0|1 1 ", ""},
      {"empty input", "", 1, "", ""},
      {"cut short", frame(0) + frame(1).substr(0, 2), 1, "0 ",
       "x.lna: input ends inside frame 1 (2 of 4 bytes for 3 phones)\n"},
      {"sum far from 1", frame(0) + std::string("\0\377\377\377", 4), 1, "0 ",
       "x.lna: frame 1: its probabilities sum to 0.00, not 1: are the frames for a phone set "
       "of 3 phones (p.phi)?\n"},
      {"sum not checked", frame(0) + std::string("\x80\377\377\377", 4), 0, "0 |", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fault;
    EXPECT_EQ(utterances(c.bytes, c.checkSum, &fault), c.frames);
    EXPECT_EQ(fault, c.fault);
  }
}

// Whole utterances: the frames before a fault come first, the next call
// ends the process with it; a pipe reads like a file.
TEST(LnaReader, UtteranceAtATime) {
  TempDir dir;
  const std::string bytes = frame(0) + frame(1, true) + frame(2) + frame(2) + frame(0).substr(0, 3);
  writeFile(dir.file("u.lna"), bytes);
  for (const std::string& source : {std::string("file"), std::string("pipe")}) {
    SCOPED_TRACE(source);
    FILE* f = source == "file" ? fopen(dir.file("u.lna").c_str(), "rb")
                               : popen(("cat " + quote(dir.file("u.lna"))).c_str(), "r");
    SlnaReader* r = SlnaOpenReader(f, "-", 3, 1, nullptr);
    const unsigned char* codes = nullptr;
    ASSERT_EQ(SlnaReadUtterance(r, &codes, 0), 2);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[3 + 1], 0);
    ASSERT_EQ(SlnaReadUtterance(r, &codes, 0), 2);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EXIT(SlnaReadUtterance(r, &codes, 0), testing::ExitedWithCode(1),
                "standard input: input ends inside frame 4 \\(3 of 4 bytes for 3 phones\\)");
    SlnaCloseReader(r);
    source == "file" ? fclose(f) : pclose(f);
  }
  // An utterance longer than the limit is refused.
  FILE* f = streamOf(frame(0) + frame(0) + frame(0, true));
  SlnaReader* r = SlnaOpenReader(f, "long.lna", 3, 1, nullptr);
  const unsigned char* codes = nullptr;
  EXPECT_EXIT(SlnaReadUtterance(r, &codes, 2), testing::ExitedWithCode(1),
              "long.lna: an utterance longer than 2 frames");
  SlnaCloseReader(r);
  fclose(f);
}

// Byte-coded feature frames: the same reader over frames with pad bytes,
// which it skips; the flag byte stays in reader->frame; a frame cut short is
// named with the frame's layout and the caller's hint.
TEST(LnaReader, ByteCodedFramesOfEverySize) {
  struct Case {
    int channels, frameBytes;
  } cases[] = {{13, 16}, {13, 14}, {3, 4}, {1, 4}, {2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels in " + std::to_string(c.frameBytes));
    std::string bytes;
    for (int f = 0; f < 5; f++) {
      std::string frame(static_cast<size_t>(c.frameBytes), '\0');
      frame[0] = static_cast<char>(f == 2 || f == 4 ? SBYTE_END_OF_UTTERANCE | 1 : 0);
      for (int i = 0; i < c.channels; i++) frame[1 + i] = static_cast<char>(10 * f + i);
      // Pad bytes that are not zero must not reach the codes either.
      for (int k = c.channels + 1; k < c.frameBytes; k++) frame[k] = '\x7f';
      bytes += frame;
    }
    FILE* f = streamOf(bytes + std::string(2, '\0'));
    SlnaReader* r = SbyteOpenReader(f, "in.ftr", c.channels, c.frameBytes, "check -ninp");
    const unsigned char* codes = nullptr;
    int last = 0;
    for (int frame = 0; frame < 5; frame++) {
      ASSERT_EQ(SlnaReadFrame(r, &codes, &last), 1) << frame;
      EXPECT_EQ(last, frame == 2 || frame == 4);
      EXPECT_EQ(r->frame[0], frame == 2 || frame == 4 ? 0x81 : 0);
      for (int i = 0; i < c.channels; i++) EXPECT_EQ(codes[i], 10 * frame + i);
    }
    EXPECT_EQ(SlnaReadFrame(r, &codes, &last), -1);
    EXPECT_EQ(std::string(r->error), "in.ftr ends inside frame 6: 2 of the frame's " +
                                         std::to_string(c.frameBytes) + " bytes (a flag byte, " +
                                         std::to_string(c.channels) + " feature codes and " +
                                         std::to_string(c.frameBytes - c.channels - 1) +
                                         " pad bytes) are there; check -ninp\n");
    SlnaCloseReader(r);
    fclose(f);
  }
  // Utterance at a time, as for LNA frames.
  FILE* f = streamOf(std::string("\0\1\2\0\x80\3\4\0\0\5\6\0", 12));
  SlnaReader* r = SbyteOpenReader(f, "-", 2, 4, nullptr);
  const unsigned char* codes = nullptr;
  ASSERT_EQ(SlnaReadUtterance(r, &codes, 0), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(codes), 4), std::string("\1\2\3\4", 4));
  ASSERT_EQ(SlnaReadUtterance(r, &codes, 0), 1);
  EXPECT_EQ(codes[1], 6);
  EXPECT_EQ(SlnaReadUtterance(r, &codes, 0), 0);
  SlnaCloseReader(r);
  fclose(f);
  // A frame size that cannot hold the channels, or holds more than padding.
  EXPECT_EXIT(SbyteOpenReader(stdin, "x", 13, 13, nullptr), testing::ExitedWithCode(1),
              "x: frames of 13 channels in 13 bytes: expected 1 to 65536 channels in 14 to 17");
  EXPECT_EXIT(SbyteOpenReader(stdin, "x", 3, 8, nullptr), testing::ExitedWithCode(1),
              "x: frames of 3 channels in 8 bytes");
}
