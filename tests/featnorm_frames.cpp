// featnorm's frame reader and writer records, in process, and the program
// against broken inputs (a directory, a gzip that fails).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "featnorm/norm.h"
#include "slib/slib.h"
#include "testsupport.h"

using namespace tarno;

namespace {

std::string rasta(const std::vector<std::vector<float>>& frames) {
  std::string s;
  for (const auto& f : frames) s.append(reinterpret_cast<const char*>(f.data()), 4 * f.size());
  return s;
}

}  // namespace

// Each reader keeps its own look-ahead: two rasta_plp streams read in turn
// give each its own frames and end marks (utterances of 2 and 3 frames, and
// of 1 frame, each closed by a sentinel).
TEST(FeatnormFrames, RastaReadersKeepTheirOwnLookAhead) {
  const float s = RASTA_SENTINEL;
  std::string a = rasta({{1, 1}, {2, 2}, {s, 0}, {3, 3}, {4, 4}, {5, 5}, {s, 0}});
  std::string b = rasta({{7, 7}, {s, 0}, {8, 8}, {s, 0}});
  FrameFormat f;
  f.ninp = 2;
  f.layout = kRastaPlp;
  FILE* fa = streamOf(a);
  FILE* fb = streamOf(b);
  FrameReader* ra = newFrameReader(f, fa, "a");
  FrameReader* rb = newFrameReader(f, fb, "b");
  struct Step {
    FrameReader* r;
    int flag;
    float first;
  };
  const Step steps[] = {{ra, 0, 1},  {rb, 128, 7}, {ra, 128, 2}, {rb, 128, 8}, {ra, 0, 3},
                        {rb, -1, 0}, {ra, 0, 4},   {ra, 128, 5}, {ra, -1, 0}};
  float frame[2];
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    const int flag = readFrame(steps[i].r, frame);
    EXPECT_EQ(flag, steps[i].flag) << "step " << i;
    if (flag >= 0) {
      EXPECT_EQ(frame[0], steps[i].first) << "step " << i;
    }
  }
  freeFrameReader(ra);
  freeFrameReader(rb);
  fclose(fa);
  fclose(fb);
}

// The flag of each input layout, with bits 0..6 passed through: a 32-bit
// index word (bit 31 the end mark, swapped from high byte first) and a byte.
TEST(FeatnormFrames, IndexLayoutsGiveTheFlag) {
  const float v = 1.5f;
  uint32_t vb;
  memcpy(&vb, &v, 4);
  std::string hl;
  for (uint32_t w : {0x80000005u, vb}) {
    for (int sh = 24; sh >= 0; sh -= 8) hl.push_back(static_cast<char>(w >> sh));
  }
  FrameFormat f;
  f.ninp = 1;
  f.swap = !SbyteOrderHL();
  FILE* file = streamOf(hl);
  FrameReader* r = newFrameReader(f, file, "hl");
  float x = 0;
  EXPECT_EQ(readFrame(r, &x), 0x85);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(readFrame(r, &x), -1);
  freeFrameReader(r);
  fclose(file);

  std::string i8 = std::string(1, '\x83') + std::string(reinterpret_cast<const char*>(&v), 4);
  f.layout = kIndex8;
  f.swap = false;
  file = streamOf(i8);
  r = newFrameReader(f, file, "i8");
  EXPECT_EQ(readFrame(r, &x), 0x83);
  EXPECT_EQ(x, 1.5f);
  freeFrameReader(r);
  fclose(file);
}

// A block written in one piece is the same bytes as its frames written one
// by one with the block's statistics, in every output layout.
TEST(FeatnormFrames, BlockWriteEqualsFrameWrites) {
  struct Layout {
    bool nopad, fpout;
    int ninp;
  };
  const Layout layouts[] = {
      {false, false, 13}, {true, false, 13}, {false, false, 3}, {false, true, 5}};
  for (const Layout& l : layouts) {
    FrameFormat f;
    f.ninp = l.ninp;
    f.nopad = l.nopad;
    f.fpout = l.fpout;
    const int count = 300;  // past the writer's first buffer
    float** rows = Sfloat2d(count, l.ninp);
    float** copy = Sfloat2d(count, l.ninp);
    for (int i = 0; i < count; i++)
      for (int j = 0; j < l.ninp; j++) copy[i][j] = rows[i][j] = std::sin(0.1f * i * (j + 1)) + j;
    std::vector<float> mean(l.ninp), var(l.ninp);

    FILE* block = streamOf("");
    FrameWriter* w = newFrameWriter(f, block);
    writeBlock(w, rows, count, 0x81, mean.data(), var.data());
    freeFrameWriter(w);

    FILE* single = streamOf("");
    w = newFrameWriter(f, single);
    for (int i = 0; i < count; i++)
      writeFrame(w, i == count - 1 ? 0x81 : 0, copy[i], mean.data(), var.data());
    freeFrameWriter(w);
    const std::string a = contents(block), b = contents(single);
    fclose(block);
    fclose(single);
    const int frameBytes = l.fpout ? 4 + 4 * l.ninp : codedFrameBytes(l.ninp, l.nopad);
    EXPECT_EQ(a.size(), static_cast<size_t>(count * frameBytes));
    EXPECT_TRUE(a == b) << "ninp " << l.ninp << " nopad " << l.nopad << " fpout " << l.fpout;
    Sfree(rows);
    Sfree(copy);
  }
}

