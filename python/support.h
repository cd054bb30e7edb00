// Small pieces shared by the binding's source files: memory streams that
// close themselves, the model folder, and array helpers.
#ifndef TARNO_PYTHON_SUPPORT_H
#define TARNO_PYTHON_SUPPORT_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnopy {

namespace py = pybind11;

// A stream that reads `size` bytes at `data` (not copied); an empty buffer
// reads as an empty file. Closed when it goes out of scope, also when the
// library's error unwinds the call.
class ReadStream {
 public:
  ReadStream(const void* data, size_t size);
  ~ReadStream();
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// A stream that collects what is written to it in memory.
class WriteStream {
 public:
  WriteStream();
  ~WriteStream();
  WriteStream(const WriteStream&) = delete;
  WriteStream& operator=(const WriteStream&) = delete;
  FILE* get() const { return file_; }
  // Flushes and gives the bytes written so far (valid until the next write).
  const unsigned char* data();
  size_t size();

 private:
  FILE* file_;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

// A memfd holding `bytes`, and a name ("/proc/self/fd/N") by which a reader
// that opens files by name reads it.
class MemFile {
 public:
  MemFile(const void* data, size_t size);
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  const char* name() const { return name_.c_str(); }

 private:
  int fd_;
  std::string name_;
};

// Writes `bytes` to the file `name` through the library (so ".gz" names are
// compressed); errors end the call as the programs' do. Library call.
void writeWholeFile(const std::string& name, const std::vector<unsigned char>& bytes);
// Reads the whole of file `name` through the library. Library call.
std::vector<unsigned char> readWholeFile(const std::string& name);
// Appends what is left of `in` to `bytes`; false on a read error.
bool readRest(FILE* in, std::vector<unsigned char>* bytes);

// The file name of a path given as Python's open takes it: str, bytes or an
// os.PathLike. A str is encoded with the file-system encoding, bytes are
// taken as they are. TypeError for anything else, ValueError for a name
// holding a NUL byte.
std::string pathOf(const py::object& path);
// The name back as Python shows it (decoded as os.fsdecode does).
py::str pathText(const std::string& name);

// The folder of the shipped model ("en40") beside the module: <dir>/../share/
// tarno/en40 from the build tree, <dir>/../../../share/tarno/en40 from an
// installed lib/python3.X/dist-packages. Empty when neither exists.
std::string shippedModelDir();
// `given`, or the file `file` of the shipped model; ValueError when there is
// no shipped model.
std::string modelFile(const py::object& given, const char* file);

// A new C-ordered array of `rows` x `cols`.
template <typename T>
py::array_t<T> newArray(size_t rows, size_t cols) {
  return py::array_t<T>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

// Utterances given as one 2-D array or as a list of them: the arrays, and
// whether a single array was given (then a single result is returned).
// Floats of any width are converted; codes and samples must have their own
// type (a cast would change values silently). Arrays already C-ordered and
// of the type are used as they are, not copied.
template <typename T>
std::vector<py::array_t<T, py::array::c_style | py::array::forcecast>> utteranceList(
    const py::object& arg, size_t columns, const char* what, bool* single) {
  using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;
  std::vector<Array> out;
  *single = py::isinstance<py::array>(arg);
  auto take = [&](py::handle h) {
    if (!py::isinstance<py::array>(h))
      throw py::type_error(std::string(what) + ": expected an array or a list of arrays");
    py::array given = py::reinterpret_borrow<py::array>(h);
    if (!std::is_floating_point<T>::value && !given.dtype().is(py::dtype::of<T>()) &&
        given.size() != 0)
      throw py::type_error(std::string(what) + ": expected an array of " +
                           std::string(py::str(py::dtype::of<T>())) + ", got " +
                           std::string(py::str(given.dtype())));
    out.push_back(Array::ensure(h));
  };
  if (*single) {
    take(arg);
  } else {
    for (py::handle h : arg) take(h);
  }
  for (Array& a : out) {
    if (!a) throw py::type_error(std::string(what) + ": expected an array or a list of arrays");
    if (a.ndim() == 1 && a.shape(0) == 0)
      a = Array(std::vector<py::ssize_t>{0, static_cast<py::ssize_t>(columns)});
    if (a.ndim() != 2 || (columns && static_cast<size_t>(a.shape(1)) != columns))
      throw py::value_error(
          std::string(what) + ": expected frames x " +
          (columns ? std::to_string(columns) : std::string("channels")) + " arrays, got shape " +
          std::string(py::str(
              py::tuple(py::cast(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()))))));
  }
  return out;
}

}  // namespace tarnopy

#endif
