#include "python/guard.h"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "slib/core/core.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

struct Fatal {
  int status;
};

[[noreturn]] void throwFatal(int status) { throw Fatal{status}; }

std::mutex libraryLock;

// Streams opened by fopen or fdopen while a call runs and not yet closed: a
// reader that fails leaves its stream open, as the exit would have closed it.
bool trackingStreams = false;
std::unordered_set<FILE*>& openStreams() {
  static auto* s = new std::unordered_set<FILE*>;  // kept for the whole run
  return *s;
}

// Closes the streams a failed call left open, through the library so that
// a gzip stream's record and process go with its stream.
void closeLeftStreams();

}  // namespace

// The module is linked with --wrap for these three, so the library's own
// calls come here.
extern "C" FILE* __real_fopen(const char* name, const char* mode);
extern "C" FILE* __real_fdopen(int fd, const char* mode);
extern "C" int __real_fclose(FILE* stream);

extern "C" FILE* __wrap_fopen(const char* name, const char* mode) {
  FILE* f = __real_fopen(name, mode);
  if (f && trackingStreams) openStreams().insert(f);
  return f;
}

extern "C" FILE* __wrap_fdopen(int fd, const char* mode) {
  FILE* f = __real_fdopen(fd, mode);
  if (f && trackingStreams) openStreams().insert(f);
  return f;
}

extern "C" int __wrap_fclose(FILE* stream) {
  openStreams().erase(stream);
  return __real_fclose(stream);
}

namespace {

void closeLeftStreams() {
  // Closing takes each stream out of the set: the loop runs over a copy.
  const std::vector<FILE*> left(openStreams().begin(), openStreams().end());
  for (FILE* s : left) SfcloseAbandoned(s);
}

}  // namespace

namespace tarnopy {

void runLibrary(const std::function<void()>& body) {
  std::string message;
  int status = 0;
  bool failed = false;
  std::exception_ptr other;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(libraryLock);
    char* text = nullptr;
    size_t length = 0;
    FILE* messages = open_memstream(&text, &length);
    if (!messages) throw std::bad_alloc();
    SsetFatalHook(throwFatal, messages);
    openStreams().clear();
    trackingStreams = true;
    SfuzzTrack(1);
    try {
      body();
    } catch (const Fatal& f) {
      failed = true;
      status = f.status;
      SfuzzReleaseTracked();
      closeLeftStreams();
    } catch (...) {
      // An error of the binding's own (memory): what the library had taken
      // goes as for a fatal error, and the error itself goes on to Python.
      other = std::current_exception();
      SfuzzReleaseTracked();
      SoutputsAbandon(0);  // as the fatal path does: no half-written output stays
      closeLeftStreams();
    }
    SfuzzTrack(0);
    trackingStreams = false;
    openStreams().clear();
    SsetFatalHook(nullptr, nullptr);
    fflush(messages);
    message.assign(text, length);
    fclose(messages);
    free(text);
  }
  if (other) std::rethrow_exception(other);
  if (!failed) {
    // Warnings of a call that went through: where the program prints them.
    if (!message.empty())
      py::print(message, "end"_a = "", "file"_a = py::module_::import("sys").attr("stderr"));
    return;
  }
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (message.empty()) message = "error in the tarno library";
  // Sperror's messages end with the text of the error number, and its
  // status is that number.
  const std::string errorText = status > 1 ? std::string(": ") + strerror(status) : std::string();
  const bool systemError =
      !errorText.empty() && message.size() >= errorText.size() &&
      message.compare(message.size() - errorText.size(), errorText.size(), errorText) == 0;
  if (systemError) {
    PyObject* args = Py_BuildValue("(is)", status, message.c_str());
    PyErr_SetObject(PyExc_OSError, args);
    Py_XDECREF(args);
  } else {
    PyErr_SetString(PyExc_ValueError, message.c_str());
  }
  throw py::error_already_set();
}

}  // namespace tarnopy
