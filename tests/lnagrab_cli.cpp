// lnagrab through real pipes: the stream is copied unchanged and the grab
// file holds the current (or last) utterance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "testsupport.h"

using namespace tarno;

namespace {

// One LNA frame of n phones, codes derived from a seed.
std::string frame(int flag, int n, int seed) {
  std::string s(1, static_cast<char>(flag));
  for (int i = 0; i < n; i++) s.push_back(static_cast<char>((seed * 31 + i * 7) & 0xFF));
  return s;
}

}  // namespace

TEST(Lnagrab, CopiesStreamAndKeepsLastUtterance) {
  TempDir d;
  const std::string grab = d.file("grab.lna");
  const std::string u1 = frame(0, 23, 1) + frame(0x80, 23, 2);
  const std::string u2 = frame(0, 23, 3) + frame(0, 23, 4) + frame(0x80, 23, 5);
  struct Case {
    std::string input;
    std::string out;
    std::string grabbed;
  };
  const Case cases[] = {
      {u1, u1, u1},            // 48 bytes, second frame ends it
      {u1 + u2, u1 + u2, u2},  // the second utterance replaces the first
      {u1 + frame(0, 23, 9), u1 + frame(0, 23, 9), frame(0, 23, 9)},  // utterance in progress
      {"", "", ""},
  };
  for (const Case& c : cases) {
    RunResult r = run(bin("lnagrab") + " " + quote(grab), c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(readFile(grab), c.grabbed);
  }
  // -ninp sets the frame size: 4 phones, frames of 5 bytes.
  const std::string small = frame(0, 4, 1) + frame(0x80, 4, 2) + frame(0x80, 4, 3);
  RunResult r = run(bin("lnagrab") + " -ninp 4 " + quote(grab), small);
  EXPECT_EQ(r.out, small);
  EXPECT_EQ(readFile(grab), frame(0x80, 4, 3));
}

TEST(Lnagrab, GzipGrabFile) {
  TempDir d;
  const std::string grab = d.file("grab.lna.gz");
  const std::string u = frame(0, 23, 1) + frame(0x80, 23, 2);
  RunResult r = run(bin("lnagrab") + " " + quote(grab), frame(0x80, 23, 7) + u);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run("gzip -dc " + quote(grab)).out, u);
}

TEST(Lnagrab, GrabFileIsWrittenFrameByFrame) {
  TempDir d;
  const std::string grab = d.file("grab.lna");
  writeFile(d.file("f1"), frame(0, 23, 1));
  writeFile(d.file("f2"), frame(0x80, 23, 2));
  // While the utterance is still open the first frame is already in the file.
  std::string cmd = "{ cat " + quote(d.file("f1")) + "; sleep 0.5; cp " + quote(grab) + " " +
                    quote(d.file("snap")) + "; cat " + quote(d.file("f2")) + "; } | " +
                    bin("lnagrab") + " " + quote(grab);
  RunResult r = run(cmd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(d.file("snap")), frame(0, 23, 1));
  EXPECT_EQ(readFile(grab), frame(0, 23, 1) + frame(0x80, 23, 2));
}

TEST(Lnagrab, CommandLineErrors) {
  TempDir d;
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"-", "the grab file must be a file name"},
      {"", "insufficient number of file argments"},
      {"-ninp 0 " + quote(d.file("g")), "-ninp must be between 1"},
  };
  for (const Case& c : cases) {
    RunResult r = run(bin("lnagrab") + " " + c.args, frame(0x80, 23, 1));
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  RunResult v = run(bin("lnagrab") + " -version");
  EXPECT_EQ(v.out, "lnagrab: version 1.0 (from release 1.4.1)\n");
}

