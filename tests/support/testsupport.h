// Helpers shared by the tests: run a command line through the shell with
// given standard input and capture its output, error and exit status; keep a
// program running beside the test (Process); locate binaries and test data;
// temporary directories; bytes in the system's order (high byte first);
// streams over strings; PLP frames; float streams compared at a tolerance.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tarno {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs `command` with /bin/sh -c, feeding `input` on standard input.
RunResult run(const std::string& command, const std::string& input = "");

// Path of a built program, e.g. bin("wavstream").
std::string bin(const std::string& program);
// Path of a corpus or model tool (mkweights, mkcorpus, espeaksynth) in the
// build's tools folder (TARNO_TOOLS_DIR).
std::string tool(const std::string& name);
// Path of a file under tests/data.
std::string data(const std::string& name);

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// 16-bit samples as bytes, high byte first (the system's order), and low
// byte first.
std::string samplesHL(const std::vector<int16_t>& samples);
std::string samplesLH(const std::vector<int16_t>& samples);
std::vector<int16_t> parseSamplesHL(const std::string& bytes);

// A second at 16 kHz of a quiet hum (low-passed noise, deviation about 40)
// with 800 samples of loud hiss (differenced noise, deviation about 3000):
// right-order samples that, over the whole stretch, read far smoother with
// their bytes swapped.
std::vector<int16_t> hissOverHum();

// 32-bit words and floats, high byte first: read at byte offset `at`, or
// appended to `bytes`.
uint32_t getHL32(const std::string& bytes, size_t at);
float getFloatHL(const std::string& bytes, size_t at);
void putHL32(std::string& bytes, uint32_t word);
void putFloatHL(std::string& bytes, float value);

// A temporary stream holding `bytes`, positioned at the start; the caller
// closes it (fclose, or the library call that takes it over).
FILE* streamOf(const std::string& bytes);
// Everything written to `f` so far; leaves it rewound to the start.
std::string contents(FILE* f);

// Shell-quotes one word.
std::string quote(const std::string& word);

// PLP feature frames: a 32-bit index word (top bit: last frame of an
// utterance) and `nplp` floats, all high byte first. A stream that is not a
// whole number of frames fails the test (the whole frames are returned).
struct PlpFrame {
  uint32_t index = 0;
  std::vector<float> values;
};
std::vector<PlpFrame> plpFrames(const std::string& bytes, int nplp = 13);

// Compares two float streams of `channels` values a frame: passes when both
// have the same length and every |got - want| <= tolerance; else says how
// many values differ and where the first one is (frame, channel, both
// values).
testing::AssertionResult floatsNear(const std::vector<float>& got, const std::vector<float>& want,
                                    int channels, double tolerance);
// The same for PLP frames: index words equal, values within the tolerance.
testing::AssertionResult plpNear(const std::vector<PlpFrame>& got,
                                 const std::vector<PlpFrame>& want, double tolerance);

// A program running beside the test, started with fork and exec, stopped
// (SIGTERM, then SIGKILL after 5 s) and reaped by its process id when the
// object goes.
class Process {
 public:
  // `command` through /bin/sh -c; its standard input and output are pipes to
  // the test (write, read, finish), its standard error is the test's.
  explicit Process(const std::string& command);
  // `argv` searched in PATH, with DISPLAY set to `display` (unless empty),
  // standard output and error into the two files, standard input the
  // test's; no descriptor above 2 is inherited except `keepFd`.
  Process(const std::vector<std::string>& argv, const std::string& display,
          const std::string& outFile, const std::string& errFile, int keepFd = -1);
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Writes all of `bytes` to the standard input pipe.
  void write(const std::string& bytes);
  // Reads from the standard output pipe until `n` bytes have arrived or `ms`
  // milliseconds have passed.
  std::string read(size_t n, int ms);
  void closeInput();
  // Closes the input, reads what remains of the output into `rest` (when
  // given) and returns the exit status (128 + signal when killed).
  int finish(std::string* rest);
  // Waits up to `seconds` for the process to end by itself: its exit status,
  // or -1 while it still runs.
  int wait(double seconds);
  void stop();

 private:
  pid_t pid_ = 0;
  int status_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

// Runs `body` in a forked child and returns what it wrote on standard
// output; the child must exit with status 0 (the test fails otherwise).
std::string forkedOutput(const std::function<void()>& body);

}  // namespace tarno
