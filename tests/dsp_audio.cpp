// The audio entry point on small files that sox makes from a stored speech
// recording: WAVE of 16-bit PCM mono through the library's reader, other
// sizes, float, stereo, other rates, FLAC, Ogg Vorbis and MP3 decoded and
// converted (exact where the conversion is exact, within a stated tolerance
// elsewhere), the cases refused with their messages, and which first bytes
// are taken for an audio file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "slib/dsp/audio.h"
#include "slib/dsp/wave.h"
#include "testsupport.h"

namespace {

using namespace tarno;

// The stored recording: 16 kHz, 16-bit, high byte first.
std::string speechRaw() { return data("ref/speech2.raw"); }
std::vector<int16_t> speech() { return parseSamplesHL(readFile(speechRaw())); }

// Makes `name` in d from the stored recording with sox's output options
// (without dither, so that the channels of a stereo file are equal).
std::string soxMake(const TempDir& d, const std::string& name, const std::string& format) {
  const std::string out = d.file(name);
  const RunResult r = run("sox -R -D -t raw -r 16000 -e signed-integer -b 16 -B -c 1 " +
                          quote(speechRaw()) + " " + format + " " + quote(out));
  return r.status == 0 ? out : "";
}

// What sox itself makes of `file` as 16-bit mono samples at `rate`.
std::vector<int16_t> soxSamples(const std::string& file, int rate) {
  const RunResult r =
      run("sox -R -D " + quote(file) + " -t raw -e signed-integer -b 16 -B -c 1 -r " +
          std::to_string(rate) + " -");
  EXPECT_EQ(r.status, 0) << r.err;
  return parseSamplesHL(r.out);
}

struct Read {
  std::vector<int16_t> samples;
  float rate;
  int kind;
  std::string err;  // what was written to standard error
};

Read readAudio(const std::string& path, float samFreq) {
  SaudioOptions options;
  options.samFreq = samFreq;
  Read out;
  testing::internal::CaptureStderr();
  FILE* fp = Sfopen(path.c_str(), "rb");
  Saudio* audio = SaudioOpen(fp, path.c_str(), &options);
  long n = 0;
  int16_t* s = SaudioReadAll(audio, &n);
  out.samples.assign(s, s + n);
  out.rate = audio->rate;
  out.kind = audio->kind;
  Sfree(s);
  SaudioClose(audio);
  Sfclose(fp);
  out.err = testing::internal::GetCapturedStderr();
  return out;
}

// Signal to error ratio in dB of `got` against `want` over their common
// length, `got` shifted by `lag` samples.
double snr(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int lag = 0) {
  double s = 0, e = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(got.size())) continue;
    s += static_cast<double>(want[i]) * want[i];
    e += (static_cast<double>(got[j]) - want[i]) * (static_cast<double>(got[j]) - want[i]);
  }
  return 10 * std::log10(s / std::max(e, 1e-9));
}

// The shift of `got` against `want` (0 .. maxLag) that matches them best.
int bestLag(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int maxLag) {
  int best = 0;
  double bestSnr = -1e9;
  for (int lag = 0; lag <= maxLag; ++lag) {
    const double v = snr(want, got, lag);
    if (v > bestSnr) bestSnr = v, best = lag;
  }
  return best;
}

