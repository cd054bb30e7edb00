// The fence between Python and the library.
//
// The library ends the process on any error. Inside the module its fatal path
// is hooked instead: a call into the library made through runLibrary returns
// here as a C++ exception, the blocks and streams the failed call left are
// released, and the caller gets a Python exception carrying the message the
// program would have printed: OSError (with the error number) for a system
// error, ValueError for any other.
//
// Calls into the library run one at a time (the hook, its message stream and
// the record of allocated blocks are process-wide), with the GIL released so
// that other Python threads go on meanwhile.
#ifndef TARNO_PYTHON_GUARD_H
#define TARNO_PYTHON_GUARD_H

#include <functional>

namespace tarnopy {

// Runs body (which calls the library) with the GIL released. Must be called
// with the GIL held; body must not touch Python objects. Throws
// pybind11::error_already_set when the library reports an error.
void runLibrary(const std::function<void()>& body);

}  // namespace tarnopy

#endif
