// Fatal errors and memory.
#include "slib/core/core.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

const char* ScommandName = nullptr;

// Prints the command-name prefix and the formatted message on standard error.
static void printMessage(const char* format, va_list ap) {
  fflush(stdout);
  if (ScommandName) fprintf(stderr, "%s: ", ScommandName);
  vfprintf(stderr, format, ap);
}

void Spanic(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  printMessage(format, ap);
  va_end(ap);
  fflush(stderr);
  exit(1);
}

void Sperror(const char* format, ...) {
  int err = errno;
  va_list ap;
  va_start(ap, format);
  printMessage(format, ap);
  va_end(ap);
  fprintf(stderr, ": %s\n", strerror(err));
  fflush(stderr);
  // An exit status is one byte: keep a non-zero status for every error.
  exit(err == 0 || (err & 0xff) == 0 ? 1 : err);
}

void* Smalloc(int size) {
  int asked = size == 0 ? 1 : size;
  void* p = asked > 0 ? malloc(static_cast<size_t>(asked)) : nullptr;
  if (!p) {
    if (errno == 0 || asked < 0) errno = ENOMEM;
    Sperror("Smalloc(%d) == NULL", asked);
  }
  return p;
}

void Sfree(void* ptr) {
  if (!ptr) Spanic("Sfree(NULL)\n");
  free(ptr);
}

void* Srealloc(void* ptr, int size) {
  void* p = size >= 0 ? realloc(ptr, static_cast<size_t>(size)) : nullptr;
  if (!p) Spanic("Srealloc(%lx, %d) == NULL\n", (unsigned long)(uintptr_t)ptr, size);
  return p;
}

char* Sstrdup(const char* s) {
  int n = static_cast<int>(strlen(s)) + 1;
  char* d = static_cast<char*>(Smalloc(n));
  memcpy(d, s, n);
  return d;
}
