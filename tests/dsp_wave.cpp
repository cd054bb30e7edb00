// The framed sample reader (file types, DC filter, opening read, window
// timing, online end-of-utterance marks), WAVE headers (longer format
// chunks, other chunks before "data", truncated and hostile headers) and the
// whole-file reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "slib/dsp/wave.h"
#include "testsupport.h"

namespace {

using tarno::streamOf;

// Samples given as ints (all within 16 bits) in either byte order.
std::string samplesHL(const std::vector<int>& s) {
  return tarno::samplesHL(std::vector<int16_t>(s.begin(), s.end()));
}
std::string samplesLH(const std::vector<int>& s) {
  return tarno::samplesLH(std::vector<int16_t>(s.begin(), s.end()));
}

std::string le32(uint32_t v) {
  std::string b;
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}
std::string le16(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

std::vector<int> ramp(int n, int step) {
  std::vector<int> s(n);
  for (int i = 0; i < n; ++i) s[i] = (i * step) % 30000;
  return s;
}

// All windows of one utterance (until the first negative count).
std::vector<std::vector<float>> readWindows(SfreadSamplesState* st) {
  std::vector<std::vector<float>> windows;
  std::vector<float> w(st->window);
  while (SfreadSamples(st, w.data()) >= 0) windows.push_back(w);
  return windows;
}

TEST(SampleReader, FilterCoefficients) {
  struct Case {
    float fs, fc, a, g, c;
  };
  const Case cases[] = {{16000, 4, 0.99843043f, 1.0007857f, 0.0015708023f}, {16000, 0, 1, 1, 0}};
  for (const auto& k : cases) {
    FILE* fp = streamOf(samplesHL(ramp(600, 1)));
    SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_RAW_HL, k.fs, k.fc, 256, 512);
    ASSERT_NE(st, nullptr);
    EXPECT_FLOAT_EQ(st->pole, k.a);
    EXPECT_FLOAT_EQ(st->gain, k.g);
    EXPECT_FLOAT_EQ(st->coeff, k.c);
    EXPECT_EQ(st->samFreq, k.fs);
    SfreadSamplesFree(st);
    std::fclose(fp);
  }
}

TEST(SampleReader, WindowCountsFollowStreamLength) {
  struct Case {
    int samples, frame, window, windows;
  };
  const Case cases[] = {
      {16000, 256, 512, 62}, {255, 256, 512, 0}, {256, 256, 512, 1}, {1000, 256, 512, 3},
      {1000, 100, 100, 10},  {999, 100, 100, 9}, {5, 2, 3, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.samples) + " " + std::to_string(k.frame) + " " +
                 std::to_string(k.window));
    FILE* fp = streamOf(samplesHL(ramp(k.samples, 7)));
    SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_RAW_HL, 16000, 4, k.frame, k.window);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(static_cast<int>(readWindows(st).size()), k.windows);
    SfreadSamplesFree(st);
    std::fclose(fp);
  }
}

TEST(SampleReader, EmptyStreamGivesNoReader) {
  FILE* fp = streamOf("");
  EXPECT_EQ(SfreadSamplesInit(fp, SFTYPE_RAW_HL, 16000, 4, 256, 512), nullptr);
  // Without overlap there is no opening read, but a stream at its end still
  // gives no reader; an overlap of one sample (h = 0) likewise.
  EXPECT_EQ(SfreadSamplesInit(fp, SFTYPE_RAW_HL, 16000, 4, 256, 256), nullptr);
  EXPECT_EQ(SfreadSamplesInit(fp, SFTYPE_RAW_HL | SFTYPE_ONLINE, 16000, 4, 256, 257), nullptr);
  std::fclose(fp);
  // One sample left is enough for a reader; looking at it consumes nothing.
  fp = streamOf(samplesHL({0x1234}));
  SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_RAW_HL, 16000, 0, 2, 2);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->count, 0);
  EXPECT_EQ(st->dcState, 0.0f);
  EXPECT_EQ(st->carry, nullptr);
  std::vector<float> w(2);
  EXPECT_LT(SfreadSamples(st, w.data()), 0);
  EXPECT_EQ(w[0], 0x1234);  // cut-off 0: the sample itself
  SfreadSamplesFree(st);
  std::fclose(fp);
}

