// wavstream run as a real program: the utterance sample stream it writes for
// various sample files, and its command-line behaviour.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "testsupport.h"

using tarno::bin;
using tarno::quote;
using tarno::run;
using tarno::TempDir;
using tarno::writeFile;

namespace {

const std::string kMark("\x80\x00", 2);

struct StreamCase {
  const char* name;
  std::string fileBytes;
  std::string options;
  std::string expected;
};

TEST(Wavstream, WritesEachFileAsOneUtterance) {
  const StreamCase cases[] = {
      {"empty file gives the mark alone", "", "", kMark},
      {"odd trailing byte is dropped", std::string("\x01\x02\x03", 3), "",
       std::string("\x01\x02", 2) + kMark},
      {"a sample of -32768 becomes -32767", std::string("\x80\x00\x12\x34", 4), "",
       std::string("\x80\x01\x12\x34", 4) + kMark},
      {"natural order is converted to high byte first", std::string("\x34\x12\x00\x80", 4),
       "-natural", std::string("\x12\x34\x80\x01", 4) + kMark},
      {"a header of any kind is skipped", std::string(44, 'R') + std::string("\x00\x07", 2),
       "-headersize 44", std::string("\x00\x07", 2) + kMark},
      {"a header-only file gives the mark alone", std::string(44, 'R'), "-headersize 44", kMark},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file("in.raw");
    writeFile(path, c.fileBytes);
    auto r = run(bin("wavstream") + " " + c.options + " " + quote(path));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.expected) << c.name;
  }
}

