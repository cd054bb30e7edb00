// netrun against hostile or broken inputs, each with its minimal input: a
// weights file whose header promises more than it holds, a context list
// that changes between reads, an output that is one of the inputs, a
// directory, a failed gzip; and the version line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "netrun/weights_file.h"
#include "testsupport.h"
#include "weights_bytes.h"

using namespace tarno;

namespace {

#if defined(__SANITIZE_ADDRESS__)
const std::string kCap = "";
#else
const std::string kCap = "ulimit -v 400000; ";
#endif

// One input, one state unit, no hidden units, two outputs, all weights 0.1.
WeightsLayout small() {
  WeightsLayout l;
  l.nInput = 1;
  l.nState = 1;
  l.nOutput = 2;
  return l;
}
std::string smallWeights() {
  return weightsFileBytes(small(), std::vector<float>(weightsCount(small()), 0.1f));
}

std::string putWordHL(std::string s, size_t word, uint32_t v) {
  for (int b = 0; b < 4; b++) s[4 * word + b] = static_cast<char>(v >> (24 - 8 * b));
  return s;
}

// Byte-coded frames of one input (4 bytes each), the last marked.
std::string frames(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += std::string({static_cast<char>(i == n - 1 ? 0x80 : 0), 9, 0, 0});
  return s;
}

RunResult netrun(const std::string& args, const std::string& input = "") {
  RunResult r = run(bin("netrun") + " " + args, input);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  return r;
}

}  // namespace

// A 48-byte file whose header is in order but promises 100 million units
// (1.6 GB with their weights) is refused from the file's size before the
// units are allocated; through a pipe it is read as it arrives and ends
// early just the same. The release build runs it with memory capped well
// below what the units would take (the sanitizers need more address space
// than a cap leaves).
TEST(NetrunInputs, HugeUnitCountRefusedBeforeAllocating) {
  TempDir dir;
  std::string header = smallWeights().substr(0, 48);
  const uint32_t nUnit = 100000000;
  header = putWordHL(header, 11, nUnit);
  writeFile(dir.file("huge.wts"), header);
  for (std::string weights : {dir.file("huge.wts"), "<(cat " + quote(dir.file("huge.wts")) + ")"}) {
    RunResult r = run(kCap + "bash -c " +
                      quote(bin("netrun") + " " + weights + " - " + quote(dir.file("out"))));
    EXPECT_EQ(r.status, 1) << weights << ": " << r.err;
    EXPECT_NE(r.err.find("ends early"), std::string::npos) << weights << ": " << r.err;
    EXPECT_EQ(r.err.find("Smalloc"), std::string::npos) << r.err;
  }
}

// The context-dependent phone list is read once: a FIFO that would give a
// longer list on a second read (which overflowed the posterior array when it
// was read twice) serves one read, and the run uses that list.
TEST(NetrunInputs, ContextListFromFifoIsReadOnce) {
  TempDir dir;
  // Main network: one input, one state unit, outputs a and b; a's context
  // network reads the one state unit and has two outputs (a_1, a_2).
  writeFile(dir.file("main.wts"), smallWeights());
  WeightsLayout c;
  c.nInput = 1;
  c.nOutput = 2;
  writeFile(dir.file("ctx.wts"), weightsFileBytes(c, std::vector<float>(weightsCount(c), 0.2f)));
  writeFile(dir.file("ci"), "a\nb\n");
  writeFile(dir.file("list"), dir.file("ctx.wts") + "\n");
  writeFile(dir.file("cd.txt"), "a_1\na_2\nb\n");
  const std::string fifo = dir.file("cd");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string args = "-delay 0 -context " + dir.file("list") + " " + dir.file("ci") + " " +
                           fifo + " " + dir.file("main.wts") + " - -";
  // The first writer gives the three-entry list; a second one would give
  // six entries, and gives up after two seconds when nobody reads. The
  // second waits until netrun has closed the FIFO after its first read (a
  // writer's non-blocking open fails with ENXIO while no reader has it
  // open): joining earlier would add its lines to the first read.
  const std::string waitClosed =
      "python3 -c 'import errno, os, sys, time\n"
      "for _ in range(500):\n"
      "    try: os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))\n"
      "    except OSError as e:\n"
      "        if e.errno == errno.ENXIO: break\n"
      "    time.sleep(0.01)' " +
      quote(fifo);
  RunResult r = run("( cat " + quote(dir.file("cd.txt")) + " > " + quote(fifo) + "; " + waitClosed +
                        "; timeout 2 sh -c 'printf \"a_1\\na_2\\na_3\\na_4\\na_5\\nb\\n\" > " +
                        fifo + "' ) >/dev/null 2>&1 & " + bin("netrun") + " " + args,
                    frames(3));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 3u * 4) << r.err;  // flag and three codes per frame
  RunResult plain = netrun("-delay 0 -context " + dir.file("list") + " " + dir.file("ci") + " " +
                               dir.file("cd.txt") + " " + dir.file("main.wts") + " - -",
                           frames(3));
  EXPECT_EQ(r.out, plain.out);
}

