// Fatal errors and memory.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "slib/core/core.h"

#ifdef TARNO_FUZZ
#include <unordered_set>
#endif

const char* ScommandName = nullptr;

// A fatal hook turns the fatal path into a return to its caller (the fuzz
// harness, a language binding): the hook (which must not return, it throws
// or jumps) replaces the exit, and messages go to the caller's stream (null:
// discarded).
namespace {
void (*fatalHook)(int status) = nullptr;
FILE* fatalMessages = nullptr;
}  // namespace

void SsetFatalHook(void (*hook)(int status), FILE* messages) {
  fatalHook = hook;
  fatalMessages = messages;
}

FILE* SerrorStream(void) { return fatalHook ? fatalMessages : stderr; }

#ifdef TARNO_FUZZ
// The fuzz build also records the blocks this library allocated while
// tracking, so that they can be released after a failed input, as the exit
// would have released them.
namespace {
std::unordered_set<void*>* trackedBlocks = nullptr;  // kept for the whole run
bool tracking = false;
}  // namespace

void SfuzzTrack(int on) {
  if (!trackedBlocks) trackedBlocks = new std::unordered_set<void*>;
  trackedBlocks->clear();
  tracking = on != 0;
}

void SfuzzReleaseTracked(void) {
  if (!trackedBlocks) return;
  for (void* p : *trackedBlocks) free(p);
  trackedBlocks->clear();
}

void SfuzzNoteAlloc(void* p) {
  if (tracking && p) trackedBlocks->insert(p);
}

void SfuzzNoteFree(void* p) {
  if (tracking) trackedBlocks->erase(p);
}
#endif

// A fatal error ends the process with its blocks still held: the library's
// callers stay straight-line and never unwind. LeakSanitizer checks the
// normal ends of a program (where everything must be released) and not these.
#if defined(__SANITIZE_ADDRESS__)
static volatile int fatalExit = 0;
extern "C" int __lsan_is_turned_off() { return fatalExit; }
#endif

void Sexit(int status) {
  // A failure abandons the outputs being written: their temporaries go, and
  // whatever the names held before stays. A success (-help, -version) leaves
  // the checks at exit to complete them and standard output.
  if (status != 0 || fatalHook) SoutputsAbandon(status != 0 && fatalHook == nullptr);
  if (fatalHook) fatalHook(status);
#if defined(__SANITIZE_ADDRESS__)
  fatalExit = 1;
#endif
  exit(status);
}

// Prints the command-name prefix and the formatted message on standard error.
static void printMessage(FILE* out, const char* format, va_list ap) {
  fflush(stdout);
  if (ScommandName) fprintf(out, "%s: ", ScommandName);
  vfprintf(out, format, ap);
}

void Spanic(const char* format, ...) {
  FILE* out = SerrorStream();
  if (out) {
    va_list ap;
    va_start(ap, format);
    printMessage(out, format, ap);
    va_end(ap);
    fflush(out);
  }
  Sexit(1);
}

void Sperror(const char* format, ...) {
  int err = errno;
  FILE* out = SerrorStream();
  if (out) {
    va_list ap;
    va_start(ap, format);
    printMessage(out, format, ap);
    va_end(ap);
    fprintf(out, ": %s\n", strerror(err));
    fflush(out);
  }
  // An exit status is one byte: keep a non-zero status for every error.
  Sexit(err == 0 || (err & 0xff) == 0 ? 1 : err);
}

void* Smalloc(int size) {
  int asked = size == 0 ? 1 : size;
  void* p = asked > 0 ? malloc(static_cast<size_t>(asked)) : nullptr;
  if (!p) {
    if (errno == 0 || asked < 0) errno = ENOMEM;
    Sperror("Smalloc(%d) == NULL", asked);
  }
#ifdef TARNO_FUZZ
  SfuzzNoteAlloc(p);
#endif
  return p;
}

void Sfree(void* ptr) {
  if (!ptr) Spanic("Sfree(NULL)\n");
#ifdef TARNO_FUZZ
  SfuzzNoteFree(ptr);
#endif
  free(ptr);
}

void* Srealloc(void* ptr, int size) {
  void* p = size >= 0 ? realloc(ptr, static_cast<size_t>(size)) : nullptr;
  if (!p) Spanic("Srealloc(%lx, %d) == NULL\n", (unsigned long)(uintptr_t)ptr, size);
#ifdef TARNO_FUZZ
  if (ptr) SfuzzNoteFree(ptr);
  SfuzzNoteAlloc(p);
#endif
  return p;
}

char* Sstrdup(const char* s) {
  int n = static_cast<int>(strlen(s)) + 1;
  char* d = static_cast<char*>(Smalloc(n));
  memcpy(d, s, n);
  return d;
}
