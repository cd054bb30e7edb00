/*
 * Wraps C stdio streams around memory so the library's readers and writers, which work on FILE
 * pointers or file names, can run on Python data. ReadStream reads a caller's buffer. WriteStream
 * collects output in a buffer that open_memstream grows. MemFile gives in-memory bytes a /proc
 * path that can be opened by name. Whole files are read and written through the library's Sfopen
 * and Sfclose, with readRest doing the chunked reads. Python paths become byte names through
 * os.fsencode and go back through os.fsdecode, and the shipped model folder is found relative to
 * the shared object that holds this code.
 */
#include "python/support.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "slib/core/core.h"

namespace tarnopy {

ReadStream::ReadStream(const void* data, size_t size) {
  // fmemopen does not take an empty buffer.
  file_ = size ? fmemopen(const_cast<void*>(data), size, "rb") : fopen("/dev/null", "rb");
  if (!file_) Sperror("opening a memory stream");
}

ReadStream::~ReadStream() { fclose(file_); }

WriteStream::WriteStream() {
  // open_memstream reallocates buffer_ as the writes grow and updates buffer_ and size_ only on a
  // flush or a close, which is why data() and size() flush first.
  file_ = open_memstream(&buffer_, &size_);
  if (!file_) Sperror("opening a memory stream");
}

WriteStream::~WriteStream() {
  // Closing writes the last bytes and settles buffer_; open_memstream leaves the buffer to the
  // caller, so it is freed only after the close.
  fclose(file_);
  free(buffer_);
}

const unsigned char* WriteStream::data() {
  if (fflush(file_) != 0) Sperror("writing a memory stream");
  return reinterpret_cast<const unsigned char*>(buffer_);
}

size_t WriteStream::size() {
  if (fflush(file_) != 0) Sperror("writing a memory stream");
  return size_;
}

MemFile::MemFile(const void* data, size_t size) {
  // MFD_CLOEXEC keeps the descriptor from passing to programs started with exec.
  fd_ = memfd_create("tarno", MFD_CLOEXEC);
  if (fd_ < 0) Sperror("memfd_create");
  const char* at = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t k = write(fd_, at + done, size - done);
    // An interrupted write is retried; any other failure, or a write of zero bytes, closes the
    // descriptor and reports the error.
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      // errno is saved across close so that the report names the write's error and not close's.
      int e = errno;
      close(fd_);
      errno = e;
      Sperror("writing a memory file");
    }
    done += static_cast<size_t>(k);
  }
  // Opening this path by name reads the memfd's contents; for example, descriptor 5 gives
  // /proc/self/fd/5.
  name_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() { close(fd_); }

void writeWholeFile(const std::string& name, const std::vector<unsigned char>& bytes) {
  FILE* out = Sfopen(name.c_str(), "wb");
  // A short write is a system error (a full disk), reported with its number.
  errno = 0;
  // An empty vector skips fwrite, and the flush still runs so that errors left in the buffer show
  // up here.
  if ((!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) ||
      fflush(out) != 0) {
    // fwrite need not set errno on a short write, so EIO is set when nothing else did, and the
    // report always carries an error number.
    if (errno == 0) errno = EIO;
    Sperror("writing %s", name.c_str());
  }
  Sfclose(out);
}

std::vector<unsigned char> readWholeFile(const std::string& name) {
  FILE* in = Sfopen(name.c_str(), "rb");
  struct stat st;
  // Opening a directory for reading can succeed, so a directory is refused here with EISDIR
  // instead of failing later in fread.
  if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    Sperror("%s", name.c_str());
  }
  std::vector<unsigned char> bytes;
  if (!readRest(in, &bytes)) Sperror("reading %s", name.c_str());
  Sfclose(in);
  return bytes;
}

bool readRest(FILE* in, std::vector<unsigned char>* bytes) {
  // The chunks are appended until fread gives 0; ferror then tells a read error apart from a plain
  // end of file.
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  return !ferror(in);
}

std::string pathOf(const py::object& path) {
  // os.fsencode raises TypeError for the types it does not take; its bytes result is converted
  // into a std::string.
  const std::string name = py::bytes(py::module_::import("os").attr("fsencode")(path));
  // A NUL would cut the name short once it reaches C through c_str(), so it is refused, as
  // Python's open refuses it.
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return name;
}

py::str pathText(const std::string& name) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(name));
}

std::string shippedModelDir() {
  Dl_info info;
  // dladdr on this function's own address finds the shared object it was loaded from; if that
  // fails, the result is empty, which means no shipped model.
  if (!dladdr(reinterpret_cast<void*>(&shippedModelDir), &info) || !info.dli_fname) return "";
  std::string dir = info.dli_fname;
  size_t slash = dir.rfind('/');
  // A file name with no slash stands for the current folder.
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  // The candidates are tried in order. The first one that is a folder wins: it is resolved by
  // realpath when that succeeds, else kept with its ../ parts.
  for (const char* up : {"/../share/tarno/en40", "/../../../share/tarno/en40"}) {
    std::string candidate = dir + up;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      char* real = realpath(candidate.c_str(), nullptr);
      std::string found = real ? real : candidate;
      free(real);
      return found;
    }
  }
  return "";
}

std::string modelFile(const py::object& given, const char* file) {
  if (!given.is_none()) return pathOf(given);
  std::string dir = shippedModelDir();
  if (dir.empty())
    throw py::value_error(std::string("no shipped model beside the tarno module: give the ") +
                          file + " file");
  return dir + "/" + file;
}

}  // namespace tarnopy
