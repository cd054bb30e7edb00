// Shared harness of the fuzz targets: the library's fatal path returns here
// as an exception, the blocks and streams a failed input left are released,
// and inputs reach the readers as streams (a regular file in memory or a
// stream of unknown size), or as a file name.
//
// Included by exactly one source file per target: it defines the wrappers of
// fopen and fclose that the targets are linked with (-Wl,--wrap), which
// record the streams opened while an input runs. A reader that opens a file
// by name and then fails leaves its stream open, as the exit would have
// closed it; without closing it the target runs out of descriptors after a
// few thousand failed inputs, and every later input fails at the open.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "slib/core/core.h"

namespace fuzz {

struct Fatal {
  int status;
};

// Streams opened by fopen while an input runs and not yet closed.
struct OpenStreams {
  bool tracking = false;
  std::unordered_set<FILE*> open;
};
inline OpenStreams& openStreams() {
  static OpenStreams* s = new OpenStreams;  // kept for the whole run
  return *s;
}

}  // namespace fuzz

extern "C" FILE* __real_fopen(const char* name, const char* mode);
extern "C" int __real_fclose(FILE* stream);

extern "C" FILE* __wrap_fopen(const char* name, const char* mode) {
  FILE* f = __real_fopen(name, mode);
  if (f && fuzz::openStreams().tracking) fuzz::openStreams().open.insert(f);
  return f;
}

extern "C" int __wrap_fclose(FILE* stream) {
  fuzz::openStreams().open.erase(stream);
  return __real_fclose(stream);
}

namespace fuzz {

[[noreturn]] inline void throwFatal(int status) { throw Fatal{status}; }

// Runs `body` for one input: a panic or system error of the library ends the
// body, not the process; whatever the failed body allocated is released and
// the streams it opened are closed, as the exit would have done. Messages
// show with TARNO_FUZZ_VERBOSE set.
template <typename Body>
void guarded(Body body) {
  static const bool ready = [] {
    SsetFatalHook(throwFatal, getenv("TARNO_FUZZ_VERBOSE") ? stderr : nullptr);
    return true;
  }();
  (void)ready;
  OpenStreams& streams = openStreams();
  streams.open.clear();
  streams.tracking = true;
  SfuzzTrack(1);
  try {
    body();
  } catch (const Fatal&) {
    SfuzzReleaseTracked();
    for (FILE* f : streams.open) __real_fclose(f);
  }
  SfuzzTrack(0);
  streams.tracking = false;
  streams.open.clear();
}

// The input as a regular file (memfd): readers see its size, as with a file
// on disk. Closed when it goes out of scope.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz-input", 0);
    if (fd_ < 0) abort();
    if (size && write(fd_, data, size) != static_cast<ssize_t>(size)) abort();
    lseek(fd_, 0, SEEK_SET);
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() {
    if (stream_) fclose(stream_);
    close(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  // A stream of its own on the file, at the start.
  FILE* stream() {
    if (!stream_) {
      stream_ = fopen(name_.c_str(), "rb");
      if (!stream_) abort();
    }
    return stream_;
  }
  // A name that Sfopen can open.
  const char* name() const { return name_.c_str(); }

 private:
  int fd_ = -1;
  FILE* stream_ = nullptr;
  std::string name_;
};

// The input as a stream whose size cannot be known in advance, as a pipe.
class MemStream {
 public:
  MemStream(const uint8_t* data, size_t size) : copy_(data, data + size) {
    stream_ = copy_.empty() ? fopen("/dev/null", "rb") : fmemopen(copy_.data(), copy_.size(), "rb");
    if (!stream_) abort();
  }
  ~MemStream() { fclose(stream_); }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;
  FILE* stream() { return stream_; }

 private:
  std::vector<uint8_t> copy_;
  FILE* stream_;
};

// The input behind a name that opens as a pipe (a FIFO in a directory of the
// run's own): readers that take a file name see a stream without a size, as
// with "-" or a process substitution. A thread writes the input once a
// reader has opened the FIFO, then closes its end, so the reader meets the
// end of the data; a reader that never opens it costs nothing.
class FifoFile {
 public:
  FifoFile(const uint8_t* data, size_t size) : copy_(data, data + size) {
    static char dir[] = "/tmp/tarno-fuzz-fifo-XXXXXX";
    static const bool ready = [] {
      if (!mkdtemp(dir)) abort();
      signal(SIGPIPE, SIG_IGN);  // a reader that closes early is no failure
      atexit([] { rmdir(dir); });
      return true;
    }();
    (void)ready;
    name_ = std::string(dir) + "/input";
    unlink(name_.c_str());
    if (mkfifo(name_.c_str(), 0600) != 0) abort();
    writer_ = std::thread([this] { feed(); });
  }
  ~FifoFile() {
    done_ = true;
    writer_.join();
    unlink(name_.c_str());
  }
  FifoFile(const FifoFile&) = delete;
  FifoFile& operator=(const FifoFile&) = delete;
  const char* name() const { return name_.c_str(); }

 private:
  // Opens the writing end as soon as a reader is there (without a reader the
  // open fails at once), then writes the input whole: it fits the pipe's
  // buffer, so a reader that stops early does not hold the writer up.
  void feed() {
    int fd;
    while ((fd = open(name_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (done_) return;
      usleep(20);
    }
    fcntl(fd, F_SETFL, 0);
    for (size_t at = 0; at < copy_.size();) {
      ssize_t k = write(fd, copy_.data() + at, copy_.size() - at);
      if (k <= 0) break;  // the reader has gone
      at += static_cast<size_t>(k);
    }
    close(fd);
  }

  std::vector<uint8_t> copy_;
  std::string name_;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

}  // namespace fuzz
