// Helpers shared by the command-line tests: run a command line through the
// shell with given standard input, capture standard output, standard error
// and the exit status; locate binaries and test data; temporary directories.
#pragma once
#include <string>
#include <vector>
#include <cstdint>

namespace tarno {

struct RunResult {
  int status = -1;        // exit status, or 128 + signal number
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};

// Runs `command` with /bin/sh -c, feeding `input` on standard input.
RunResult run(const std::string& command, const std::string& input = "");

// Path of a built program, e.g. bin("wavstream").
std::string bin(const std::string& program);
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

// 16-bit samples as bytes, high byte first (the system's order).
std::string samplesHL(const std::vector<int16_t>& samples);
std::vector<int16_t> parseSamplesHL(const std::string& bytes);

// Shell-quotes one word.
std::string quote(const std::string& word);

}  // namespace tarno
