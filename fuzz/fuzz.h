// Shared harness of the fuzz targets: the library's fatal path returns here
// as an exception, the blocks a failed input left are released, and inputs
// reach the readers as streams (a regular file in memory or a stream of
// unknown size), or as a file name.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "slib/core/core.h"

namespace fuzz {

struct Fatal {
  int status;
};

[[noreturn]] inline void throwFatal(int status) { throw Fatal{status}; }

// Runs `body` for one input: a panic or system error of the library ends the
// body, not the process; whatever the failed body allocated is released as
// the exit would have released it. Messages show with TARNO_FUZZ_VERBOSE set.
template <typename Body>
void guarded(Body body) {
  static const bool ready = [] {
    SsetFatalHook(throwFatal, getenv("TARNO_FUZZ_VERBOSE") ? stderr : nullptr);
    return true;
  }();
  (void)ready;
  SfuzzTrack(1);
  try {
    body();
  } catch (const Fatal&) {
    SfuzzReleaseTracked();
  }
  SfuzzTrack(0);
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

}  // namespace fuzz
