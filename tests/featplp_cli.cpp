// featplp as a black box: records, utterance marks, the worked sine example,
// bad input and every validation message, through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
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
    s.push_back(
        static_cast<int16_t>(std::lround(10000.0 * std::sin(2 * M_PI * 1000.0 * i / 16000.0))));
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
  for (int t = 0; t < 2; t++)
    got.insert(got.end(), rec[t].values.begin(), rec[t].values.begin() + 4);
  EXPECT_TRUE(floatsNear(
      got, {16.70580f, 0.64606f, -0.49339f, -0.26033f, 16.74477f, 1.27718f, -0.73619f, -0.79930f},
      4, 6e-6));
  for (const Record& x : rec)
    for (float v : x.values) EXPECT_TRUE(std::isfinite(v));
}

TEST(FeatplpCli, RecordCountsAndMarks) {
  struct Case {
    int samples;
    size_t records;
  };
  for (Case c : {Case{16000, 62}, Case{256, 1}, Case{255, 0}, Case{0, 0}}) {
    RunResult r = run(featplp(""), samplesHL(tones(c.samples)));
    ASSERT_EQ(r.status, 0) << c.samples << " samples: " << r.err;
    std::vector<Record> rec = records(r.out);
    ASSERT_EQ(rec.size(), c.records) << c.samples << " samples";
    for (size_t i = 0; i < rec.size(); i++)
      EXPECT_EQ(rec[i].index, i + 1 == rec.size() ? LAST : 0u)
          << c.samples << " samples, record " << i;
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
  std::string in =
      samplesHL(concat({withMark(tones(600)), withMark(tones(200)), withMark(tones(1100))}));
  RunResult r = run(featplp("-online"), in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(indexWords(records(r.out)), (std::vector<uint32_t>{0, LAST, 0, 0, 0, LAST}));
  // Each utterance starts afresh: the third gives what it gives on its own.
  RunResult alone = run(featplp("-online"), samplesHL(withMark(tones(1100))));
  EXPECT_EQ(r.out.substr(2 * 56), alone.out);
}

// Every mark ends its utterance, also within the opening samples: an empty
// utterance, or one shorter than the opening read (128 samples), writes no
// record, and the utterance after it gives the records it gives alone.
TEST(FeatplpCli, ShortOnlineUtterancesEndAtTheirMarks) {
  const RunResult alone = run(featplp("-online"), samplesHL(withMark(tones(1100))));
  ASSERT_EQ(alone.out.size(), 4u * 56);
  for (int length : {0, 1, 100, 127}) {
    SCOPED_TRACE(length);
    RunResult r = run(featplp("-online"),
                      samplesHL(concat({withMark(tones(length)), withMark(tones(1100))})));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == alone.out) << r.out.size() << " bytes";
  }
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

// The byte-order warning of featplp -online on a piped stream: swapped
// speech is warned about, right-order speech and a loud hiss over a quiet
// hum (rough as swapped samples over the whole stretch) are not.
TEST(FeatplpCli, OnlineByteOrderWarningNeedsEvidence) {
  const std::vector<int16_t> speech = parseSamplesHL(readFile(data("ref/speech1.raw")));
  const std::string mark = samplesHL({-32768});
  struct Case {
    std::string name, bytes;
    bool warns;
  };
  const Case cases[] = {
      {"speech, bytes swapped", samplesLH(speech) + mark, true},
      {"speech", samplesHL(speech) + mark, false},
      {"hiss over a quiet hum", samplesHL(hissOverHum()) + mark, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(featplp("-online"), c.bytes);
    EXPECT_EQ(r.status, 0);
    const std::string expected =
        c.warns ? "featplp: standard input: the samples look byte-swapped" : "";
    EXPECT_EQ(r.err.substr(0, expected.empty() ? std::string::npos : expected.size()), expected);
  }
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
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-frame 255", "frame length must be even: 255\n"},
      {"-window 500", "window length must be a power of two: 500\n"},
      {"-frame 1024", "window length (512) < frame length (1024)\n"},
      {"-maxFreq 8000.5", "maximum frequency (8000.5) > half sample frequency (8000.0)\n"},
      {"-samFreq 8000", "maximum frequency (8000.0) > half sample frequency (4000.0)\n"},
      {"-freqWarp -0.5", "frequency warping is less than zero: -0.5\n\n"},
      // Values the analysis cannot run with.
      {"-frame 0", "frame length must be positive: 0\n"},
      {"-nplp 0", "number of PLP coefficients must be at least 1: 0\n"},
      {"-samFreq 250 -maxFreq 100", "sampling frequency must be at least 300 Hz: 250.0\n"},
      {"-maxFreq -1", "maximum frequency must be positive: -1.0\n"},
      {"-header -2", "header length must not be negative: -2\n"},
      {"-maxFreq nan",
       "invalid value for -maxFreq: nan\nfeatplp: use \"-h\" for more information\n"},
      // fs / 300 would overflow the pitch lag.
      {"-samFreq 1e12", "sampling frequency is too high: 999999995904.0\n"},
      // The DC filter would be unstable, or its gain infinite.
      {"-hiPassFreq -1", "high pass frequency (-1.0) not between 0 and half sample frequency\n"},
      {"-hiPassFreq 8000.5",
       "high pass frequency (8000.5) not between 0 and half sample frequency\n"},
      // alpha = -1: not a warp of the frequency axis.
      {"-freqWarp 0", "frequency warping out of range: 0.0\n"},
      // Sizes the analysis can use: the linear prediction's highest order,
      // a window of at most 65536 samples, values that fit an int.
      {"-nplp 66", "number of PLP coefficients must be at most 65: 66\n"},
      {"-window 131072", "window length must be at most 65536: 131072\n"},
      {"-window 16777216", "window length must be at most 65536: 16777216\n"},
      {"-window 1073741824", "window length must be at most 65536: 1073741824\n"},
      {"-window 2147483648",
       "value out of range for -window: 2147483648\nfeatplp: use \"-h\" for more information\n"},
      {"-frame 1073741824", "window length (512) < frame length (1073741824)\n"},
      {"-frame 12x", "invalid value for -frame: 12x\nfeatplp: use \"-h\" for more information\n"},
      // An option where a file name is expected.
      {"-foo",
       "unknown flag or too many file arguments at: -foo\nfeatplp: use \"-h\" for more "
       "information\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(featplp(c.args), samplesHL(tones(1024)));
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, "featplp: " + c.message) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  // The largest window and model order are taken.
  RunResult r = run(featplp("-window 65536 -frame 32768 -nplp 65"), samplesHL(tones(65536)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 2u * (4 + 4 * 65));
  r = run(featplp("-frame"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "featplp: truncated arg list\nfeatplp: use \"-h\" for more information\n");
}

// Without overlap (window == frame) the reader makes no opening read; the
// online loop must still come to the end of the stream. A hang shows as
// timeout's status 124.
TEST(FeatplpCli, OnlineWithoutOverlapEnds) {
  RunResult r = run("timeout 20 " + featplp("-online -window 256") + " < /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // 300, 0 and 256 samples: 2, 0 and 2 windows of 128, the last of each marked.
  std::string in = samplesHL(concat({withMark(tones(300)), withMark({}), withMark(tones(256))}));
  r = run("timeout 20 " + featplp("-online -frame 128 -window 128"), in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(indexWords(records(r.out)), (std::vector<uint32_t>{0, LAST, 0, LAST}));
  // The same without marks: the file's whole length, one utterance.
  r = run("timeout 20 " + featplp("-frame 128 -window 128"), samplesHL(tones(556)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(indexWords(records(r.out)), (std::vector<uint32_t>{0, 0, 0, 0x80000000u}));
}

// A WAVE file of a compression that neither reader decodes.
std::string oddWave() {
  return "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
         std::string("\x34\x12\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 16) + "data" +
         std::string("\x04\0\0\0", 4) + "abcd";
}

// A run that fails leaves an existing output file as it was; an output that
// is the input is refused before anything is written.
TEST(FeatplpCli, FailedRunKeepsTheOutputFile) {
  TempDir d;
  const std::string precious = "features made yesterday";
  writeFile(d.file("in.raw"), samplesHL(tones(1024)));
  writeFile(d.file("odd.wav"), oddWave());
  ASSERT_EQ(mkdir(d.file("dir").c_str(), 0755), 0);
  const std::string in = quote(d.file("in.raw")), out = quote(d.file("out.plp"));
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"-frame 255 " + in + " " + out, 1},           {"-frame 12x " + in + " " + out, 1},
      {"-window 1073741824 " + in + " " + out, 1},   {"-nplp 66 " + in + " " + out, 1},
      {quote(d.file("missing.raw")) + " " + out, 2}, {quote(d.file("dir")) + " " + out, EISDIR},
      {quote(d.file("odd.wav")) + " " + out, 1},     {"-header 99999 " + in + " " + out, 1},
  };
  for (const Case& c : cases) {
    writeFile(d.file("out.plp"), precious);
    RunResult r = run(featplp(c.args));
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_EQ(readFile(d.file("out.plp")), precious) << c.args;
  }
  RunResult r = run(featplp(in + " " + in));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "featplp: output file is the same file as an input: " + d.file("in.raw") +
                       "\nfeatplp: use \"-h\" for more information\n");
  EXPECT_EQ(readFile(d.file("in.raw")), samplesHL(tones(1024)));
  // The input given on standard input is the same file.
  r = run(featplp("- " + in) + " < " + in);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(readFile(d.file("in.raw")), samplesHL(tones(1024)));
}

// A read that fails is not the end of the samples: a directory, a stream
// that cannot be read, a damaged gzip file each end with a message and a
// status other than 0; what was analysed before stays written.
TEST(FeatplpCli, ReadFailuresAreReported) {
  TempDir d;
  ASSERT_EQ(mkdir(d.file("dir").c_str(), 0755), 0);
  struct Case {
    std::string command;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {featplp(quote(d.file("dir"))), EISDIR,
       "featplp: Sfopen(\"" + d.file("dir") + "\", \"rb\"): Is a directory\n"},
      {featplp("-online") + " < " + quote(d.file("dir")), EISDIR,
       "featplp: fread(\"standard input\"): Is a directory\n"},
      // Standard input open for writing only: every read fails.
      {featplp("-online") + " 0> " + quote(d.file("w")), EBADF,
       "featplp: fread(\"standard input\"): Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.command);
    EXPECT_EQ(r.status, c.status) << c.command;
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(r.out, "") << c.command;
  }
  // The first 4000 bytes of a gzip file of 8000 samples.
  writeFile(d.file("s.raw"), samplesHL(tones(8000)));
  ASSERT_EQ(run("gzip -c " + quote(d.file("s.raw")) + " | head -c 4000 > " + quote(d.file("t.gz")))
                .status,
            0);
  RunResult r = run(featplp(quote(d.file("t.gz"))));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("unexpected end of file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("featplp: gzip failed on \"" + d.file("t.gz") + "\"\n"), std::string::npos)
      << r.err;
  std::vector<Record> partial = records(r.out);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), 30u);  // the whole file gives 30
  // A whole gzip file is read to its end and closed without a word.
  ASSERT_EQ(run("gzip -c " + quote(d.file("s.raw")) + " > " + quote(d.file("s.raw.gz"))).status, 0);
  r = run(featplp(quote(d.file("s.raw.gz"))));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, run(featplp(quote(d.file("s.raw")))).out);
}

// WAVE files of real speech made with sox (-R: no dither) from the stored
// raw utterance; `format` holds sox's output options.
std::string soxWave(const TempDir& d, const std::string& name, const std::string& format) {
  RunResult r = run("sox -R -t raw -r 16000 -e signed-integer -b 16 -B -c 1 " +
                    quote(data("ref/speech2.raw")) + " " + format + " " + quote(d.file(name)));
  EXPECT_EQ(r.status, 0) << r.err;
  return d.file(name);
}

// A WAVE file of 16-bit PCM mono gives the features of its samples, by name
// or on a pipe; the stored features of the raw file are the reference.
TEST(FeatplpCli, WaveFilesAreTakenByTheirHeader) {
  TempDir d;
  const std::string reference = readFile(data("ref/speech2.plp"));
  ASSERT_FALSE(reference.empty());
  const std::string wav = soxWave(d, "s.wav", "-t wav");
  RunResult r = run(featplp(quote(wav)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == reference) << "WAVE features differ from the raw file's";
  r = run("sox -R " + quote(wav) + " -t wav - | " + featplp(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == reference) << "WAVE on a pipe differs from the raw file";
  // -swapBytes does not apply: the header fixes the byte order.
  EXPECT_TRUE(run(featplp("-swapBytes " + quote(wav))).out == reference);
  // Another rate is taken when -samFreq names it.
  const std::string wav8k = soxWave(d, "s8k.wav", "-r 8000");
  ASSERT_EQ(run("sox " + quote(wav8k) + " -t raw -B " + quote(d.file("s8k.raw"))).status, 0);
  const std::string at8k = "-samFreq 8000 -maxFreq 4000 -window 256 -frame 128 ";
  r = run(featplp(at8k + quote(wav8k)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(records(r.out).size(), 136u);  // 17441 samples, 128 a step
  EXPECT_TRUE(r.out == run(featplp(at8k + quote(d.file("s8k.raw")))).out);
  // With -header the file is raw samples as before: its 44-byte header
  // skipped, low byte first with -swapBytes.
  r = run(featplp("-header 44 -swapBytes " + quote(wav)));
  EXPECT_TRUE(r.out == reference);
}

// Other WAVE files are converted to 16-bit mono at -samFreq with one note:
// to the features of the speech itself where the conversion is exact, to
// those of the file that sox makes of it otherwise.
TEST(FeatplpCli, OtherWaveFilesAreConverted) {
  TempDir d;
  const std::string reference = readFile(data("ref/speech2.plp"));
  ASSERT_FALSE(reference.empty());
  struct Case {
    std::string format, options, found, rate;
    enum { kSpeech, kSox, kCount } expect;
  };
  const Case cases[] = {
      {"-c 2", "", "2 channels, 16-bit PCM at 16000 Hz", "16000", Case::kSpeech},
      {"-b 8", "", "1 channel, 8-bit PCM at 16000 Hz", "16000", Case::kSox},
      {"-b 24", "", "1 channel, 24-bit PCM at 16000 Hz", "16000", Case::kSpeech},
      {"-e float", "", "1 channel, 32-bit float at 16000 Hz", "16000", Case::kSpeech},
      {"-e a-law", "", "1 channel, a-law at 16000 Hz", "16000", Case::kSox},
      {"-r 48000", "", "1 channel, 16-bit PCM at 48000 Hz", "16000", Case::kCount},
      {"-r 16000", "-samFreq 22050", "1 channel, 16-bit PCM at 16000 Hz", "22050", Case::kCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.options);
    const std::string wav = soxWave(d, "in.wav", c.format);
    RunResult r = run(featplp(c.options + " " + quote(wav)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "featplp: " + wav + ": WAVE of " + c.found + ": read as 16-bit mono at " +
                         c.rate + " Hz\n");
    if (c.expect == Case::kSpeech) {
      EXPECT_TRUE(r.out == reference);
    } else if (c.expect == Case::kSox) {
      ASSERT_EQ(run("sox -R " + quote(wav) + " -b 16 " + quote(d.file("sox.wav"))).status, 0);
      EXPECT_TRUE(r.out == run(featplp(quote(d.file("sox.wav")))).out);
    }
    // 34881 samples at 16 kHz, 48070 at 22.05 kHz, 128 a step.
    EXPECT_EQ(records(r.out).size(), c.rate == "16000" ? 136u : 187u);
  }
  // A compression that nothing here decodes is refused with the sox line.
  writeFile(d.file("odd.wav"), oddWave());
  RunResult r = run(featplp(quote(d.file("odd.wav"))));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "featplp: " + d.file("odd.wav") +
                       ": WAVE file of 1 channel, compressed data (format 0x1234) at 16000 Hz; "
                       "16-bit PCM mono at 16000 Hz is needed: sox -R " +
                       d.file("odd.wav") + " -b 16 -e signed-integer -c 1 -r 16000 " +
                       d.file("odd-16k.wav") + "\n");
  // On standard input the message names it so.
  r = run(featplp("") + " < " + quote(d.file("odd.wav")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("featplp: standard input: WAVE file of 1 channel, compressed", 0), 0u)
      << r.err;
}

// Compressed audio is decoded, never read as samples: FLAC of the speech
// gives its features, by name or on a pipe; where only headerless samples
// can be read (-online, -header) it is refused.
TEST(FeatplpCli, CompressedAudioIsDecoded) {
  TempDir d;
  const std::string reference = readFile(data("ref/speech2.plp"));
  const std::string flac = soxWave(d, "s.flac", "");
  const std::string ogg = soxWave(d, "s.ogg", "");
  RunResult r = run(featplp(quote(flac)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == reference);
  r = run("cat " + quote(flac) + " | " + featplp(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == reference);
  r = run(featplp(quote(ogg)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(records(r.out).size(), 136u);
  r = run(featplp("-online " + quote(flac)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "featplp: " + flac +
                       ": FLAC audio, not an utterance sample stream; wavstream makes one of it\n");
  r = run(featplp("-header 44 " + quote(ogg)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "featplp: " + ogg +
                       ": Ogg audio cannot be read as headerless samples after a header of 44 "
                       "bytes: leave out the header length\n");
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