// A caller that makes reader after reader on an online stream, as featplp
// -online does, comes to an end for every window/frame pair, also without
// overlap, where no opening read can find the end of the stream.
TEST(SampleReader, OnlineReaderLoopEndsWithoutOverlap) {
  std::vector<int> stream;
  for (int len : {300, 0, 256, 100}) {
    for (int i = 0; i < len; ++i) stream.push_back(5 + i % 9);
    stream.push_back(-32768);
  }
  const std::string bytes = samplesHL(stream);
  struct Case {
    int frame, window;
    std::vector<size_t> windows;  // per utterance
  };
  const Case cases[] = {{128, 128, {2, 0, 2, 0}},
                        {256, 256, {1, 0, 1, 0}},
                        {2, 3, {150, 0, 128, 50}},
                        // With overlap the opening read ends the empty utterance at its mark.
                        {128, 256, {2, 0, 2, 0}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.frame) + " " + std::to_string(k.window));
    for (const std::string& input : {bytes, std::string()}) {
      FILE* fp = streamOf(input);
      std::vector<size_t> windows;
      while (SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_RAW_HL | SFTYPE_ONLINE, 16000, 4,
                                                        k.frame, k.window)) {
        windows.push_back(readWindows(st).size());
        SfreadSamplesFree(st);
        ASSERT_LE(windows.size(), 10u) << "no end of the stream";
      }
      std::fclose(fp);
      EXPECT_EQ(windows, input.empty() ? std::vector<size_t>{} : k.windows);
    }
  }
}

// An opening read shorter than h: the mean is that of the samples read, and
// the zeros filling the rest of the h places become -mean. Here h = 4 and
// m = 4; the two samples are followed by the end of the stream.
TEST(SampleReader, ShortOpeningReadFillsWithMinusTheMean) {
  FILE* fp = streamOf(samplesHL({10, 20}));
  SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_RAW_HL, 16000, 4, 2, 10);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->dcState, 15.0f);
  EXPECT_EQ(st->count, 4);
  const auto windows = readWindows(st);
  ASSERT_EQ(windows.size(), 2u);  // counts 2 and 0, then -2
  EXPECT_EQ(windows[0], (std::vector<float>{0, 0, 0, 0, -5, 5, -15, -15, 0, 0}));
  EXPECT_EQ(windows[1], (std::vector<float>{0, 0, -5, 5, -15, -15, 0, 0, 0, 0}));
  SfreadSamplesFree(st);
  std::fclose(fp);
}

// Samples rising by 50: the first window holds 128 zeros, the first 128
// samples minus their mean 3175 (unfiltered), then filtered samples from
// sample 128 on, the filter state starting at that mean. The next window
// starts with the last 256 values of this one.
TEST(SampleReader, FirstWindowTimingAndFilterStart) {
  const std::vector<int> s = ramp(1000, 50);
  FILE* fp = streamOf(samplesHL(s));
  SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_RAW_HL, 16000, 4, 256, 512);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->count, 128);
  EXPECT_EQ(st->dcState, 3175.0f);
  std::vector<float> w(512), w2(512);
  ASSERT_EQ(SfreadSamples(st, w.data()), 128);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(w[i], 0.0f) << i;
  EXPECT_EQ(w[128], -3175.0f);
  EXPECT_EQ(w[129], -3125.0f);
  EXPECT_EQ(w[255], 3175.0f);
  const float a = 0.99843043f, g = 1.0007857f, c = 0.0015708023f;
  float state = 3175.0f;
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(s[128 + i]);
    state = a * state + c * x;
    ASSERT_FLOAT_EQ(w[256 + i], g * x - state) << i;
  }
  ASSERT_EQ(SfreadSamples(st, w2.data()), 128);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(w2[i], w[256 + i]) << i;
  SfreadSamplesFree(st);
  std::fclose(fp);
}

