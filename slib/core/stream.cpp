// Streams and descriptors that never fail silently, with transparent gzip
// for names ending in ".gz".
//
// A ".gz" name is served by a gzip child started with an argument vector, so
// the name reaches gzip as one argument and is never seen by a shell:
//   read:  gzip --stdout --decompress --force NAME   -> pipe -> our stream
//   write: our stream -> pipe -> gzip --stdout --force -> NAME (opened here)
// Each such stream is remembered with its child's process id so that
// Sfclose can wait for gzip and report a gzip that failed.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "slib/core/core.h"

namespace {

struct GzipPipe {
  FILE* stream;
  pid_t pid;
  bool reading;
  GzipPipe* next;
  char* name;
};
GzipPipe* gzipPipes = nullptr;
bool writeInPlace = false;  // set by SfopenInPlace for its one call

#ifdef TARNO_FUZZ
const unsigned kRetrySeconds = 0;  // the fuzz build must not stall on a missing file
#else
const unsigned kRetrySeconds = 1;
#endif

// Waits for a gzip child; its wait status.
int waitGzip(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// A reader that stops before the end closes the pipe under gzip's feet:
// gzip then dies of SIGPIPE, which is not a failure of the stream.
bool gzipSucceeded(int status, bool reading) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  return reading && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
}

// Kept out of line: the value of a closed stream's address is only a number.
__attribute__((noinline)) unsigned long addr(const void* p) { return (unsigned long)(uintptr_t)p; }

// At exit, the gzip streams the program left open are closed and their
// children waited for: a compressed input that was damaged or cut short
// (gzip has already said why) must not end the program as a success, and a
// compressed output is complete when the program's exit status is known.
#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 takes the address kept before the close for a use after it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
void closeGzipAtExit() {
  bool failed = false;
  while (GzipPipe* gz = gzipPipes) {
    gzipPipes = gz->next;
    FILE* stream = gz->stream;
    const unsigned long key = addr(stream);
    gz->stream = nullptr;
    int closeFailed = fclose(stream) != 0;
    int status = waitGzip(gz->pid);
    if (!gzipSucceeded(status, gz->reading)) {
      fflush(stdout);
      if (ScommandName) fprintf(stderr, "%s: ", ScommandName);
      fprintf(stderr, "gzip failed on \"%s\"\n", gz->name);
      failed = true;
    }
    // A compressed output becomes its name only when gzip finished it.
    if (!gz->reading && SoutputsFinish(key, failed || closeFailed ? EIO : 0) != 0) failed = true;
    free(gz->name);
    free(gz);
  }
  if (failed) {
    fflush(nullptr);
    _exit(EIO);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Removes a temporary output that will not be used.
void dropTemp(char** temp) {
  if (!*temp) return;
  unlink(*temp);
  free(*temp);
  *temp = nullptr;
}

bool endsInGz(const char* name) {
  size_t n = strlen(name);
  return n >= 3 && strcmp(name + n - 3, ".gz") == 0;
}

// Starts gzip for `name`; returns the parent's stream or null with errno set.
// A compressed output goes to a temporary (`*tempOut`, when one could be
// made) that Sfclose renames.
FILE* startGzip(const char* name, bool reading, pid_t* pidOut, char** tempOut) {
  int outFd = -1;
  *tempOut = nullptr;
  if (!reading) {
    if (!writeInPlace) outFd = SoutputsTempFd(name, tempOut);
    if (outFd < 0) outFd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outFd < 0) return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    if (outFd >= 0) close(outFd);
    dropTemp(tempOut);
    errno = e;
    return nullptr;
  }
  // No stdio flush before the fork: the child only execs or _exits, and a
  // program's buffered output keeps its own flush points.
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    if (outFd >= 0) close(outFd);
    dropTemp(tempOut);
    errno = e;
    return nullptr;
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (reading) {
      dup2(fds[1], 1);
      execlp("gzip", "gzip", "--stdout", "--decompress", "--force", "--", name, (char*)nullptr);
    } else {
      dup2(fds[0], 0);
      dup2(outFd, 1);
      execlp("gzip", "gzip", "--stdout", "--force", (char*)nullptr);
    }
    _exit(127);
  }
  if (outFd >= 0) close(outFd);
  FILE* f;
  if (reading) {
    close(fds[1]);
    f = fdopen(fds[0], "r");
  } else {
    close(fds[0]);
    f = fdopen(fds[1], "w");
  }
  if (!f) {
    int e = errno;
    close(reading ? fds[0] : fds[1]);
    waitpid(pid, nullptr, 0);
    dropTemp(tempOut);
    errno = e;
    return nullptr;
  }
  *pidOut = pid;
  return f;
}

}  // namespace