// The output is opened only after every input and option is checked, and an
// output that is the same file as an input is refused: the file keeps its
// bytes.
TEST(NetrunInputs, FailedRunsLeaveTheOutputAlone) {
  TempDir dir;
  writeFile(dir.file("w.wts"), smallWeights());
  writeFile(dir.file("in.norm"), frames(2));
  writeFile(dir.file("bad.wts"), smallWeights().substr(0, 60));
  writeFile(dir.file("cut.norm"), frames(2).substr(0, frames(2).size() - 3));
  const std::string precious = "precious bytes";
  struct Case {
    std::string what, args, out, message;
  };
  const Case cases[] = {
      {"truncated weights", dir.file("bad.wts") + " " + dir.file("in.norm"), "keep", "ends early"},
      {"missing transform",
       "-lin " + dir.file("nothing") + " " + dir.file("w.wts") + " " + dir.file("in.norm"), "keep",
       "nothing"},
      {"output is the features", dir.file("w.wts") + " " + dir.file("in.norm"), "in.norm",
       "is the same file as the input"},
      {"output is the weights", dir.file("w.wts") + " " + dir.file("in.norm"), "w.wts",
       "is the same file as the input"},
      {"features as a directory", dir.file("w.wts") + " " + dir.path(), "keep", "directory"},
      {"weights as a directory", dir.path() + " " + dir.file("in.norm"), "keep", "directory"},
      {"features cut short", dir.file("w.wts") + " " + dir.file("cut.norm"), "keep",
       "cut.norm ends inside frame 2"},
  };
  for (const Case& c : cases) {
    writeFile(dir.file("keep"), precious);
    const std::string before = readFile(dir.file(c.out));
    RunResult r = netrun(c.args + " " + dir.file(c.out));
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(readFile(dir.file(c.out)), before) << c.what;
  }
  // Output named as the input through a different path, and standard input
  // redirected from the output file.
  RunResult dots =
      netrun(dir.file("w.wts") + " " + dir.file("in.norm") + " " + dir.path() + "/./in.norm");
  EXPECT_EQ(dots.status, 1);
  EXPECT_EQ(readFile(dir.file("in.norm")), frames(2));
  RunResult redirected =
      netrun(dir.file("w.wts") + " - " + dir.file("in.norm") + " < " + dir.file("in.norm"));
  EXPECT_EQ(redirected.status, 1) << redirected.err;
  EXPECT_EQ(readFile(dir.file("in.norm")), frames(2));
}

// A feature file that fails to decompress is reported with a non-zero
// status after the frames that did arrive are written.
TEST(NetrunInputs, FailedGzipInputIsReported) {
  TempDir dir;
  writeFile(dir.file("w.wts"), smallWeights());
  writeFile(dir.file("in.norm"), frames(40));
  ASSERT_EQ(run("gzip -c " + quote(dir.file("in.norm")) + " | head -c 30 > " +
                quote(dir.file("cut.norm.gz")))
                .status,
            0);
  RunResult r = netrun(dir.file("w.wts") + " " + dir.file("cut.norm.gz") + " -");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err, "");
}

TEST(NetrunInputs, VersionLineLikeTheOtherPrograms) {
  RunResult r = netrun("-version");
  EXPECT_EQ(r.status, 0);
  RunResult other = run(bin("featnorm") + " -version");
  const std::string release = other.out.substr(other.out.find(" (from release"));
  EXPECT_EQ(r.out, "netrun: version 1.3" + release);
}