// Every raw type reads the same samples from its own byte order; the cut-off
// of 0 makes each filtered value the sample minus the opening mean.
TEST(SampleReader, RawTypesByteOrders) {
  const std::vector<int> s = {1000, -2000, 300, 0x1234, -32767, 5, 6, 7, 8, 9, 10, 11};
  const bool hostLH = SbyteOrderLH() != 0;
  struct Case {
    int type;
    std::string bytes;
  };
  const Case cases[] = {
      {SFTYPE_RAW_HL, samplesHL(s)},
      {SFTYPE_RAW_LH, samplesLH(s)},
      {SFTYPE_RAW, hostLH ? samplesLH(s) : samplesHL(s)},
      {SFTYPE_RAW_SWAPPED, hostLH ? samplesHL(s) : samplesLH(s)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    FILE* fp = streamOf(k.bytes);
    SfreadSamplesState* st = SfreadSamplesInit(fp, k.type, 8000, 0, 4, 8);
    ASSERT_NE(st, nullptr);
    const float mean = (1000.0f - 2000.0f) / 2.0f;
    EXPECT_EQ(st->dcState, mean);
    const auto windows = readWindows(st);
    ASSERT_EQ(windows.size(), 3u);  // steps of 4, 4 and 2 samples after the opening 2
    const std::vector<float> first = {
        0, 0, 1000 - mean, -2000 - mean, 300 - mean, 0x1234 - mean, -32767 - mean, 5 - mean};
    EXPECT_EQ(windows[0], first);
    EXPECT_EQ(windows[1][7], 9 - mean);
    SfreadSamplesFree(st);
    std::fclose(fp);
  }
}

// Reads one utterance per reader until creation returns none.
std::vector<std::vector<std::vector<float>>> readUtterances(const std::string& bytes) {
  FILE* fp = streamOf(bytes);
  std::vector<std::vector<std::vector<float>>> utts;
  while (SfreadSamplesState* st =
             SfreadSamplesInit(fp, SFTYPE_RAW_HL | SFTYPE_ONLINE, 16000, 4, 256, 512)) {
    utts.push_back(readWindows(st));
    SfreadSamplesFree(st);
  }
  std::fclose(fp);
  return utts;
}

TEST(SampleReader, OnlineMarksEndUtterances) {
  std::vector<int> stream;
  for (int len : {600, 200, 1100, 384}) {
    for (int i = 0; i < len; ++i) stream.push_back(1 + i % 500);
    stream.push_back(-32768);
  }
  const auto utts = readUtterances(samplesHL(stream));
  ASSERT_EQ(utts.size(), 4u);
  EXPECT_EQ(utts[0].size(), 2u);
  EXPECT_EQ(utts[1].size(), 0u);
  EXPECT_EQ(utts[2].size(), 4u);
  EXPECT_EQ(utts[3].size(), 1u);  // mark right after a full step: no extra window
  // The mark in the middle of a step: 600 - 128 - 256 = 216 filtered samples,
  // then zeros.
  const auto& last = utts[0][1];
  for (int i = 256; i < 256 + 216; ++i) ASSERT_NE(last[i], 0.0f) << i;
  for (int i = 256 + 216; i < 512; ++i) ASSERT_EQ(last[i], 0.0f) << i;
  // Each utterance starts afresh: its opening samples minus their own mean.
  EXPECT_EQ(utts[2][0][128], 1.0f - 64.5f);
}

// A mark among the opening samples ends its utterance too: an empty
// utterance or one shorter than the opening read gives the windows of a
// file of its samples (none here), and the next utterance those it gives
// alone.
TEST(SampleReader, OnlineShortUtterancesEndAtTheirMarks) {
  const std::vector<int> next = ramp(400, 3);
  const auto alone = readUtterances(samplesHL(next) + samplesHL({-32768}));
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(alone[0].size(), 1u);
  for (int shortLength : {0, 1, 50, 127}) {
    SCOPED_TRACE(shortLength);
    std::vector<int> stream(shortLength, 7);
    stream.push_back(-32768);
    stream.insert(stream.end(), next.begin(), next.end());
    stream.push_back(-32768);
    const auto utts = readUtterances(samplesHL(stream));
    ASSERT_EQ(utts.size(), 2u);
    EXPECT_EQ(utts[0].size(), 0u);
    EXPECT_EQ(utts[1], alone[0]);
  }
  // With a window of four frames the opening read (h = 96) outlasts a
  // frame: 50 samples give a window, as a file of them does.
  auto windowsOf = [](const std::string& bytes, int fileInfo) {
    FILE* fp = streamOf(bytes);
    std::vector<std::vector<std::vector<float>>> utts;
    while (SfreadSamplesState* st = SfreadSamplesInit(fp, fileInfo, 16000, 4, 64, 256)) {
      utts.push_back(readWindows(st));
      SfreadSamplesFree(st);
      if (!(fileInfo & SFTYPE_ONLINE)) break;
    }
    std::fclose(fp);
    return utts;
  };
  const std::vector<int> fifty = ramp(50, 11);
  const auto file = windowsOf(samplesHL(fifty), SFTYPE_RAW_HL);
  ASSERT_EQ(file.size(), 1u);
  ASSERT_EQ(file[0].size(), 1u);
  const auto online = windowsOf(samplesHL(fifty) + samplesHL({-32768}) + samplesHL(next),
                                SFTYPE_RAW_HL | SFTYPE_ONLINE);
  ASSERT_EQ(online.size(), 2u);
  EXPECT_EQ(online[0], file[0]);
}

// A stream whose reads deliver a few bytes at a time (1 to 7, in turn), so
// that samples and marks straddle the stream's buffer fills, as they may on
// a pipe.
struct Trickle {
  std::string bytes;
  size_t at = 0;
  size_t turn = 0;
};
FILE* trickleOf(const std::string& bytes) {
  cookie_io_functions_t io = {};
  io.read = [](void* c, char* buf, size_t size) -> ssize_t {
    Trickle* t = static_cast<Trickle*>(c);
    size_t n = std::min({size, 1 + t->turn++ % 7, t->bytes.size() - t->at});
    std::memcpy(buf, t->bytes.data() + t->at, n);
    t->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* c) {
    delete static_cast<Trickle*>(c);
    return 0;
  };
  return fopencookie(new Trickle{bytes}, "rb", io);
}

TEST(SampleReader, OnlineReadsAlikeHoweverTheBytesArrive) {
  std::vector<int> stream;
  for (int len : {600, 0, 3, 1100, 256, 129}) {
    for (int i = 0; i < len; ++i) stream.push_back((i * 37) % 2000 - 1000);
    stream.push_back(-32768);
  }
  const std::string bytes = samplesHL(stream) + "\x01";  // and an odd trailing byte
  for (int frame : {256, 7}) {
    SCOPED_TRACE(frame);
    std::vector<std::vector<std::vector<float>>> runs;
    for (FILE* fp : {streamOf(bytes), trickleOf(bytes)}) {
      std::vector<std::vector<float>> all;
      int utterances = 0;
      while (SfreadSamplesState* st =
                 SfreadSamplesInit(fp, SFTYPE_RAW_HL | SFTYPE_ONLINE, 16000, 4, frame, 512)) {
        for (auto& w : readWindows(st)) all.push_back(w);
        SfreadSamplesFree(st);
        ++utterances;
      }
      EXPECT_EQ(utterances, 6);
      std::fclose(fp);
      runs.push_back(all);
    }
    EXPECT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
  }
}

TEST(SampleReader, OnlineMarkComparedInFileByteOrder) {
  // LH file on any host: the mark is the stored bytes 00 80.
  std::vector<int> s(300, 11);
  s.push_back(-32768);
  std::string bytes = samplesLH(s) + samplesLH(std::vector<int>(300, 5));
  FILE* fp = streamOf(bytes);
  SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_RAW_LH | SFTYPE_ONLINE, 16000, 4, 256, 512);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(readWindows(st).size(), 1u);  // 128 + 172 samples
  SfreadSamplesFree(st);
  std::fclose(fp);
}

