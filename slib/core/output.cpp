// Outputs that are replaced only by a complete result, checked standard
// output, and the program's own data files.
//
// A file opened for writing by name is written under a temporary name in the
// same folder (".NAME.XXXXXX") and renamed over NAME only when Sfclose has
// flushed and closed it without error. A fatal exit or a terminating signal
// removes the temporaries, so a run that fails leaves an existing file as it
// was and never a half-written one in its place. Devices, pipes and
// symbolic links are written in place: they cannot be replaced by a rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slib/core/core.h"

namespace {

struct PendingOutput {
  FILE* stream;
  char* temp;   // the temporary file written
  char* final;  // the name it becomes
  PendingOutput* next;
};
// Kept with plain malloc: the list outlives any caller's blocks, and the
// signal handler walks it.
PendingOutput* volatile pendingOutputs = nullptr;

volatile sig_atomic_t inSignal = 0;
bool fatalExit = false;     // a fatal error is ending the process
bool stdoutClosed = false;  // Sfclose(stdout) has run

void removeTemporaries() {
  for (PendingOutput* p = pendingOutputs; p; p = p->next) unlink(p->temp);
}

void onSignal(int sig) {
  if (!inSignal) {
    inSignal = 1;
    removeTemporaries();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void catchSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
  for (int sig : sigs) {
    struct sigaction old;
    // A signal the program ignores stays ignored; one it handles is its own.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction sa;
      memset(&sa, 0, sizeof sa);
      sa.sa_handler = onSignal;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  }
}

// Unlinks `p` from the list and frees it.
void forget(PendingOutput* p) {
  PendingOutput* volatile* link = &pendingOutputs;
  while (*link && *link != p) link = &(*link)->next;
  if (*link) *link = p->next;
  free(p->temp);
  free(p->final);
  free(p);
}

// The record of a stream, by its address (the stream may be closed already).
PendingOutput* find(unsigned long stream) {
  for (PendingOutput* p = pendingOutputs; p; p = p->next)
    if ((unsigned long)(uintptr_t)p->stream == stream) return p;
  return nullptr;
}

}  // namespace

int SoutputsFinish(unsigned long stream, int err);

namespace {

// Prints "COMMAND: " and the message on standard error.
void say(const char* what, const char* name, int err) {
  fflush(stdout);
  if (FILE* out = SerrorStream()) {
    if (ScommandName) fprintf(out, "%s: ", ScommandName);
    fprintf(out, "%s %s: %s\n", what, name, strerror(err));
    fflush(out);
  }
}

// At a normal exit: outputs the program left open are completed as Sfclose
// would complete them, and standard output is flushed and closed, so that a
// full disk or a closed pipe is a failure and not a silent loss. After a
// fatal error the message is already out and nothing more is said.
void finishAtExit() {
  if (fatalExit) return;
  int status = 0;
  while (PendingOutput* p = pendingOutputs) {
    FILE* stream = p->stream;
    unsigned long key = (unsigned long)(uintptr_t)stream;
    errno = 0;
    int bad = (fflush(stream) != 0 || ferror(stream)) ? (errno ? errno : EIO) : 0;
    if (fclose(stream) != 0 && !bad) bad = errno ? errno : EIO;
    if (SoutputsFinish(key, bad) != 0) status = 1;
  }
  if (stdoutClosed) {
    if (status) _exit(status);
    return;
  }
  // Standard output: an error already met, or one the last flush meets.
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) {
    say("write error on", "standard output", errno ? errno : EIO);
    status = 1;
  } else if (fclose(stdout) != 0 && errno != EBADF) {
    say("write error on", "standard output", errno);
    status = 1;
  }
  if (status) _exit(status);
}

struct AtExit {
  AtExit() { atexit(finishAtExit); }
} atExit;

}  // namespace

void SoutputsAbandon(int ending) {
  if (ending) fatalExit = true;
  removeTemporaries();
  while (PendingOutput* p = pendingOutputs) {
    // The stream is left to the exit; its temporary is already gone.
    forget(p);
  }
}

int SoutputsTempFd(const char* name, char** tempOut) {
  *tempOut = nullptr;
  struct stat st;
  bool exists = lstat(name, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return -1;
  if (!exists && errno != ENOENT) return -1;
  std::string path(name);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  char* t = strdup(temp.c_str());
  if (!t) return -1;
  int fd = mkostemp(t, O_CLOEXEC);
  if (fd < 0) {
    free(t);
    return -1;  // an unwritable folder: the caller writes in place
  }
  // The result gets the permissions the file had, or those a new file gets.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  *tempOut = t;
  return fd;
}

void SoutputsRegister(FILE* stream, char* temp, const char* name) {
  PendingOutput* p = static_cast<PendingOutput*>(malloc(sizeof(PendingOutput)));
  char* final = strdup(name);
  if (!p || !final) {
    unlink(temp);
    errno = ENOMEM;
    Sperror("Sfopen(\"%s\", \"w\")", name);
  }
  p->stream = stream;
  p->temp = temp;
  p->final = final;
  p->next = pendingOutputs;
  catchSignals();
  pendingOutputs = p;
}

int SoutputsIsPending(FILE* stream) { return find((unsigned long)(uintptr_t)stream) != nullptr; }

void SoutputsStdoutClosed(void) { stdoutClosed = true; }

int SoutputsFinish(unsigned long stream, int err) {
  PendingOutput* p = find(stream);
  if (!p) return err;
  if (!err && rename(p->temp, p->final) != 0) err = errno ? errno : EIO;
  if (err) {
    unlink(p->temp);
    say("cannot write", p->final, err);
  }
  forget(p);
  return err;
}

char* SdataPath(const char* relative) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  self[n] = '\0';
  std::string path(self);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  path = path.substr(0, slash) + "/../share/tarno/" + relative;
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  return Sstrdup(path.c_str());
}

void SrefuseTerminal(FILE* stream, const char* what) {
  if (!isatty(fileno(stream))) return;
  Spanic("refusing to write %s to a terminal: name an output file or redirect standard output\n",
         what);
}

void SrefuseOutputIsInput(const char* inName, FILE* out) {
  if (out != stdout) return;
  const bool named = inName && strcmp(inName, "-") != 0;
  struct stat i, o;
  if ((named ? stat(inName, &i) : fstat(0, &i)) != 0 || fstat(fileno(stdout), &o) != 0) return;
  if (!S_ISREG(i.st_mode) || i.st_dev != o.st_dev || i.st_ino != o.st_ino) return;
  Spanic("standard output is the input file %s: name another output\n",
         named ? inName : "(standard input)");
}