// Every byte passes through, whatever -ninp says; a stream that is not a
// whole number of frames then fails with a hint at -ninp, and the grab file
// keeps whole frames only.
TEST(Lnagrab, IncompleteLastFrameIsPassedOnAndFails) {
  TempDir d;
  const std::string grab = d.file("grab.lna");
  // Three frames of the 40-phone model read as 24-byte frames.
  const std::string en40 = frame(0, 40, 1) + frame(0, 40, 2) + frame(0x80, 40, 3);
  struct Case {
    std::string input;
    int ninp;
    std::string grabbed;
    std::string err;
  };
  const Case cases[] = {
      {frame(0x80, 23, 5) + frame(0, 23, 6) + "123456", 23, frame(0, 23, 6),
       "lnagrab: the input ends inside a frame: 6 bytes after the last whole frame, where a frame "
       "is 24 bytes (-ninp 23 phones and the flag byte); is -ninp the number of phones of the "
       "network?\n"},
      {"x", 4, "", "lnagrab: the input ends inside a frame: 1 bytes after the last whole frame"},
      // Read as 24-byte frames, frames 2 and 5 have flag bytes with bit 7
      // (192 and 184): frames 3 to 5 are the last "utterance".
      {en40, 23, en40.substr(48, 72),
       "lnagrab: warning: frame 2 has the flag byte 192, not 0 or 128: are the frames 24 bytes "
       "(-ninp 23 phones and the flag byte)?\nlnagrab: the input ends inside a frame: 3 bytes "},
  };
  for (const Case& c : cases) {
    RunResult r =
        run(bin("lnagrab") + " -ninp " + std::to_string(c.ninp) + " " + quote(grab), c.input);
    EXPECT_EQ(r.status, 1) << c.input.size() << " bytes";
    EXPECT_EQ(r.out, c.input) << c.input.size() << " bytes";
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.input.size() << " bytes: " << r.err;
    EXPECT_EQ(readFile(grab), c.grabbed) << c.input.size() << " bytes";
  }
  // The right -ninp: no word, status 0.
  RunResult r = run(bin("lnagrab") + " -ninp 40 " + quote(grab), en40);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, en40);
  EXPECT_EQ(readFile(grab), en40);
}

// A bad command line or input leaves an existing grab file as it was, and
// an option is never taken for the grab file's name.
TEST(Lnagrab, FailuresKeepTheGrabFile) {
  TempDir d;
  const std::string grab = d.file("grab.lna");
  const std::string kept = frame(0x80, 23, 4);
  struct Case {
    std::string args;
    std::string redirect;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"-ninp 0 " + quote(grab), "", 1, "lnagrab: -ninp must be between 1 and 16777216: 0\n"},
      {"-ninp 2x " + quote(grab), "", 1,
       "lnagrab: invalid value for -ninp: 2x\nlnagrab: use \"-h\" for more information\n"},
      {quote(grab), " < " + quote(grab), 1,
       "lnagrab: the grab file is the same file as standard input: " + grab + "\n"},
  };
  for (const Case& c : cases) {
    writeFile(grab, kept);
    RunResult r =
        run(bin("lnagrab") + " " + c.args + c.redirect, c.redirect.empty() ? frame(0, 23, 1) : "");
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(readFile(grab), kept) << c.args;
  }
  // "--help" is an unknown option, not a file to create.
  RunResult r =
      run("cd " + quote(d.path()) + " && " + bin("lnagrab") + " --help", frame(0x80, 23, 1));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lnagrab: unknown flag or too many file arguments at: --help\n"
            "lnagrab: use \"-h\" for more information\n");
  EXPECT_EQ(r.out, "");
  struct stat st;
  EXPECT_NE(stat(d.file("--help").c_str(), &st), 0) << "--help was created";
  // Standard input that cannot be read (open for writing only).
  r = run(bin("lnagrab") + " " + quote(grab) + " 0> " + quote(d.file("w")));
  EXPECT_EQ(r.status, EBADF);
  EXPECT_EQ(r.err, "lnagrab: fread(\"standard input\"): Bad file descriptor\n");
}

// The stream is not copied to a terminal (run under script(1), which gives
// the program one as standard output); the grab file is left alone.
TEST(Lnagrab, OutputToATerminalIsRefused) {
  TempDir d;
  writeFile(d.file("in"), frame(0x80, 23, 1));
  writeFile(d.file("grab.lna"), "KEEP");
  const std::string cmd = bin("lnagrab") + " " + quote(d.file("grab.lna")) + " < " +
                          quote(d.file("in")) + "; echo status=$?";
  RunResult r = run("script -qec " + quote(cmd) + " /dev/null");
  EXPECT_EQ(r.out,
            "lnagrab: refusing to write phone-probability frames to a terminal: name an output "
            "file or redirect standard output\r\nstatus=1\r\n");
  EXPECT_EQ(readFile(d.file("grab.lna")), "KEEP");
}

// A full disk is an error naming the output: standard output or the grab
// file.
TEST(Lnagrab, WriteErrorsAreReported) {
  TempDir d;
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {quote(d.file("g.lna")) + " > /dev/full",
       "lnagrab: writing standard output: No space left on device\n"},
      {"/dev/full > /dev/null", "lnagrab: writing /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(bin("lnagrab") + " " + c.args, frame(0x80, 23, 1));
    EXPECT_EQ(r.status, 28) << c.args;  // ENOSPC
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}