// Every format read at 16 kHz: `exact` cases give the reference samples
// bit for bit (the recording itself, or sox's own reading of the file when
// the file holds less than 16 bits); the others are within a stated
// signal-to-error ratio of it: 12 dB for Ogg Vorbis, 8 dB for MP3 once its
// delay is allowed for, 60 dB against sox's own resampling for other rates
// (libsoxr and sox differ only near the edge of the band). `note` is the
// start of the note on standard error after the file's name ("" for none).
TEST(Audio, FormatsAreReadAt16kHz) {
  TempDir d;
  const std::vector<int16_t> reference = speech();
  ASSERT_GT(reference.size(), 30000u);
  struct Case {
    std::string name, format;
    bool exact;
    double minSnr;
    int maxLag;  // codec delay allowed, in samples
    std::string note;
    bool soxReference;  // compare with sox's reading of the file at 16 kHz
  };
  const Case cases[] = {
      {"plain.wav", "", true, 0, 0, "", false},
      {"mono.flac", "", true, 0, 0, "", false},
      {"mono.aiff", "", true, 0, 0, "", false},
      {"stereo.wav", "-c 2", true, 0, 0, ": WAVE of 2 channels, 16-bit PCM at 16000 Hz: read as",
       false},
      {"stereo.flac", "-c 2", true, 0, 0, ": FLAC of 2 channels, 16-bit PCM at 16000 Hz", false},
      {"u8.wav", "-b 8", true, 0, 0, ": WAVE of 1 channel, 8-bit PCM at 16000 Hz", true},
      {"s24.wav", "-b 24", true, 0, 0, ": WAVE of 1 channel, 24-bit PCM at 16000 Hz", false},
      {"alaw.wav", "-e a-law", true, 0, 0, ": WAVE of 1 channel, a-law at 16000 Hz", true},
      // A float holds every 16-bit value exactly: at most one step off.
      {"float.wav", "-e floating-point -b 32", false, 80, 0, ": WAVE of 1 channel, 32-bit float",
       false},
      // Lossy codecs: the speech is kept, its fine detail is not.
      {"speech.ogg", "", false, 12, 0, "", false},
      // MP3 keeps the encoder's delay (1105 samples from sox's LAME) ahead of
      // the speech.
      {"speech.mp3", "", false, 8, 2400, "", false},
      // Other rates: resampled by libsoxr; against sox's own resampling of
      // the same file (both keep the band below 8 kHz, they differ only
      // near the edge of it).
      {"r44.wav", "-r 44100", false, 60, 0,
       ": WAVE of 1 channel, 16-bit PCM at 44100 Hz: read as 16-bit mono at 16000 Hz", true},
      {"r8.wav", "-r 8000", false, 60, 0,
       ": WAVE of 1 channel, 16-bit PCM at 8000 Hz: read as 16-bit mono at 16000 Hz", true},
      {"r22.flac", "-r 22050 -c 2", false, 60, 0, ": FLAC of 2 channels, 16-bit PCM at 22050 Hz",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = soxMake(d, c.name, c.format);
    if (file.empty()) {
      // sox writes MP3 only with libsox-fmt-mp3.
      std::printf("sox cannot write %s here: not tested\n", c.name.c_str());
      continue;
    }
    const Read r = readAudio(file, 16000);
    EXPECT_EQ(r.rate, 16000.0f);
    EXPECT_EQ(r.kind, c.name == "plain.wav" ? SAUDIO_WAVE : SAUDIO_DECODED);
    if (c.note.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_EQ(r.err.rfind(file + c.note, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.note.empty() ? 0 : 1);
    const std::vector<int16_t> want = c.soxReference ? soxSamples(file, 16000) : reference;
    if (c.exact) {
      EXPECT_TRUE(r.samples == want);
      continue;
    }
    const int lag = c.maxLag > 0 ? bestLag(want, r.samples, c.maxLag) : 0;
    const double ratio = snr(want, r.samples, lag);
    EXPECT_GE(ratio, c.minSnr) << "lag " << lag;
    // The length is the file's, give or take the codec's delay and padding
    // (or the resampler's rounding).
    EXPECT_LE(std::abs(static_cast<long>(r.samples.size()) - static_cast<long>(want.size())),
              c.maxLag + 2)
        << r.samples.size() << " samples for " << want.size();
  }
}

// Without a rate asked for, a file keeps its own; a 16-bit mono WAVE file at
// another rate then goes through the library's reader, and others are
// decoded at their rate.
TEST(Audio, NoRateAskedForKeepsTheFilesOwn) {
  TempDir d;
  const std::string wav = soxMake(d, "r8.wav", "-r 8000");
  const std::string flac = soxMake(d, "r8.flac", "-r 8000 -c 2");
  ASSERT_FALSE(wav.empty() || flac.empty());
  const std::vector<int16_t> at8k = soxSamples(wav, 8000);
  Read r = readAudio(wav, 0);
  EXPECT_EQ(r.rate, 8000.0f);
  EXPECT_EQ(r.kind, SAUDIO_WAVE);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.samples == at8k);
  r = readAudio(flac, 0);
  EXPECT_EQ(r.rate, 8000.0f);
  EXPECT_TRUE(r.samples == at8k);  // both channels equal: exact
  EXPECT_EQ(r.err,
            flac + ": FLAC of 2 channels, 16-bit PCM at 8000 Hz: read as 16-bit mono at 8000 Hz\n");
}

// A WAVE file's samples are those of its data chunk, also when another
// chunk follows it; headerless samples are the file after its header.
TEST(Audio, WaveDataChunkAndHeaderlessSamples) {
  TempDir d;
  const std::vector<int16_t> s = {1, -2, 300, -32768, 32767, 5};
  std::string wav = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
                    std::string("\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 16) + "data" +
                    std::string("\x0c\0\0\0", 4) + samplesLH(s) + "LIST" +
                    std::string("\x04\0\0\0", 4) + "abcd";
  writeFile(d.file("t.wav"), wav);
  Read r = readAudio(d.file("t.wav"), 16000);
  EXPECT_TRUE(r.samples == s);
  EXPECT_EQ(r.kind, SAUDIO_WAVE);
  writeFile(d.file("t.raw"), std::string("xyz!") + samplesHL(s));
  SaudioOptions options;
  options.samFreq = 16000;
  options.headerBytes = 4;
  FILE* fp = Sfopen(d.file("t.raw").c_str(), "rb");
  Saudio* audio = SaudioOpen(fp, "t.raw", &options);
  EXPECT_EQ(audio->kind, SAUDIO_RAW);
  EXPECT_EQ(audio->fileInfo, SFTYPE_RAW_HL);
  EXPECT_EQ(audio->samples, fp);
  long n = 0;
  int16_t* got = SaudioReadAll(audio, &n);
  EXPECT_TRUE(std::vector<int16_t>(got, got + n) == s);
  Sfree(got);
  SaudioClose(audio);
  Sfclose(fp);
}

// Refused inputs: each with one line that says what the file is.
TEST(AudioDeathTest, RefusalsSayWhatTheFileIs) {
  TempDir d;
  const std::string flac = soxMake(d, "s.flac", "");
  ASSERT_FALSE(flac.empty());
  // A WAVE file of a compression that nothing here decodes.
  writeFile(d.file("odd.wav"),
            "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
                std::string("\x34\x12\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 16) + "data" +
                std::string("\x04\0\0\0", 4) + "abcd");
  // Damaged FLAC; raw samples in a file named as MP3.
  writeFile(d.file("bad.flac"), readFile(flac).substr(0, 60));
  writeFile(d.file("samples.mp3"), samplesHL(speech()));
  writeFile(d.file("s.raw"), samplesHL(speech()));
  struct Case {
    std::string file;
    float samFreq;
    int headerBytes, online;
    std::string message;  // a regular expression
  };
  const Case cases[] = {
      {d.file("odd.wav"), 16000, 0, 0,
       "odd.wav: WAVE file of 1 channel, compressed data \\(format 0x1234\\) at 16000 Hz; 16-bit "
       "PCM mono at 16000 Hz is needed: sox -R .*odd.wav -b 16 -e signed-integer -c 1 -r 16000 "
       ".*odd-16k.wav\n"},
      {d.file("bad.flac"), 16000, 0, 0,
       "bad.flac: FLAC audio that cannot be decoded here \\(.*\\); sox may convert it: sox -R "
       ".*bad.flac -b 16 -e signed-integer -c 1 -r 16000 .*bad-16k.wav\n"},
      {d.file("samples.mp3"), 16000, 0, 0, "samples.mp3: MP3 audio that cannot be decoded here"},
      {flac, 16000, 0, 1,
       "s.flac: FLAC audio, not an utterance sample stream; wavstream makes one of it\n"},
      {flac, 16000, 44, 0,
       "s.flac: FLAC audio cannot be read as headerless samples after a header of 44 bytes: leave "
       "out the header length\n"},
      {d.file("s.raw"), 0, 0, 0,
       "s.raw: headerless samples carry no rate: the sampling frequency must be given\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EXIT(
        {
          SaudioOptions options;
          options.samFreq = c.samFreq;
          options.headerBytes = c.headerBytes;
          options.online = c.online;
          FILE* fp = Sfopen(c.file.c_str(), "rb");
          Saudio* audio = SaudioOpen(fp, c.file.c_str(), &options);
          long n;
          Sfree(SaudioReadAll(audio, &n));
          std::exit(0);
        },
        testing::ExitedWithCode(1), c.message);
  }
}

// Speech in either byte order is never taken for an audio file, whatever
// its first bytes; the first bytes of the formats are, and MP3 frames
// without a tag are known by two frame headers in a row.
TEST(Audio, WhichFirstBytesAreAudioFiles) {
  for (const char* file : {"ref/speech1.raw", "ref/speech2.raw", "ref/speech3.raw",
                           "chain_hello.raw", "feat_seven.raw"}) {
    const std::vector<int16_t> s = parseSamplesHL(readFile(data(file)));
    // Every start within the first second, in both byte orders.
    for (const std::string& bytes : {samplesHL(s), samplesLH(s)})
      for (size_t at = 0; at + 4096 < bytes.size() && at < 32000; at += 2) {
        const unsigned char* head = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        ASSERT_EQ(SaudioContainer(head, 4096, "x.raw"), nullptr) << file << " at " << at;
      }
  }
  TempDir d;
  struct Case {
    std::string name, format, container;
  };
  const Case cases[] = {{"a.wav", "", "WAVE"},  {"a.flac", "", "FLAC"}, {"a.ogg", "", "Ogg"},
                        {"a.aiff", "", "AIFF"}, {"a.au", "", "AU"},     {"a.mp3", "", "MP3"}};
  for (const Case& c : cases) {
    const std::string file = soxMake(d, c.name, c.format);
    if (file.empty()) continue;  // sox without MP3
    std::string bytes = readFile(file);
    const unsigned char* head = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_STREQ(SaudioContainer(head, bytes.size(), "noname"), c.container.c_str()) << c.name;
    if (c.name == "a.mp3") {
      // The same frames with the ID3 tag cut off.
      const size_t tag = bytes.compare(0, 3, "ID3") == 0
                             ? 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 |
                                     (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f))
                             : 0;
      bytes = bytes.substr(tag);
      head = reinterpret_cast<const unsigned char*>(bytes.data());
      EXPECT_STREQ(SaudioContainer(head, 4096, "noname"), "MP3");
    }
  }
  // Names of compressed formats whose first bytes prove nothing.
  const unsigned char zeros[64] = {0};
  EXPECT_STREQ(SaudioContainer(zeros, 64, "dir/X.MP3"), "MP3");
  EXPECT_STREQ(SaudioContainer(zeros, 64, "x.opus"), "Ogg");
  EXPECT_EQ(SaudioContainer(zeros, 64, "x.mp3.raw"), nullptr);
  EXPECT_EQ(SaudioContainer(zeros, 64, nullptr), nullptr);
}

}  // namespace
