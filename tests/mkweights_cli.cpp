// mkweights writes weights files netrun accepts: header, sizes, the seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testsupport.h"

using namespace tarno;

namespace {
int32_t wordAt(const std::string& s, size_t i) { return static_cast<int32_t>(getHL32(s, 4 * i)); }
}  // namespace

TEST(Mkweights, LayoutSizesAndSeed) {
  TempDir d;
  auto make = [&](const std::string& args, const std::string& name) {
    RunResult r = run(tool("mkweights") + " " + args + " " + quote(d.file(name)));
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(d.file(name));
  };
  // 1 bias, 13 inputs, 8 state, 8 + 2 hidden, 5 outputs.
  std::string w = make("-ninp 13 -nstate 8 -nhidden 2 -nout 5 -seed 3", "a.wts");
  const int32_t expect[12] = {8, 0, 0, 0, 0, 0, 1, 14, 22, 22, 32, 37};
  for (int i = 0; i < 12; i++) EXPECT_EQ(wordAt(w, i), expect[i]) << "word " << i;
  EXPECT_EQ(w.size(), 4u * (12 + 37 + 22 * 15));
  EXPECT_EQ(wordAt(w, 12), 0x3f800000);  // bias unit starts at 1.0

  EXPECT_EQ(make("-ninp 13 -nstate 8 -nhidden 2 -nout 5 -seed 3", "b.wts"), w);
  EXPECT_NE(make("-ninp 13 -nstate 8 -nhidden 2 -nout 5 -seed 4", "c.wts"), w);

  // netrun takes it: three 16-byte frames give three 6-byte LNA frames.
  std::string frames;
  for (int k = 0; k < 3; k++) {
    frames += k == 2 ? '\x80' : '\0';
    for (int i = 0; i < 13; i++) frames += static_cast<char>(40 + 10 * i + k);
    frames += std::string(2, '\0');
  }
  RunResult r = run(bin("netrun") + " -delay 2 " + quote(d.file("a.wts")) + " - -", frames);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 18u);

  RunResult bad = run(tool("mkweights") + " -nout 0 " + quote(d.file("x.wts")));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("sizes out of range"), std::string::npos) << bad.err;
}

// A command that fails leaves an existing weights file as it was.
TEST(Mkweights, FailedRunKeepsTheFile) {
  TempDir d;
  const std::string precious = d.file("precious.wts");
  const std::string bytes(34000, '\x5a');
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {"-nout 0", "sizes out of range"},
      {"-ninp 16777217", "sizes out of range"},
      {"-nstate 16384 -nhidden 16384", "network too large"},
      {"-nout 4x", "invalid value for -nout: 4x"},
  };
  for (const Case& c : cases) {
    writeFile(precious, bytes);
    RunResult r = run(tool("mkweights") + " " + c.args + " " + quote(precious));
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(readFile(precious), bytes) << c.args;
  }
}

// Not enough memory for the weights: a message, status 1, the file as it
// was. (Address space is limited with ulimit -v, which the sanitizers'
// shadow memory cannot live with.)
TEST(Mkweights, OutOfMemoryKeepsTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "ulimit -v and AddressSanitizer do not mix";
#endif
  TempDir d;
  const std::string w = d.file("w");
  writeFile(w, "KEEP");
  RunResult r =
      run("ulimit -v 1000000; " + bin("mkweights") + " -nstate 16000 -nout 40 " + quote(w));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "mkweights: not enough memory for the 256864560 weights (979 MB) of this network\n");
  EXPECT_EQ(readFile(w), "KEEP");
}

// With no file named, the weights go to standard output, but not to a
// terminal (run under script(1), which gives the program one).
TEST(Mkweights, OutputToATerminalIsRefused) {
  const std::string cmd = bin("mkweights") + " -nout 2; echo status=$?";
  RunResult r = run("script -qec " + quote(cmd) + " /dev/null");
  EXPECT_EQ(r.out,
            "mkweights: refusing to write a weights file to a terminal: name an output file or "
            "redirect standard output\r\nstatus=1\r\n");
}

// A full disk is an error naming the output.
TEST(Mkweights, WriteErrorsAreReported) {
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {"/dev/full", "mkweights: writing /dev/full: No space left on device\n"},
      {"> /dev/full", "mkweights: writing standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(bin("mkweights") + " -nout 3 " + c.args);
    EXPECT_EQ(r.status, 28) << c.args;  // ENOSPC
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}