FILE* SfopenInPlace(const char* name, const char* mode) {
  writeInPlace = true;
  FILE* f = Sfopen(name, mode);
  writeInPlace = false;
  return f;
}

FILE* Sfopen(const char* name, const char* mode) {
  if (endsInGz(name)) {
    bool reading;
    const char* fmt;
    if (mode[0] == 'r') {
      reading = true;
      fmt = "gzip --stdout --decompress --force %s";
    } else if (mode[0] == 'w') {
      reading = false;
      fmt = "gzip --stdout --force > %s";
    } else {
      Spanic("Sfopen(\"%s\", \"%s\"):  didn't parse mode\n", name, mode);
    }
    for (int attempt = 1;; attempt++) {
      pid_t pid;
      char* temp;
      FILE* f = startGzip(name, reading, &pid, &temp);
      if (f) {
        if (temp) SoutputsRegister(f, temp, name);
        // Kept with plain malloc: the list outlives any caller's blocks.
        GzipPipe* p = static_cast<GzipPipe*>(malloc(sizeof(GzipPipe)));
        char* copy = strdup(name);
        if (!p || !copy) {
          errno = ENOMEM;
          Sperror("Sfopen(\"%s\", \"%s\")", name, mode);
        }
        *p = GzipPipe{f, pid, reading, gzipPipes, copy};
        gzipPipes = p;
        static bool atExitSet = false;
        if (!atExitSet) atExitSet = atexit(closeGzipAtExit) == 0;
        return f;
      }
      int e = errno;
      sleep(kRetrySeconds);
      if (attempt == 3) {
        char command[1024];
        snprintf(command, sizeof command, fmt, name);
        errno = e;
        Sperror("Sfopen(\"%s\", \"%s\")->popen(%s)", name, mode, command);
      }
    }
  }
  for (int attempt = 1;; attempt++) {
    FILE* f = nullptr;
    if (mode[0] == 'w' && !writeInPlace) {
      char* temp;
      int fd = SoutputsTempFd(name, &temp);
      if (fd >= 0) {
        f = fdopen(fd, mode);
        if (f) {
          SoutputsRegister(f, temp, name);
          return f;
        }
        int e = errno;
        close(fd);
        dropTemp(&temp);
        errno = e;
      }
    }
    if (!f) f = fopen(name, mode);
    if (f) {
      // A directory opens for reading but yields no data: refuse it rather
      // than let the reader take it for an empty file.
      struct stat st;
      if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        Sperror("Sfopen(\"%s\", \"%s\")", name, mode);
      }
      return f;
    }
    int e = errno;
    sleep(kRetrySeconds);
    if (attempt == 3) {
      errno = e;
      Sperror("Sfopen(\"%s\", \"%s\")", name, mode);
    }
  }
}

void Sfclose(FILE* stream) {
  unsigned long where = addr(stream);  // for the message, taken before the close
  GzipPipe** link = &gzipPipes;
  while (*link && (*link)->stream != stream) link = &(*link)->next;
  GzipPipe* gz = *link;
  if (!gz) {
    if (SoutputsIsPending(stream)) {
      // A named output: flushed, closed and only then renamed into place.
      errno = 0;
      int err = (fflush(stream) != 0 || ferror(stream)) ? (errno ? errno : EIO) : 0;
      if (fclose(stream) != 0 && !err) err = errno ? errno : EIO;
      if (SoutputsFinish(where, err) != 0) Sexit(1);
      return;
    }
    if (stream == stdout) SoutputsStdoutClosed();
    errno = 0;
    // A write error met by an earlier flush leaves only the stream's mark.
    bool bad = __fwritable(stream) && ferror(stream) != 0;
    int err = errno;
    if (fclose(stream) != 0 || bad) {
      if (bad && err == 0) errno = EIO;
      Sperror("Sfclose(0x%lx)", where);
    }
    return;
  }
  *link = gz->next;
  pid_t pid = gz->pid;
  bool reading = gz->reading;
  free(gz->name);
  free(gz);
  bool pending = !reading && SoutputsIsPending(stream);
  int closeFailed = fclose(stream) != 0;
  int closeErrno = errno;
  int status = waitGzip(pid);
  bool gzipFailed = !gzipSucceeded(status, reading);
  if (pending) {
    if (SoutputsFinish(where, closeFailed ? closeErrno : gzipFailed ? EIO : 0) != 0) Sexit(1);
    return;
  }
  if (closeFailed) {
    errno = closeErrno;
    Sperror("Sfclose(0x%lx)", where);
  }
  if (gzipFailed) {
    errno = EIO;
    Sperror("Sfclose(0x%lx)", where);
  }
}

