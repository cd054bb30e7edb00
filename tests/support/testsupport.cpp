#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarno {

RunResult run(const std::string& command, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult r;
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) { close(inFd); inFd = -1; }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    struct pollfd fds[3];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1;
    if (outOpen) { fds[n] = {out[0], POLLIN, 0}; iOut = n++; }
    if (errOpen) { fds[n] = {err[0], POLLIN, 0}; iErr = n++; }
    if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; iIn = n++; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (iOut >= 0 && fds[iOut].revents) {
      ssize_t k = read(out[0], buf, sizeof buf);
      if (k <= 0) outOpen = false; else r.out.append(buf, k);
    }
    if (iErr >= 0 && fds[iErr].revents) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k <= 0) errOpen = false; else r.err.append(buf, k);
    }
    if (iIn >= 0 && fds[iIn].revents) {
      ssize_t k = write(inFd, input.data() + written, input.size() - written);
      if (k <= 0) { close(inFd); inFd = -1; }
      else {
        written += k;
        if (written == input.size()) { close(inFd); inFd = -1; }
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string bin(const std::string& program) {
  const char* dir = getenv("TARNO_BIN_DIR");
  return std::string(dir && *dir ? dir : TARNO_BIN_DIR) + "/" + program;
}

std::string data(const std::string& name) { return std::string(TARNO_DATA_DIR) + "/" + name; }

TempDir::TempDir() {
  char tmpl[] = "/tmp/tarno-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf " + quote(path_);
  if (system(cmd.c_str()) != 0) {}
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

std::string samplesHL(const std::vector<int16_t>& samples) {
  std::string s;
  for (int16_t v : samples) {
    uint16_t u = static_cast<uint16_t>(v);
    s.push_back(static_cast<char>(u >> 8));
    s.push_back(static_cast<char>(u & 0xff));
  }
  return s;
}

std::vector<int16_t> parseSamplesHL(const std::string& bytes) {
  std::vector<int16_t> v;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    v.push_back(static_cast<int16_t>((static_cast<uint8_t>(bytes[i]) << 8) |
                                     static_cast<uint8_t>(bytes[i + 1])));
  return v;
}

std::string quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') q += "'\\''"; else q += c;
  }
  return q + "'";
}

}  // namespace tarno