TEST(FeatnormFrames, DirectoryAndFailedGzipInputsAreErrors) {
  TempDir dir;
  RunResult r = run(bin("featnorm") + " " + dir.path() + " " + dir.file("out"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("directory"), std::string::npos) << r.err;

  // 40 frames of featplp's layout, compressed and cut short.
  std::string frames;
  for (int i = 0; i < 40; i++) {
    frames += std::string(4, '\0');
    for (int j = 0; j < 13; j++) frames += std::string("\x3f\x80\x00\x00", 4);
  }
  writeFile(dir.file("in.plp"), frames);
  ASSERT_EQ(run("gzip -c " + quote(dir.file("in.plp")) + " | head -c 40 > " +
                quote(dir.file("cut.plp.gz")))
                .status,
            0);
  r = run(bin("featnorm") + " " + dir.file("cut.plp.gz") + " " + dir.file("out"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err, "");
}

// featnorm's work on frames in memory gives the bytes of its stream loop:
// the codes (byte-coded output), the normalised values (-fpout) and the
// flags, for utterances closed by their marks, one left open at the end, a
// mark with other flag bits, an utterance past the first block's 128 rows,
// and -nobuffer's seeding block then running statistics.
TEST(FeatnormFrames, FramesInMemoryGiveTheStreamsBytes) {
  struct Case {
    const char* name;
    std::vector<int> lengths;  // utterances; a negative length is left unmarked
    bool nobuffer;
    int ninp;
  };
  const Case cases[] = {
      {"three utterances", {5, 1, 40}, false, 13},
      {"open at the end", {7, -9}, false, 4},
      {"past the first block", {300}, false, 13},
      {"nobuffer", {50, 200, -30}, true, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> frames;
    std::vector<unsigned char> flags;
    std::string stream;  // the same frames as featplp's records, in host order
    int k = 0;
    for (int length : c.lengths) {
      const int n = length < 0 ? -length : length;
      for (int f = 0; f < n; f++, k++) {
        const bool last = length > 0 && f == n - 1;
        const unsigned char flag =
            static_cast<unsigned char>((last ? 0x80 : 0) | (k % 5 == 0 ? 3 : 0));
        flags.push_back(flag);
        const uint32_t word = (last ? 0x80000000u : 0u) | (flag & 0x7F);
        stream.append(reinterpret_cast<const char*>(&word), 4);
        for (int j = 0; j < c.ninp; j++) {
          const float x = std::sin(0.37f * k + j) * (j + 1) + 0.01f * k;
          frames.push_back(x);
          stream.append(reinterpret_cast<const char*>(&x), 4);
        }
      }
    }
    const long count = static_cast<long>(flags.size());
    std::vector<unsigned char> codes(frames.size()), outFlags(count);
    std::vector<float> values(frames.size());
    EXPECT_EQ(normaliseInMemory(frames.data(), flags.data(), count, c.ninp, 0.01f, c.nobuffer,
                                values.data(), codes.data(), outFlags.data()),
              count);
    for (int fpout = 0; fpout < 2; fpout++) {
      FrameFormat format;
      format.ninp = c.ninp;
      format.fpout = fpout;
      FILE* in = streamOf(stream);
      FrameReader* reader = newFrameReader(format, in, "frames");
      FILE* out = tmpfile();
      ASSERT_NE(out, nullptr);
      FrameWriter* writer = newFrameWriter(format, out);
      normaliseStream(reader, writer, 0.01f, c.nobuffer);
      freeFrameReader(reader);
      freeFrameWriter(writer);
      fclose(in);
      const std::string written = contents(out);
      fclose(out);
      const size_t frameBytes = fpout ? 4 + 4 * c.ninp : codedFrameBytes(c.ninp, 0);
      ASSERT_EQ(written.size(), frameBytes * count);
      std::string want;
      for (long f = 0; f < count; f++) {
        std::string frame(frameBytes, '\0');
        if (fpout) {
          const int32_t word = outFlags[f];
          std::memcpy(&frame[0], &word, 4);
          std::memcpy(&frame[4], &values[f * c.ninp], 4 * c.ninp);
        } else {
          frame[0] = static_cast<char>(outFlags[f]);
          std::memcpy(&frame[1], &codes[f * c.ninp], c.ninp);
        }
        want += frame;
      }
      EXPECT_TRUE(written == want) << (fpout ? "values" : "codes");
    }
  }
}