void SfcloseAbandoned(FILE* stream) {
  GzipPipe** link = &gzipPipes;
  while (*link && (*link)->stream != stream) link = &(*link)->next;
  GzipPipe* gz = *link;
  if (gz) *link = gz->next;
  fclose(stream);
  if (!gz) return;
  // A reading gzip is not needed any more (it could be waiting on its own
  // input); a writing one meets the end of its input and ends. Either is
  // waited for, so that no child is left behind.
  if (gz->reading) kill(gz->pid, SIGTERM);
  waitGzip(gz->pid);
  free(gz->name);
  free(gz);
}

void Sfread(void* ptr, int size, int count, FILE* stream) {
  size_t n = fread(ptr, size, count, stream);
  if (static_cast<int>(n) != count)
    Spanic("Sfread(%lx, %d, %d, %lx) == %d\n", addr(ptr), size, count, addr(stream),
           static_cast<int>(n));
}

void Sfwrite(const void* ptr, int size, int count, FILE* stream) {
  size_t n = fwrite(ptr, size, count, stream);
  if (static_cast<int>(n) != count)
    Spanic("Sfwrite(%lx, %d, %d, %lx) == %d\n", addr(ptr), size, count, addr(stream),
           static_cast<int>(n));
}

void Sfseek(FILE* stream, long offset, int whence) {
  if (fseek(stream, offset, whence) != 0)
    Sperror("Sfseek(%lx, %ld, %d)", addr(stream), offset, whence);
}

void Sfskip(FILE* stream, int n) {
  char buf[1024];
  int done = 0;
  while (done < n) {
    int want = n - done < 1024 ? n - done : 1024;
    int got = static_cast<int>(fread(buf, 1, want, stream));
    done += got;
    if (got < want) Spanic("Sfskip(0x%lx, %d): EOF after %d bytes\n", addr(stream), n, done);
  }
}

int Sprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vprintf(format, ap);
  va_end(ap);
  if (n == 0) {
    if (FILE* err = SerrorStream()) {
      if (ScommandName) fprintf(err, "%s: ", ScommandName);
      fprintf(err, "Sprintf(\"%s\", ...) = 0\n", format);
    }
    Sexit(1);
  }
  return n;
}

int Sfprintf(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vfprintf(stream, format, ap);
  va_end(ap);
  if (n == 0) Spanic("Sfprintf(%p, \"%s\", ...) = 0\n", static_cast<void*>(stream), format);
  return n;
}

void Sfscanf1(FILE* stream, const char* format, void* ptr) {
  int n = fscanf(stream, format, ptr);
  if (n != 1) Spanic("Sfscanf1(%p, \"%s\", ...) = %d\n", static_cast<void*>(stream), format, n);
}

int Sopen(const char* path, int flags, int mode) {
  int fd = open(path, flags, mode);
  if (fd == -1) Sperror("Sopen(\"%s\", 0x%x, 0x%x)", path, flags, mode);
  return fd;
}

void Sclose(int fd) {
  if (close(fd) != 0) Sperror("Sclose(%d)", fd);
}

int Sread(int fd, void* buf, int n) {
  ssize_t k = read(fd, buf, n);
  if (k == -1) Sperror("Sread(%d, 0x%lx, %d)", fd, addr(buf), n);
  return static_cast<int>(k);
}

int Swrite(int fd, const void* buf, int n) {
  ssize_t k = write(fd, buf, n);
  if (k == -1) Sperror("Swrite(%d, 0x%lx, %d)", fd, addr(buf), n);
  return static_cast<int>(k);
}

void Slink(const char* existing, const char* newName) {
  if (link(existing, newName) == -1) Sperror("Slink(\"%s\", \"%s\")", existing, newName);
}
