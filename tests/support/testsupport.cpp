/*
 * Test helpers for the tarno suite: a child process runner that feeds stdin while collecting
 * stdout and stderr, program and data paths, a self-removing temporary directory, file and FILE*
 * conversions, 16-bit sample and big-endian word encoding, a fixed test signal, PLP frame parsing
 * and tolerant comparison, an interactive Process handle, and shell quoting. plpNear flattens
 * frames and hands them to floatsNear, and TempDir's destructor builds its rm command with quote.
 * A Process made from a command is driven by write and read, then ended by finish (which closes
 * input, drains output and waits) or by stop.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarno {

// Runs the command through sh -c and polls all three pipes in one loop, so a child that fills
// stdout or stderr while still reading stdin cannot stall either side; status is the exit code, or
// 128 plus the signal number.
RunResult run(const std::string& command, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  // With SIGPIPE ignored, writing to a child that has already quit fails with an error instead of
  // killing the test; the child restores the default before exec.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must close its own copy of in[1], or its stdin would never reach EOF.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
    // Only reached when execl fails; _exit skips flushing stdio buffers copied from the parent.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult r;
  size_t written = 0;
  int inFd = in[1];
  // With nothing to send, stdin is closed at once so the child reads EOF immediately.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  // The loop ends only when both output pipes reach EOF; stdin may be closed earlier, on
  // completion or on a failed write.
  while (outOpen || errOpen) {
    struct pollfd fds[3];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1;
    if (outOpen) {
      fds[n] = {out[0], POLLIN, 0};
      iOut = n++;
    }
    if (errOpen) {
      fds[n] = {err[0], POLLIN, 0};
      iErr = n++;
    }
    if (inFd >= 0) {
      fds[n] = {inFd, POLLOUT, 0};
      iIn = n++;
    }
    // A signal interruption retries the poll; any other poll error ends collection with what has
    // been read so far.
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any revents, including POLLHUP, leads to a read, and a read of 0 marks EOF.
    if (iOut >= 0 && fds[iOut].revents) {
      ssize_t k = read(out[0], buf, sizeof buf);
      if (k <= 0)
        outOpen = false;
      else
        r.out.append(buf, k);
    }
    if (iErr >= 0 && fds[iErr].revents) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k <= 0)
        errOpen = false;
      else
        r.err.append(buf, k);
    }
    if (iIn >= 0 && fds[iIn].revents) {
      // Partial writes advance written; stdin closes once the last byte is sent, e.g. 70000 bytes
      // may go out as 65536 and then 4464.
      ssize_t k = write(inFd, input.data() + written, input.size() - written);
      if (k <= 0) {
        close(inFd);
        inFd = -1;
      } else {
        written += k;
        if (written == input.size()) {
          close(inFd);
          inFd = -1;
        }
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int st = 0;
  // waitpid is retried while it is interrupted by a signal.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string bin(const std::string& program) {
  const char* dir = getenv("TARNO_BIN_DIR");
  // A set, non-empty environment variable overrides the compiled-in directory.
  return std::string(dir && *dir ? dir : TARNO_BIN_DIR) + "/" + program;
}

std::string tool(const std::string& name) {
  const char* dir = getenv("TARNO_TOOLS_DIR");
  return std::string(dir && *dir ? dir : TARNO_TOOLS_DIR) + "/" + name;
}

std::string data(const std::string& name) { return std::string(TARNO_DATA_DIR) + "/" + name; }

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl then holds the created path.
  char tmpl[] = "/tmp/tarno-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The path is quoted for the shell; a failure is ignored, as a destructor has no way to report
  // it.
  std::string cmd = "rm -rf " + quote(path_);
  if (system(cmd.c_str()) != 0) {
  }
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), bytes.size());
}

// High byte first: -2 is 0xFFFE and becomes the bytes FF FE.
std::string samplesHL(const std::vector<int16_t>& samples) {
  std::string s;
  for (int16_t v : samples) {
    uint16_t u = static_cast<uint16_t>(v);
    s.push_back(static_cast<char>(u >> 8));
    s.push_back(static_cast<char>(u & 0xff));
  }
  return s;
}

// Makes 16000 samples, the same on every call since the generator always starts from seed 7: a
// moving sum of 40 uniform draws, plus, for samples 4000 to 4799, the difference of consecutive
// fresh draws.
std::vector<int16_t> hissOverHum() {
  uint32_t seed = 7;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the seed divided by 2^24 lie in [0, 1), so the result lies in [-0.5,
    // 0.5).
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  };
  // The 40 extra values keep the window in range: the last sample, i = 15999, reads up to
  // white[16038].
  std::vector<double> white(16000 + 40);
  for (double& v : white) v = uniform();
  std::vector<int16_t> out(16000);
  double previous = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    double low = 0;
    for (int k = 0; k < 40; ++k) low += white[i + k];
    double x = low * 40 / 1.83;
    const double next = uniform();
    // previous is updated on every sample, outside the burst as well, so each sample consumes
    // exactly one draw.
    if (i >= 4000 && i < 4800) x += (next - previous) * 3000 / 0.41;
    previous = next;
    out[i] = static_cast<int16_t>(std::lround(x));
  }
  return out;
}

// Low byte first: -2 becomes the bytes FE FF.
std::string samplesLH(const std::vector<int16_t>& samples) {
  std::string s;
  for (int16_t v : samples) {
    uint16_t u = static_cast<uint16_t>(v);
    s.push_back(static_cast<char>(u & 0xff));
    s.push_back(static_cast<char>(u >> 8));
  }
  return s;
}

std::vector<int16_t> parseSamplesHL(const std::string& bytes) {
  std::vector<int16_t> v;
  // A trailing odd byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    v.push_back(static_cast<int16_t>((static_cast<uint8_t>(bytes[i]) << 8) |
                                     static_cast<uint8_t>(bytes[i + 1])));
  return v;
}

uint32_t getHL32(const std::string& bytes, size_t at) {
  uint32_t w = 0;
  // bytes.at throws std::out_of_range when fewer than four bytes remain after at.
  for (int i = 0; i < 4; i++) w = (w << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return w;
}

float getFloatHL(const std::string& bytes, size_t at) {
  uint32_t w = getHL32(bytes, at);
  float f;
  // memcpy reuses the 32 bits as a float, with no numeric conversion.
  std::memcpy(&f, &w, 4);
  return f;
}

void putHL32(std::string& bytes, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((word >> shift) & 0xff));
}

void putFloatHL(std::string& bytes, float value) {
  uint32_t w;
  std::memcpy(&w, &value, 4);
  putHL32(bytes, w);
}

// The stream is rewound, so the caller reads from the first byte; failures throw.
FILE* streamOf(const std::string& bytes) {
  FILE* f = tmpfile();
  if (!f) throw std::runtime_error("tmpfile");
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    throw std::runtime_error("tmpfile write");
  rewind(f);
  return f;
}

// Flushes pending writes, takes the size from the end position, reads everything and rewinds
// again, so the same stream can still be parsed afterwards; a short read yields the marker text
// instead.
std::string contents(FILE* f) {
  fflush(f);
  fseek(f, 0, SEEK_END);
  long end = ftell(f);
  rewind(f);
  std::string s(static_cast<size_t>(end > 0 ? end : 0), '\0');
  if (!s.empty() && fread(&s[0], 1, s.size(), f) != s.size()) s = "<short read>";
  rewind(f);
  return s;
}

std::vector<PlpFrame> plpFrames(const std::string& bytes, int nplp) {
  // Each frame is a 4-byte index word plus nplp big-endian floats, e.g. 52 bytes when nplp is 12;
  // a trailing partial frame fails the expectation and is skipped.
  const size_t size = 4 + 4 * static_cast<size_t>(nplp);
  EXPECT_EQ(bytes.size() % size, 0u)
      << "PLP stream of " << bytes.size() << " bytes, frames of " << size;
  std::vector<PlpFrame> frames;
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    PlpFrame f;
    f.index = getHL32(bytes, at);
    for (int j = 0; j < nplp; j++) f.values.push_back(getFloatHL(bytes, at + 4 + 4 * j));
    frames.push_back(f);
  }
  return frames;
}

testing::AssertionResult floatsNear(const std::vector<float>& got, const std::vector<float>& want,
                                    int channels, double tolerance) {
  if (got.size() != want.size())
    return testing::AssertionFailure()
           << got.size() << " values against " << want.size() << " expected";
  // Only the first mismatch is located for the message: with 13 channels, value 30 is frame 2,
  // channel 4.
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < got.size(); i++) {
    // Written so that a NaN on either side counts as a difference.
    if (!(std::fabs(static_cast<double>(got[i]) - want[i]) <= tolerance)) {
      if (differ == 0) first = i;
      differ++;
    }
  }
  if (differ == 0) return testing::AssertionSuccess();
  // A channel count of zero or less is treated as 1, so every value counts as its own frame.
  const size_t perFrame = channels > 0 ? static_cast<size_t>(channels) : 1;
  std::ostringstream m;
  m.precision(9);
  m << differ << " of " << got.size() << " values differ by more than " << tolerance
    << "; the first at frame " << first / perFrame << ", channel " << first % perFrame << ": "
    << got[first] << " against " << want[first] << " expected";
  return testing::AssertionFailure() << m.str();
}

testing::AssertionResult plpNear(const std::vector<PlpFrame>& got,
                                 const std::vector<PlpFrame>& want, double tolerance) {
  if (got.size() != want.size())
    return testing::AssertionFailure()
           << got.size() << " frames against " << want.size() << " expected";
  std::vector<float> gotValues, wantValues;
  for (size_t t = 0; t < got.size(); t++) {
    // Index words must match exactly before any values are compared.
    if (got[t].index != want[t].index) {
      std::ostringstream m;
      m << "frame " << t << ": index word 0x" << std::hex << got[t].index << " against 0x"
        << want[t].index << " expected";
      return testing::AssertionFailure() << m.str();
    }
    if (got[t].values.size() != want[t].values.size())
      return testing::AssertionFailure()
             << "frame " << t << ": " << got[t].values.size() << " values against "
             << want[t].values.size() << " expected";
    gotValues.insert(gotValues.end(), got[t].values.begin(), got[t].values.end());
    wantValues.insert(wantValues.end(), want[t].values.begin(), want[t].values.end());
  }
  // The channel count for the message comes from the first frame.
  const int channels = got.empty() ? 1 : static_cast<int>(got[0].values.size());
  return floatsNear(gotValues, wantValues, channels, tolerance);
}

// ---------------------------------------------------------------- Process

namespace {

// Closes every descriptor above standard error in a child, except `keep`.
void closeInheritedFds(int keep) {
  // Only descriptors 3 to 1023 are closed; keep is -1 when none is to survive.
  for (int fd = 3; fd < 1024; fd++)
    if (fd != keep) close(fd);
}

}  // namespace

// Pipes the child's stdin and stdout; stderr stays shared with the test.
Process::Process(const std::string& command) {
  int in[2], out[2];
  if (pipe(in) || pipe(out)) throw std::runtime_error("pipe");
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // This also closes the original pipe ends, leaving the child only 0, 1 and 2.
    closeInheritedFds(-1);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

// Runs argv without a shell and without pipes: stdout and stderr go to the named files, keepFd
// stays open, and DISPLAY is set only when given.
Process::Process(const std::vector<std::string>& argv, const std::string& display,
                 const std::string& outFile, const std::string& errFile, int keepFd) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    closeInheritedFds(keepFd);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
}

void Process::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t k = ::write(toChild_, bytes.data() + done, bytes.size() - done);
    // ASSERT_GT returns from write at the first failed write.
    ASSERT_GT(k, 0) << "writing to process " << pid_;
    done += static_cast<size_t>(k);
  }
}

// Returns up to n bytes, giving up when ms milliseconds have passed overall, or on EOF or a read
// error; the result may therefore be shorter than n.
std::string Process::read(size_t n, int ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  while (got.size() < n) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    // The read size is capped so no more than n bytes are ever consumed.
    ssize_t k = ::read(fromChild_, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  return got;
}

void Process::closeInput() {
  if (toChild_ >= 0) close(toChild_);
  toChild_ = -1;
}

// Input is closed first so the child can see EOF and exit; its output is then drained to EOF and
// the child is awaited for up to 600 seconds.
int Process::finish(std::string* rest) {
  closeInput();
  std::string all;
  char buf[4096];
  ssize_t k;
  while (fromChild_ >= 0 && (k = ::read(fromChild_, buf, sizeof buf)) > 0)
    all.append(buf, static_cast<size_t>(k));
  if (rest) *rest = all;
  return wait(600);
}

// Polls every 20 ms; returns the exit code, or 128 plus the signal number, -1 on timeout and -2 if
// waitpid fails; once reaped, pid_ is 0 and later calls return the stored status.
int Process::wait(double seconds) {
  if (pid_ <= 0) return status_;
  auto end = std::chrono::steady_clock::now() +
             std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = 0;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0) return -2;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Closes both pipes, sends SIGTERM, and sends SIGKILL only if the child is still running after 5
// seconds.
void Process::stop() {
  closeInput();
  if (fromChild_ >= 0) close(fromChild_);
  fromChild_ = -1;
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (wait(5) == -1) {
    kill(pid_, SIGKILL);
    wait(5);
  }
}

// Runs body in a forked child with stdout on a pipe and returns what it printed; body must end the
// child with exit code 0 itself, since falling through exits with 99 and fails the expectation.
std::string forkedOutput(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Flushing first keeps the parent's buffered output from being copied into the child and printed
  // twice.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    body();
    _exit(99);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  // EOF arrives when the child exits, because the parent closed its own copy of the write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

// Wraps the word in single quotes and writes each quote as '\'', so it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace tarno