TEST(Wavstream, LongFilesAndSeveralUtterances) {
  TempDir dir;
  // 1000 samples cross several 256-sample blocks.
  std::vector<int16_t> samples;
  for (int k = 0; k < 1000; k++) samples.push_back(static_cast<int16_t>(k * 37 - 18000));
  std::string a = tarno::samplesHL(samples);
  std::string b = tarno::samplesHL({1, -1, 32767});
  writeFile(dir.file("a.raw"), a);
  writeFile(dir.file("b.raw"), b);
  auto r = run(bin("wavstream") + " " + quote(dir.file("a.raw")) + " " + quote(dir.file("b.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, a + kMark + b + kMark);
  // The same stream compares byte for byte with cmp.
  writeFile(dir.file("expected"), a + kMark + b + kMark);
  auto c = run(bin("wavstream") + " " + quote(dir.file("a.raw")) + " " + quote(dir.file("b.raw")) +
               " | cmp - " + quote(dir.file("expected")));
  EXPECT_EQ(c.status, 0) << c.out << c.err;
}

TEST(Wavstream, GzipFilesAndShellCharactersInNames) {
  TempDir dir;
  std::string samples = tarno::samplesHL({100, 200, -300});
  std::string plain = dir.file("s.raw");
  writeFile(plain, samples);
  // A name that a shell would run as three commands.
  std::string tricky = dir.file("x;touch pwned;.raw.gz");
  ASSERT_EQ(run("gzip -c " + quote(plain) + " > " + quote(tricky)).status, 0);
  auto r = run("cd " + quote(dir.path()) + " && " + bin("wavstream") + " " + quote(tricky) + " " +
               quote(plain));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, samples + kMark + samples + kMark);
  struct stat st;
  EXPECT_NE(stat(dir.file("pwned").c_str(), &st), 0);
}

TEST(Wavstream, NamesAfterTheOptionsAreAllFiles) {
  TempDir dir;
  // "-" and "-natural" after the first file are file names; stdin is never read.
  writeFile(dir.file("-"), tarno::samplesHL({5}));
  writeFile(dir.file("-natural"), tarno::samplesHL({6}));
  writeFile(dir.file("f"), "");
  auto r = run("cd " + quote(dir.path()) + " && " + bin("wavstream") + " f - -natural",
               "stdin must not be read");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kMark + tarno::samplesHL({5}) + kMark + tarno::samplesHL({6}) + kMark);
  // First on the line, "-" is a file too, and "./-natural" reaches that file.
  r = run("cd " + quote(dir.path()) + " && " + bin("wavstream") + " - f", "stdin must not be read");
  EXPECT_EQ(r.out, tarno::samplesHL({5}) + kMark + kMark);
  r = run("cd " + quote(dir.path()) + " && " + bin("wavstream") + " ./-natural");
  EXPECT_EQ(r.out, tarno::samplesHL({6}) + kMark);
}

TEST(Wavstream, CommandLine) {
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"", 0, "", ""},
      {"-version", 0, "wavstream: version 1.0 (from release 1.4.1)\n", ""},
      {"-info -version", 0, "Please see ", ""},
      {"-version -h", 0, "syntax: wavstream {options} [files...]\n", ""},
      {"-headersize", 1, "",
       "wavstream: truncated arg list\nwavstream: use \"-h\" for more information\n"},
      // A mistyped option is not a file name.
      {"-foo a.raw", 1, "",
       "wavstream: unknown flag or too many file arguments at: -foo\nwavstream: use \"-h\" for "
       "more information\n"},
      {"--natural a.raw", 1, "",
       "wavstream: unknown flag or too many file arguments at: --natural\nwavstream: use \"-h\" "
       "for more information\n"},
  };
  for (const auto& c : cases) {
    auto r = run(bin("wavstream") + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // -info names the HTML manual page beside the program (build/share/doc
  // /tarno/...), a file that exists when the manual pages were made.
  auto info = run(bin("wavstream") + " -info");
  const std::string prefix = "Please see file://";
  ASSERT_EQ(info.out.rfind(prefix, 0), 0u) << info.out;
  EXPECT_TRUE(info.out.find("/share/doc/tarno/tarnoDoc/Kwaro/wavstream.html\n") !=
              std::string::npos)
      << info.out;
  const std::string page = info.out.substr(prefix.size(), info.out.size() - prefix.size() - 1);
  FILE* html = fopen(page.c_str(), "r");
  if (html) fclose(html);
  if (!html && system("command -v help2man >/dev/null") != 0)
    GTEST_SKIP() << "no help2man: no manual pages to point at";
  EXPECT_NE(html, nullptr) << page << " does not exist";
}

TEST(Wavstream, FailuresKeepWhatWasWritten) {
  TempDir dir;
  writeFile(dir.file("a.raw"), tarno::samplesHL({1, 2}));
  writeFile(dir.file("short.raw"), "abc");
  auto r = run(bin("wavstream") + " -headersize 4 " + quote(dir.file("a.raw")) + " " +
               quote(dir.file("short.raw")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kMark);  // the first file had only its header
  EXPECT_NE(r.err.find("wavstream: Sfskip(0x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", 4): EOF after 3 bytes\n"), std::string::npos) << r.err;

  auto missing = run(bin("wavstream") + " " + quote(dir.file("none.raw")));
  EXPECT_EQ(missing.status, 2);  // ENOENT
  EXPECT_EQ(missing.err, "wavstream: Sfopen(\"" + dir.file("none.raw") +
                             "\", \"rb\"): No such file or directory\n");

  // A directory is not an empty file: it gives no empty utterance, and the
  // utterances before it stay written.
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
  auto unreadable =
      run(bin("wavstream") + " " + quote(dir.file("a.raw")) + " " + quote(dir.file("dir")));
  EXPECT_EQ(unreadable.status, EISDIR);
  EXPECT_EQ(unreadable.out, tarno::samplesHL({1, 2}) + kMark);
  EXPECT_EQ(unreadable.err,
            "wavstream: Sfopen(\"" + dir.file("dir") + "\", \"rb\"): Is a directory\n");
}

// WAVE variants of real speech made with sox (-R: no dither, the same bytes
// every run) from the big-endian raw file `raw`; `format` holds sox's output
// options.
std::string soxWave(const TempDir& dir, const std::string& raw, const std::string& name,
                    const std::string& format) {
  std::string path = dir.file(name);
  auto r = run("sox -R -t raw -r 16000 -e signed-integer -b 16 -B -c 1 " + quote(raw) + " " +
               format + " " + quote(path));
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

TEST(Wavstream, WaveFilesGiveTheirSamples) {
  TempDir dir;
  const std::string raw = tarno::data("ref/speech2.raw");
  const std::string samples = tarno::readFile(raw);
  const std::string wav = soxWave(dir, raw, "s.wav", "-t wav");
  auto r = run(bin("wavstream") + " " + quote(wav) + " " + quote(raw));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, samples + kMark + samples + kMark);
  EXPECT_EQ(r.err, "");
  // Streamed by sox (no length in the header) and through gzip.
  ASSERT_EQ(run("sox -R -t raw -r 16000 -e signed-integer -b 16 -B -c 1 " + quote(raw) +
                " -t wav - | gzip > " + quote(dir.file("p.wav.gz")))
                .status,
            0);
  r = run(bin("wavstream") + " " + quote(dir.file("p.wav.gz")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, samples + kMark);
  // The data chunk's length ends the samples: a chunk behind it is no sound.
  std::string bytes = tarno::readFile(wav) + "LIST" + std::string("\4\0\0\0abcd", 8);
  writeFile(dir.file("t.wav"), bytes);
  r = run(bin("wavstream") + " " + quote(dir.file("t.wav")));
  EXPECT_EQ(r.out, samples + kMark);
  // With -headersize the file is raw whatever it starts with, as before.
  r = run(bin("wavstream") + " -headersize 44 -natural " + quote(wav));
  EXPECT_EQ(r.out, samples + kMark);
}

// Other WAVE files and compressed audio are converted to 16-bit mono at
// 16000 Hz: the speech itself where the conversion is exact (FLAC, equal
// channels, 24-bit and float samples of 16-bit speech), as many samples
// otherwise; whatever changed the samples is said in one note.
TEST(Wavstream, OtherAudioFilesAreConverted) {
  TempDir dir;
  const std::string raw = tarno::data("ref/speech2.raw");
  const std::string good = run(bin("wavstream") + " " + quote(raw)).out;
  struct Case {
    std::string name, format, note;
    bool exact;
  } cases[] = {
      {"in.wav", "-c 2", "WAVE of 2 channels, 16-bit PCM at 16000 Hz", true},
      {"in.wav", "-b 24", "WAVE of 1 channel, 24-bit PCM at 16000 Hz", true},
      {"in.wav", "-e float", "WAVE of 1 channel, 32-bit float at 16000 Hz", true},
      {"in.wav", "-e u-law", "WAVE of 1 channel, mu-law at 16000 Hz", false},
      {"in.wav", "-r 48000", "WAVE of 1 channel, 16-bit PCM at 48000 Hz", false},
      {"in.flac", "", "", true},
      {"in.flac", "-c 2 -r 44100", "FLAC of 2 channels, 16-bit PCM at 44100 Hz", false},
      {"in.ogg", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.format);
    const std::string file = soxWave(dir, raw, c.name, c.format);
    auto r = run(bin("wavstream") + " " + quote(file));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.note.empty() ? ""
                                    : "wavstream: " + file + ": " + c.note +
                                          ": read as 16-bit mono at 16000 Hz\n");
    if (c.exact)
      EXPECT_TRUE(r.out == good);
    else
      EXPECT_EQ(r.out.size(), good.size());
  }
  // A compression that nothing here decodes is refused with the sox line.
  const std::string odd = dir.file("odd.wav");
  writeFile(odd, "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
                     std::string("\x34\x12\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 16) + "data" +
                     std::string("\x04\0\0\0", 4) + "abcd");
  auto r = run(bin("wavstream") + " " + quote(odd));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wavstream: " + odd +
                       ": WAVE file of 1 channel, compressed data (format 0x1234) at 16000 Hz; "
                       "16-bit PCM mono at 16000 Hz is needed: sox -R " +
                       odd + " -b 16 -e signed-integer -c 1 -r 16000 " + dir.file("odd-16k.wav") +
                       "\n");
}

TEST(Wavstream, DroppedOddByteIsReported) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string out;
    bool reported;
  } cases[] = {
      {std::string("\x01\x02\x03", 3), std::string("\x01\x02", 2) + kMark, true},
      {"\x05", kMark, true},
      {std::string("\x01\x02", 2), std::string("\x01\x02", 2) + kMark, false},
      // 513 bytes: the odd byte sits behind a full block.
      {std::string(513, '\x11'), std::string(512, '\x11') + kMark, true},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("odd.raw"), c.bytes);
    auto r = run(bin("wavstream") + " " + quote(dir.file("odd.raw")));
    EXPECT_EQ(r.status, 0) << c.bytes.size() << " bytes";
    EXPECT_EQ(r.out, c.out) << c.bytes.size() << " bytes";
    EXPECT_EQ(r.err, c.reported
                         ? "wavstream: " + dir.file("odd.raw") + ": odd trailing byte dropped\n"
                         : "")
        << c.bytes.size() << " bytes";
  }
}

TEST(Wavstream, HeaderSizeMustBeAnIntNotBelowZero) {
  const std::string hint = "wavstream: use \"-h\" for more information\n";
  struct Case {
    std::string value, err;
  } cases[] = {
      {"-5", "wavstream: header size must not be negative: -5\n"},
      {"99999999999", "wavstream: value out of range for -headersize: 99999999999\n" + hint},
      {"44x", "wavstream: invalid value for -headersize: 44x\n" + hint},
  };
  for (const auto& c : cases) {
    auto r = run(bin("wavstream") + " -headersize " + c.value + " /dev/null");
    EXPECT_EQ(r.status, 1) << c.value;
    EXPECT_EQ(r.out, "") << c.value;
    EXPECT_EQ(r.err, c.err) << c.value;
  }
}

}  // namespace