// Format chunk of 18 bytes, an odd-length chunk before "data" with its pad
// byte, and a metadata chunk after the data chunk, which must not be read
// as samples.
std::string waveFile(const std::vector<int>& samples, uint32_t rate = 22050, uint16_t channels = 1,
                     uint16_t bits = 16, uint16_t tag = 1) {
  std::string b = "RIFF" + le32(1234) + "WAVE" + "fmt " + le32(18) + le16(tag) + le16(channels) +
                  le32(rate) + le32(rate * 2) + le16(2) + le16(bits) + le16(0xbeef);
  b += "LIST" + le32(3) + "abc" + std::string(1, '\0');
  b += "data" + le32(static_cast<uint32_t>(2 * samples.size())) + samplesLH(samples);
  b += "id3 " + le32(6) + "ID3tag";
  return b;
}

TEST(WaveHeader, ReaderSkipsExtraFormatBytesAndOtherChunks) {
  std::vector<int> s = ramp(40, 13);
  FILE* fp = streamOf(waveFile(s));
  SfreadSamplesState* st = SfreadSamplesInit(fp, SFTYPE_WAVE, 0, 0, 10, 10);
  ASSERT_NE(st, nullptr);
  ASSERT_NE(st->header, nullptr);
  EXPECT_EQ(st->header->riffLength, 1234u);
  EXPECT_EQ(st->header->sampleRate, 22050u);
  EXPECT_EQ(st->header->avgBytesPerSec, 44100u);
  EXPECT_EQ(st->header->blockAlign, 2);
  EXPECT_EQ(st->header->dataLength, 80u);
  EXPECT_EQ(st->samFreq, 22050.0f);
  const auto windows = readWindows(st);
  ASSERT_EQ(windows.size(), 4u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(windows[i / 10][i % 10], static_cast<float>(s[i])) << i;
  SfreadSamplesFree(st);
  std::fclose(fp);

  fp = streamOf(waveFile(s));
  st = SfreadSamplesInit(fp, SFTYPE_WAVE, 8000, 4, 10, 10);
  EXPECT_EQ(st->samFreq, 8000.0f);  // a given frequency overrides the header
  SfreadSamplesFree(st);
  std::fclose(fp);
}

TEST(WaveHeader, WriterProducesTheLayoutTheReaderReads) {
  const SwavHeader h = {36 + 200, 1, 1, 16000, 32000, 2, 16, 200};
  FILE* fp = std::tmpfile();
  SfwriteWavHeader(fp, h);
  const long size = std::ftell(fp);
  EXPECT_EQ(size, 44);
  std::rewind(fp);
  std::string bytes(44, '\0');
  ASSERT_EQ(std::fread(&bytes[0], 1, 44, fp), 44u);
  EXPECT_EQ(bytes, "RIFF" + le32(236) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
                       le32(16000) + le32(32000) + le16(2) + le16(16) + "data" + le32(200));
  std::rewind(fp);
  const SwavHeader r = SfreadWavHeader(fp);
  EXPECT_EQ(std::memcmp(&r, &h, sizeof h), 0);
  EXPECT_EQ(std::ftell(fp), 44);
  std::fclose(fp);
}

void openWave(const std::string& bytes, int fileInfo = SFTYPE_WAVE) {
  FILE* fp = streamOf(bytes);
  SfreadSamplesInit(fp, fileInfo, 0, 4, 256, 512);
  std::exit(0);
}

TEST(WaveHeaderDeathTest, BadHeadersGiveTheirMessages) {
  const std::string good = waveFile({1, 2, 3});
  auto patch = [&good](size_t at, const std::string& with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  struct Case {
    std::string bytes, message;
  };
  const Case cases[] = {
      {patch(0, "RIFX"), "^SfreadWavHeader: file did not start with \"RIFF\"\n$"},
      {patch(8, "WAVF"), "^SfreadWavHeader: not yet able to skip over non-\"WAVE\" chunk\n$"},
      {patch(12, "fmt_"), "^SfreadWavHeader: expecting \"fmt \" chunk\n$"},
      {patch(16, le32(14)), "^SfreadWavHeader: expected sub-chuck of at least length 16: 14\n$"},
      {patch(20, le16(3)), "^SfreadWavHeader: can only deal with PCM format\n$"},
      {patch(22, le16(2)), "^SfreadSamplesInit: can only read mono files\n$"},
      {patch(34, le16(8)), "^SfreadSamplesInit: can only read 16 bits-per-sample files\n$"},
      {patch(24, le32(0)), "^SfreadSamplesInit: WAVE header gives a sampling rate of 0\n$"},
  };
  for (const auto& k : cases) EXPECT_EXIT(openWave(k.bytes), testing::ExitedWithCode(1), k.message);
}

// Every truncation of a header, and chunk lengths far beyond the file, end
// with one message rather than a hang or a read past the data.
TEST(WaveHeaderDeathTest, TruncatedAndHostileHeadersPanic) {
  const std::string good = waveFile({});
  const size_t headerEnd = good.find("data") + 8;
  const std::string cut =
      "^SfreadWavHeader: the file ends inside its WAVE header \\(no \"data\" chunk\\)\n$";
  for (size_t len = 0; len < headerEnd; ++len) {
    SCOPED_TRACE(len);
    EXPECT_EXIT(openWave(good.substr(0, len)), testing::ExitedWithCode(1), cut);
  }
  std::string hostile = good;
  hostile.replace(16, 4, le32(0xffffffffu));  // format chunk "4 GB long"
  EXPECT_EXIT(openWave(hostile), testing::ExitedWithCode(1), cut);
  hostile = good;
  hostile.replace(42, 4, le32(0xffffffffu));  // other chunk "4 GB long", pad byte and all
  EXPECT_EXIT(openWave(hostile), testing::ExitedWithCode(1), cut);
  // No "data" chunk at all: chunks are skipped until the stream ends.
  EXPECT_EXIT(openWave(good.substr(0, 50) + "JUNK" + le32(2) + "xy"), testing::ExitedWithCode(1),
              cut);
}

TEST(WaveHeaderDeathTest, WriterRefusesNonPcm) {
  SwavHeader h = {0, 3, 1, 16000, 32000, 2, 16, 0};
  EXPECT_EXIT(SfwriteWavHeader(std::tmpfile(), h), testing::ExitedWithCode(1),
              "^SfwriteWavHeader: can only deal with PCM format\n$");
}

// A pipe holding `bytes` (small enough for the pipe's buffer), read end.
FILE* pipeOf(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  if (!bytes.empty() &&
      write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  close(fds[1]);
  return fdopen(fds[0], "rb");
}

std::string rest(FILE* fp) {
  std::string b;
  for (int c; (c = std::getc(fp)) != EOF;) b += static_cast<char>(c);
  return b;
}

// Telling a WAVE file from raw samples consumes nothing, on a file or a
// pipe, whatever the stream holds.
TEST(WaveHeader, PeekLeavesEveryByteInTheStream) {
  const std::string wave = waveFile({1, 2, 3});
  struct Case {
    std::string bytes;
    int isWave;
  };
  const Case cases[] = {{wave, 1},
                        {"", 0},
                        {"R", 0},
                        {"RIF", 0},
                        {"RIFF", 1},
                        {"RIFX" + wave.substr(4), 0},
                        {samplesHL({0x5249, 0x4647, 7}), 0}};
  for (const auto& k : cases) {
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(std::to_string(k.bytes.size()) +
                   (pipe ? " bytes on a pipe" : " bytes in a file"));
      FILE* fp = pipe ? pipeOf(k.bytes) : streamOf(k.bytes);
      EXPECT_EQ(SfpeekWave(fp), k.isWave);
      EXPECT_EQ(rest(fp), k.bytes);
      std::fclose(fp);
    }
  }
  FILE* fp = pipeOf(wave);
  ASSERT_EQ(SfpeekWave(fp), 1);
  EXPECT_EQ(SfreadWavHeader(fp).sampleRate, 22050u);
  EXPECT_EQ(rest(fp).substr(0, 6), samplesLH({1, 2, 3}));
  std::fclose(fp);
}

// The data chunk's stream: exactly the chunk's bytes, whatever follows it;
// a size of 0 or one past the end of the file reads to the end of the file
// with a warning.
TEST(WaveHeader, DataStreamHoldsTheDataChunk) {
  const std::string head = "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
                           le32(16000) + le32(32000) + le16(2) + le16(16);
  const std::string samples = samplesLH(ramp(600, 37));
  const std::string id3 = "id3 " + le32(4096) + std::string(4096, 'M');
  struct Case {
    std::string name, bytes, want, warning;
  };
  const Case cases[] = {
      {"metadata after the data", head + "data" + le32(1200) + samples + id3, samples, ""},
      {"size of 500 samples", head + "data" + le32(1000) + samples, samples.substr(0, 1000), ""},
      {"odd chunk with its pad byte",
       head + "LIST" + le32(5) + "abcde" + std::string(1, '\0') + "data" + le32(1200) + samples,
       samples, ""},
      {"odd data size", head + "data" + le32(3) + samples, samples.substr(0, 3), ""},
      {"size 0", head + "data" + le32(0) + samples + "tail", samples + "tail",
       "t.wav: the WAVE data chunk gives its size as 0 (a recording that was not finished?): "
       "reading to the end of the file\n"},
      {"size past the end", head + "data" + le32(5000) + samples, samples,
       "t.wav: the WAVE data chunk says 5000 bytes but the file ends after 1200: reading to the "
       "end "
       "of the file\n"},
      {"no samples", head + "data" + le32(0), "",
       "t.wav: the WAVE data chunk gives its size as 0 (a recording that was not finished?): "
       "reading to the end of the file\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FILE* fp = streamOf(k.bytes);
    ASSERT_EQ(SfpeekWave(fp), 1);
    testing::internal::CaptureStderr();
    FILE* data = SfopenWavSamples(fp, "t.wav", 16000);
    const std::string got = rest(data);
    std::fclose(data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.warning);
    EXPECT_EQ(got, k.want);
    std::fclose(fp);
  }
}

// Float, extensible and compressed headers are read for what they say; the
// extensible format's sub-format replaces its tag 0xFFFE. Headers made by
// sox: 24-bit stereo (extensible, with a "fact" chunk), 32-bit float.
TEST(WaveHeader, AnyFormatReaderTellsWhatAFileHolds) {
  const std::string guidTail =
      std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
  const std::string extensible = "RIFF" + le32(100) + "WAVE" + "fmt " + le32(40) + le16(0xFFFE) +
                                 le16(2) + le32(44100) + le32(264600) + le16(6) + le16(24) +
                                 le16(22) + le16(24) + le32(3) + le16(1) + guidTail + "fact" +
                                 le32(4) + le32(441) + "data" + le32(12) + std::string(12, '\0');
  const std::string floatWave = "RIFF" + le32(100) + "WAVE" + "fmt " + le32(18) + le16(3) +
                                le16(1) + le32(16000) + le32(64000) + le16(4) + le16(32) + le16(0) +
                                "fact" + le32(4) + le32(1) + "data" + le32(4) +
                                std::string(4, '\0');
  struct Case {
    std::string bytes;
    uint16_t tag, channels, bits;
    uint32_t rate;
    size_t dataBytes;
  };
  const Case cases[] = {{extensible, 1, 2, 24, 44100, 12},
                        {floatWave, 3, 1, 32, 16000, 4},
                        // the sample and the chunk after it
                        {waveFile({1}, 8000, 1, 8, 7), 7, 1, 8, 8000, 2 + 14},
                        {waveFile({1}, 16000), 1, 1, 16, 16000, 2 + 14}};
  for (const auto& k : cases) {
    FILE* fp = streamOf(k.bytes);
    const SwavHeader h = SfreadWavHeaderAnyFormat(fp);
    EXPECT_EQ(h.formatTag, k.tag);
    EXPECT_EQ(h.channels, k.channels);
    EXPECT_EQ(h.bitsPerSample, k.bits);
    EXPECT_EQ(h.sampleRate, k.rate);
    EXPECT_EQ(rest(fp).size(), k.dataBytes);  // left at the first sample
    std::fclose(fp);
  }
}

// A regular expression that matches `text` exactly.
std::string literal(const std::string& text) {
  std::string re = "^";
  for (char ch : text) {
    if (std::strchr(".[]()*+?{}|^$\\", ch) != nullptr) re += '\\';
    re += ch;
  }
  return re + "$";
}

TEST(WaveHeaderDeathTest, RefusalNamesWhatWasFoundAndTheConversion) {
  const SwavHeader good = {0, 1, 1, 16000, 32000, 2, 16, 0};
  ScheckWavPcm16Mono(&good, "a.wav", 16000);  // returns
  ScheckWavPcm16Mono(&good, "a.wav", 0);
  SwavHeader any48k = good;
  any48k.sampleRate = 48000;
  ScheckWavPcm16Mono(&any48k, "a.wav", 0);  // any rate when none is asked for
  auto with = [&good](uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate) {
    SwavHeader h = good;
    h.formatTag = tag;
    h.channels = channels;
    h.bitsPerSample = bits;
    h.sampleRate = rate;
    return h;
  };
  const std::string sox = " -b 16 -e signed-integer -c 1 -r ";
  struct Case {
    SwavHeader header;
    std::string name;
    float rate;
    std::string message;
  };
  const Case cases[] = {
      {with(1, 2, 16, 16000), "talk.wav", 16000,
       "talk.wav: WAVE file of 2 channels, 16-bit PCM at 16000 Hz; 16-bit PCM mono at 16000 Hz is "
       "needed: sox -R talk.wav" +
           sox + "16000 talk-16k.wav\n"},
      {with(1, 1, 8, 16000), "d/x.y.wav", 16000,
       "d/x.y.wav: WAVE file of 1 channel, 8-bit PCM at 16000 Hz; 16-bit PCM mono at 16000 Hz is "
       "needed: sox -R d/x.y.wav" +
           sox + "16000 d/x.y-16k.wav\n"},
      {with(1, 2, 24, 44100), "my talk", 8000,
       "my talk: WAVE file of 2 channels, 24-bit PCM at 44100 Hz; 16-bit PCM mono at 8000 Hz is "
       "needed: sox -R 'my talk'" +
           sox + "8000 'my talk-8k.wav'\n"},
      {with(3, 1, 32, 16000), "f.wav", 16000,
       "f.wav: WAVE file of 1 channel, 32-bit float at 16000 Hz; 16-bit PCM mono at 16000 Hz is "
       "needed: sox -R f.wav" +
           sox + "16000 f-16k.wav\n"},
      {with(7, 1, 8, 8000), "-", 8000,
       "standard input: WAVE file of 1 channel, compressed data (format 0x0007) at 8000 Hz; 16-bit "
       "PCM mono at 8000 Hz is needed: sox -R in.wav" +
           sox + "8000 in-8k.wav\n"},
      {with(1, 1, 16, 48000), "it's.wav", 22050,
       "it's.wav: WAVE file of 1 channel, 16-bit PCM at 48000 Hz; 16-bit PCM mono at 22050 Hz is "
       "needed: sox -R 'it'\\''s.wav'" +
           sox + "22050 'it'\\''s-22.05k.wav'\n"},
  };
  for (const auto& k : cases)
    EXPECT_EXIT(ScheckWavPcm16Mono(&k.header, k.name.c_str(), k.rate), testing::ExitedWithCode(1),
                literal(k.message));
}

TEST(SampleReaderDeathTest, FileTypesAndArguments) {
  const std::string s = samplesHL(ramp(600, 1));
  struct Case {
    int fileInfo;
    float fs;
    int frame, window;
    std::string message;
    float fc = 4;
  };
  const Case cases[] = {
      {SFTYPE_AUTO, 16000, 256, 512,
       "^SfreadSamplesInit: filetype SFTYPE_AUTO ot yet supported\n$"},
      {SFTYPE_SPHERE, 16000, 256, 512,
       "^SfreadSamplesInit: filetype SFTYPE_SPHERE not yet supported\n$"},
      {7, 16000, 256, 512, "^SfreadSamplesInit: invalid fileInfo: 7\n$"},
      {0x1ff, 16000, 256, 512, "^SfreadSamplesInit: invalid fileInfo: 511\n$"},
      {SFTYPE_RAW_HL, 0, 256, 512,
       "^SfreadSamplesInit: Must specify the sampling freq for headerless \\(raw\\) sample "
       "files\n$"},
      {SFTYPE_RAW_LH | SFTYPE_ONLINE, -8000, 256, 512, "Must specify the sampling freq"},
      {SFTYPE_RAW_HL, 16000, 0, 512,
       "^SfreadSamplesInit: need window \\(512\\) >= frame \\(0\\) >= 1\n$"},
      {SFTYPE_RAW_HL, 16000, 256, 128, "need window \\(128\\) >= frame \\(256\\)"},
      // An unstable pole (negative cut-off) or one that underflows to 0
      // (infinite gain) would fill every window with inf or NaN.
      {SFTYPE_RAW_HL, 16000, 256, 512,
       "^SfreadSamplesInit: high-pass cut-off of -4 Hz is negative or too high for 16000 Hz\n$",
       -4},
      {SFTYPE_RAW_HL, 16000, 256, 512, "cut-off of 1e\\+09 Hz is negative or too high", 1e9f},
  };
  for (const auto& k : cases) {
    EXPECT_EXIT(
        {
          SfreadSamplesInit(streamOf(s), k.fileInfo, k.fs, k.fc, k.frame, k.window);
          std::exit(0);
        },
        testing::ExitedWithCode(1), k.message);
  }
  EXPECT_EXIT(checkFreq(0), testing::ExitedWithCode(1), "Must specify the sampling freq");
  checkFreq(1.0f);  // returns
}

// The byte-order warning on headerless samples: speech with its bytes the
// wrong way round is warned about; speech in the right order is not, also
// quiet, nor a short loud hiss over a quiet hum, which over the whole
// stretch looks as rough as swapped samples (the kind of right-order
// recording that a measure over the whole stretch took for swapped), nor
// swapped speech shorter than two blocks of 1024 samples.
double wholeRoughness(const std::vector<double>& x) {
  double mean = 0, dev = 0, diff = 0;
  for (double v : x) mean += v / static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    dev += (x[i] - mean) * (x[i] - mean);
    if (i > 0) diff += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  }
  return diff / dev;
}

TEST(SampleFileWarning, ByteOrderNeedsEvidence) {
  const std::vector<int16_t> speech =
      tarno::parseSamplesHL(tarno::readFile(tarno::data("ref/speech1.raw")));
  ASSERT_GT(speech.size(), 16000u);
  std::vector<int16_t> quiet;
  for (int16_t v : speech) quiet.push_back(static_cast<int16_t>(std::lround(v / 64.0)));
  const std::vector<int16_t> hum = tarno::hissOverHum();
  {
    // Over the whole stretch it looks swapped: rough read as it is, smooth
    // read the other way round.
    std::vector<double> used, other;
    for (int16_t v : hum) {
      const uint16_t u = static_cast<uint16_t>(v);
      used.push_back(v);
      other.push_back(static_cast<int16_t>(static_cast<uint16_t>((u << 8) | (u >> 8))));
    }
    ASSERT_GT(wholeRoughness(used), 3 * wholeRoughness(other));
  }
  struct Case {
    std::string name, bytes;
    bool warns;
  };
  const std::vector<int16_t> quarter(speech.begin() + 8000, speech.begin() + 12000);
  const std::vector<int16_t> tenth(speech.begin() + 8000, speech.begin() + 9600);
  const Case cases[] = {
      {"speech, bytes swapped", tarno::samplesLH(speech), true},
      {"speech", tarno::samplesHL(speech), false},
      {"quiet speech", tarno::samplesHL(quiet), false},
      {"hiss over a quiet hum", tarno::samplesHL(hum), false},
      {"a quarter second of speech, bytes swapped", tarno::samplesLH(quarter), true},
      {"a tenth of a second of speech, bytes swapped", tarno::samplesLH(tenth), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* fp = streamOf(c.bytes);
    testing::internal::CaptureStderr();
    SwarnSampleFile(fp, "x.raw", 0, "give -swapBytes");
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.warns) {
      EXPECT_EQ(err.rfind("x.raw: the samples look byte-swapped", 0), 0u) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    // Nothing is consumed.
    EXPECT_EQ(std::ftell(fp), 0);
    std::fclose(fp);
  }
}

TEST(WaveWholeFile, ReflectsBothEnds) {
  std::vector<int> s = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const bool hostLH = SbyteOrderLH() != 0;
  const std::string bytes = "HDR" + (hostLH ? samplesLH(s) : samplesHL(s));
  int n = -1;
  float* w = SfreadWave(streamOf(bytes), 3, 4, &n);
  EXPECT_EQ(n, 10);
  const std::vector<float> want = {3, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8};
  EXPECT_EQ(std::vector<float>(w, w + 14), want);
  Sfree(w);
  w = SfreadWave(streamOf(bytes), 3, 5, &n);  // odd window: 2 before, 3 after
  const std::vector<float> odd = {3, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 7};
  EXPECT_EQ(std::vector<float>(w, w + 15), odd);
  Sfree(w);
}

TEST(WaveWholeFileDeathTest, SizeChecks) {
  const std::string ten(20, '\1');
  EXPECT_EXIT(SfreadWave(streamOf(ten), 21, 4, nullptr), testing::ExitedWithCode(1),
              "^SfreadWave: header greater than total file\n$");
  EXPECT_EXIT(SfreadWave(streamOf(ten), 1, 4, nullptr), testing::ExitedWithCode(1),
              "^SfreadWave: extra bytes\n$");
  EXPECT_EXIT(SfreadWave(streamOf(ten), 0, 11, nullptr), testing::ExitedWithCode(1),
              "^SfreadWave: less than one window of shorts\n$");
  EXPECT_EXIT(SfreadWave(streamOf("ab"), 0, 1, nullptr), testing::ExitedWithCode(1),
              "^SfreadWave: less than one window of shorts\n$");
}

}  // namespace
