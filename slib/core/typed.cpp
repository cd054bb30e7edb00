// Typed array files: the header scanner, and the readers and writers of the
// eight numeric types (one template per family, instantiated per type at the
// bottom) and of strings.
#include "slib/core/typed.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "slib/core/text.h"

const char* noTypeConv = "Wrong type\n";

namespace {

const char* const kTypeWords[] = {"char", "uchar", "short",  "ushort", "int",
                                  "uint", "float", "double", "string"};
const int kNumTypes = 9;
const int kStringIndex = 8;
const int kMaxHeaderWord = 31;  // characters of a header word, terminator not counted
// A dimension the header did not give; no header can produce it.
const int kMissing = INT_MIN;
// Row pointers that an array without elements may have: its size comes from
// the header alone, so it is kept small.
const long long kMaxEmptyPointers = 4096;
// Values read at a time from a stream whose size is unknown (a pipe).
const int kChunk = 1 << 16;

int scalarCode(int index) { return 128 + 2 * index; }
int arrayCode(int index) { return 128 + 2 * index + 1; }

// Per-type facts: type index, text formats (within a row / last of a row)
// and how a text value is scanned.
enum class Scan { Integer, Float, Double };
template <typename T>
struct Traits;
template <>
struct Traits<char> {
  static constexpr int index = 0;
  static constexpr const char* within = "% 4d ";
  static constexpr const char* last = "% 4d\n";
  static constexpr Scan scan = Scan::Integer;
};
template <>
struct Traits<unsigned char> {
  static constexpr int index = 1;
  static constexpr const char* within = "%3d ";
  static constexpr const char* last = "%3d\n";
  static constexpr Scan scan = Scan::Integer;
};
template <>
struct Traits<short> {
  static constexpr int index = 2;
  static constexpr const char* within = "%d\t";
  static constexpr const char* last = "%d\n";
  static constexpr Scan scan = Scan::Integer;
};
template <>
struct Traits<unsigned short> {
  static constexpr int index = 3;
  static constexpr const char* within = "%d\t";
  static constexpr const char* last = "%d\n";
  static constexpr Scan scan = Scan::Integer;
};
template <>
struct Traits<int> {
  static constexpr int index = 4;
  static constexpr const char* within = "%d\t";
  static constexpr const char* last = "%d\n";
  static constexpr Scan scan = Scan::Integer;
};
template <>
struct Traits<unsigned int> {
  static constexpr int index = 5;
  static constexpr const char* within = "%d\t";
  static constexpr const char* last = "%d\n";
  static constexpr Scan scan = Scan::Integer;
};
template <>
struct Traits<float> {
  static constexpr int index = 6;
  static constexpr const char* within = "%g\t";
  static constexpr const char* last = "%g\n";
  static constexpr Scan scan = Scan::Float;
};
template <>
struct Traits<double> {
  static constexpr int index = 7;
  static constexpr const char* within = "%g\t";
  static constexpr const char* last = "%g\n";
  static constexpr Scan scan = Scan::Double;
};

// ---------------------------------------------------------------- values

// The value as printf receives it: integers as int (uint wraps to negative,
// char keeps its sign), floats as double.
template <typename T>
auto printable(T v) {
  if constexpr (Traits<T>::scan == Scan::Integer)
    return static_cast<int>(v);
  else
    return static_cast<double>(v);
}

template <typename T>
void printValue(FILE* stream, T v, bool lastOfRow) {
  Sfprintf(stream, lastOfRow ? Traits<T>::last : Traits<T>::within, printable(v));
}

template <typename T>
void printRow(FILE* stream, const T* row, int n) {
  for (int i = 0; i < n; i++) printValue(stream, row[i], i == n - 1);
}

template <typename T>
T scanValue(FILE* stream) {
  if constexpr (Traits<T>::scan == Scan::Integer) {
    int v;
    Sfscanf1(stream, "%i", &v);
    return static_cast<T>(v);
  } else if constexpr (Traits<T>::scan == Scan::Float) {
    float v;
    Sfscanf1(stream, "%f", &v);
    return v;
  } else {
    double v;
    Sfscanf1(stream, "%lf", &v);
    return v;
  }
}

// Doubles are 8 bytes, beyond what SfreadHL/SfwriteHL convert: assemble them
// from their big-endian bytes here, independent of the host's order.
void readDoublesHL(FILE* stream, double* out, int n) {
  unsigned char b[8];
  for (int i = 0; i < n; i++) {
    Sfread(b, 8, 1, stream);
    uint64_t u = 0;
    for (int k = 0; k < 8; k++) u = (u << 8) | b[k];
    memcpy(&out[i], &u, 8);
  }
}

void writeDoubleHL(FILE* stream, double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  unsigned char b[8];
  for (int k = 0; k < 8; k++) b[k] = static_cast<unsigned char>(u >> (56 - 8 * k));
  Sfwrite(b, 1, 8, stream);
}

// n values of one row, binary (HL) or text.
template <typename T>
void readRow(FILE* stream, int binary, T* row, int n) {
  if (n <= 0) return;
  if (binary) {
    if constexpr (sizeof(T) == 8)
      readDoublesHL(stream, row, n);
    else
      SfreadHL(row, sizeof(T), n, stream);
  } else {
    for (int i = 0; i < n; i++) row[i] = scanValue<T>(stream);
  }
}

// ---------------------------------------------------------------- readers

template <typename T>
T readScalar(FILE* stream) {
  int binary;
  int code = typeSearch(stream, nullptr, 0, 1, &binary);
  if (code != scalarCode(Traits<T>::index)) Spanic("%s", noTypeConv);
  T v;
  readRow(stream, binary, &v, 1);
  return v;
}

template <typename T>
int read1d(FILE* stream, T* a, int n) {
  int dims[1] = {n};
  int binary;
  int code = typeSearch(stream, dims, 1, 1, &binary);
  if (code != arrayCode(Traits<T>::index)) Spanic("%s", noTypeConv);
  readRow(stream, binary, a, n);
  return code;
}

template <typename T>
int read2d(FILE* stream, T** a, int n1, int n2) {
  int dims[2] = {n1, n2};
  int binary;
  int code = typeSearch(stream, dims, 2, 1, &binary);
  if (code != arrayCode(Traits<T>::index)) Spanic("%s", noTypeConv);
  for (int i = 0; i < n1; i++) readRow(stream, binary, a[i], n2);
  return code;
}

template <typename T>
int read3d(FILE* stream, T*** a, int n1, int n2, int n3) {
  int dims[3] = {n1, n2, n3};
  int binary;
  int code = typeSearch(stream, dims, 3, 1, &binary);
  if (code != arrayCode(Traits<T>::index)) Spanic("%s", noTypeConv);
  for (int i = 0; i < n1; i++)
    for (int j = 0; j < n2; j++) readRow(stream, binary, a[i][j], n3);
  return code;
}

// Dimensions for an allocating reader of rank `rank`, from a text header:
// every one present, none negative, the whole block (pointer tables
// included) describable by an int byte count, as the allocators need, and no
// large pointer tables without elements. Returns the number of elements.
long long checkHeaderDims(const int* dims, int rank, int elementSize, const char* reader) {
  long long elements = 1, pointers = 0, tableRun = 1;
  for (int k = 0; k < rank; k++) {
    if (dims[k] == kMissing) Spanic("%s: header gives no dimension %d\n", reader, k);
    if (dims[k] < 0) Spanic("%s: bad dimensions in header\n", reader);
  }
  for (int k = 0; k < rank; k++) {
    elements *= dims[k];
    if (elements > INT_MAX) Spanic("%s: bad dimensions in header\n", reader);
    if (k < rank - 1) {
      tableRun *= dims[k];
      if (tableRun > INT_MAX) Spanic("%s: bad dimensions in header\n", reader);
      pointers += tableRun;
    }
  }
  long long bytes =
      elements * elementSize + pointers * static_cast<long long>(sizeof(void*)) + elementSize;
  if (bytes > INT_MAX) Spanic("%s: bad dimensions in header\n", reader);
  if (elements == 0 && pointers > kMaxEmptyPointers)
    Spanic("%s: header has no elements but %lld row pointers\n", reader, pointers);
  return elements;
}

// Bytes left in `stream` when it is a regular file, else -1 (a pipe, a
// terminal or a stream in memory, whose size is not known in advance).
long long bytesLeft(FILE* stream) {
  int fd = fileno(stream);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  long pos = ftell(stream);
  if (pos < 0) return -1;
  return st.st_size > pos ? st.st_size - pos : 0;
}

// Refuses a header that promises more values than a regular file still
// holds: a binary value takes its size in bytes, a text value or a string at
// least one byte. True when the file is regular (the values can be read
// straight into their array); false when its size is unknown.
bool checkFileHolds(FILE* stream, int binary, long long values, int elementSize,
                    const char* reader) {
  long long left = bytesLeft(stream);
  if (left < 0) return false;
  long long need = binary ? values * elementSize : values;
  if (need > left)
    Spanic("%s: header promises %lld values, more than the %lld bytes left in the file\n", reader,
           values, left);
  return true;
}

// Reads `n` values of a stream of unknown size in pieces, so that memory
// grows with the data that actually arrives, not with what a header claims.
template <typename T>
std::vector<T> readGrowing(FILE* stream, int binary, long long n) {
  std::vector<T> v;
  while (static_cast<long long>(v.size()) < n) {
    size_t old = v.size();
    long long k = std::min<long long>(kChunk, n - static_cast<long long>(old));
    v.resize(old + static_cast<size_t>(k));
    readRow(stream, binary, v.data() + old, static_cast<int>(k));
  }
  return v;
}

// Fills `count` elements starting at `first` (the element area of an
// allocated array) from the stream; `direct` when the file is known to hold
// them, else from values already read into `buffered`.
template <typename T>
void fillElements(FILE* stream, int binary, T* first, long long count, bool direct,
                  const std::vector<T>& buffered) {
  if (count == 0) return;
  if (direct) {
    for (long long done = 0; done < count;) {
      int k = static_cast<int>(std::min<long long>(kChunk, count - done));
      readRow(stream, binary, first + done, k);
      done += k;
    }
  } else {
    memcpy(first, buffered.data(), static_cast<size_t>(count) * sizeof(T));
  }
}

template <typename T>
T* mread1d(FILE* stream, int* nAddr, const char* reader) {
  int dims[1] = {kMissing};
  int binary;
  int code = typeSearch(stream, dims, 1, 0, &binary);
  if (code != arrayCode(Traits<T>::index)) Spanic("%s", noTypeConv);
  if (binary) {
    // The item carries no count: the caller's variable holds it.
    if (*nAddr < 0) Spanic("%s: binary item needs its count in *n, found %d\n", reader, *nAddr);
    dims[0] = *nAddr;
  }
  long long n = checkHeaderDims(dims, 1, sizeof(T), reader);
  bool direct = checkFileHolds(stream, binary, n, sizeof(T), reader);
  std::vector<T> buffered;
  if (!direct) buffered = readGrowing<T>(stream, binary, n);
  T* a = static_cast<T*>(Sarray1d(dims[0], sizeof(T)));
  fillElements(stream, binary, a, n, direct, buffered);
  *nAddr = dims[0];
  return a;
}

template <typename T>
T** mread2d(FILE* stream, int* n1Addr, int* n2Addr, const char* reader) {
  int dims[2] = {kMissing, kMissing};
  int binary;
  int code = typeSearch(stream, dims, 2, 0, &binary);
  if (code != arrayCode(Traits<T>::index)) Spanic("%s", noTypeConv);
  if (binary) Spanic("%s: binary item carries no dimensions\n", reader);
  long long n = checkHeaderDims(dims, 2, sizeof(T), reader);
  bool direct = checkFileHolds(stream, binary, n, sizeof(T), reader);
  std::vector<T> buffered;
  if (!direct) buffered = readGrowing<T>(stream, binary, n);
  T** a = static_cast<T**>(Sarray2d(dims[0], dims[1], sizeof(T)));
  // The elements of the one-block layout are contiguous in row order.
  if (n > 0) fillElements(stream, binary, a[0], n, direct, buffered);
  *n1Addr = dims[0];
  *n2Addr = dims[1];
  return a;
}

template <typename T>
T*** mread3d(FILE* stream, int* n1Addr, int* n2Addr, int* n3Addr, const char* reader) {
  int dims[3] = {kMissing, kMissing, kMissing};
  int binary;
  int code = typeSearch(stream, dims, 3, 0, &binary);
  if (code != arrayCode(Traits<T>::index)) Spanic("%s", noTypeConv);
  if (binary) Spanic("%s: binary item carries no dimensions\n", reader);
  long long n = checkHeaderDims(dims, 3, sizeof(T), reader);
  bool direct = checkFileHolds(stream, binary, n, sizeof(T), reader);
  std::vector<T> buffered;
  if (!direct) buffered = readGrowing<T>(stream, binary, n);
  T*** a = static_cast<T***>(Sarray3d(dims[0], dims[1], dims[2], sizeof(T)));
  if (n > 0) fillElements(stream, binary, a[0][0], n, direct, buffered);
  *n1Addr = dims[0];
  *n2Addr = dims[1];
  *n3Addr = dims[2];
  return a;
}

// ---------------------------------------------------------------- writers

template <typename T>
void print0d(const char* comment, T v, FILE* stream) {
  SfwriteComment(comment, stream);
  Sfprintf(stream, "%s ", kTypeWords[Traits<T>::index]);
  printValue(stream, v, true);
}

template <typename T>
void print1d(const char* comment, const T* a, int n, FILE* stream) {
  SfwriteComment(comment, stream);
  Sfprintf(stream, "%s[%d]\n", kTypeWords[Traits<T>::index], n);
  printRow(stream, a, n);
}

template <typename T>
void print2d(const char* comment, T** a, int n1, int n2, FILE* stream) {
  SfwriteComment(comment, stream);
  Sfprintf(stream, "%s[%d][%d]\n", kTypeWords[Traits<T>::index], n1, n2);
  if (n2 <= 0) return;
  for (int i = 0; i < n1; i++) printRow(stream, a[i], n2);
}

template <typename T>
void print3d(const char* comment, T*** a, int n1, int n2, int n3, FILE* stream) {
  SfwriteComment(comment, stream);
  Sfprintf(stream, "%s[%d][%d][%d]\n", kTypeWords[Traits<T>::index], n1, n2, n3);
  // No values in the last dimension: the header alone. Planes without rows
  // still end with their empty line.
  if (n3 <= 0) return;
  for (int i = 0; i < n1; i++) {
    for (int j = 0; j < n2; j++) printRow(stream, a[i][j], n3);
    Sfprintf(stream, "\n");
  }
}

template <typename T>
void write0d(const char* comment, T v, FILE* stream) {
  SfwriteComment(comment, stream);
  unsigned char code = static_cast<unsigned char>(scalarCode(Traits<T>::index));
  Sfwrite(&code, 1, 1, stream);
  if constexpr (sizeof(T) == 8)
    writeDoubleHL(stream, v);
  else
    SfwriteHL(&v, sizeof(T), 1, stream);
}

// ---------------------------------------------------------------- strings

void checkNoNewline(const char* s, const char* writer) {
  if (strchr(s, '\n')) Spanic("%s: string contains a newline: %s\n", writer, s);
}

// Every string is checked before anything is written, so a refused array
// leaves no partial item behind.
void checkStrings(char* const* a, int n) {
  for (int i = 0; i < n; i++) checkNoNewline(a[i], "SfprintString");
}

void printStrings(char* const* a, int n, FILE* stream) {
  for (int i = 0; i < n; i++) Sfprintf(stream, "%s\n", a[i]);
}

}  // namespace

// ---------------------------------------------------------------- header scanner

int typeSearch(FILE* stream, int* dims, int ndims, int required, int* binaryOut) {
  int c;
  for (;;) {
    c = getc(stream);
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (c == '#') {
      while ((c = getc(stream)) != EOF && c != '\n') {
      }
      if (c == EOF) break;
      continue;
    }
    break;
  }
  if (c == EOF) {
    if (ferror(stream)) Sperror("typeSearch(0x%p): read error", static_cast<void*>(stream));
    if (required) Spanic("Unexpected EOF whilst searching for data\n");
    return -1;
  }
  if (c >= 128) {
    *binaryOut = 1;
    return c;
  }
  *binaryOut = 0;

  char word[kMaxHeaderWord + 1];
  int len = 0;
  while (c != EOF && c != ' ' && c != '\t' && c != '\n') {
    if (len == kMaxHeaderWord) Spanic("typeSearch: Unexpected EOF\n");
    word[len++] = static_cast<char>(c);
    c = getc(stream);
  }
  word[len] = '\0';

  int index = 0;
  while (index < kNumTypes && strncmp(word, kTypeWords[index], strlen(kTypeWords[index])) != 0)
    index++;
  if (index == kNumTypes) Spanic("typeSearch: unknown type: %s\n", word);
  int code = ndims > 0 ? arrayCode(index) : scalarCode(index);

  const char* p = word + strlen(kTypeWords[index]);
  for (int k = 0; k < ndims && *p == '['; k++) {
    char* end;
    long v = strtol(p + 1, &end, 10);
    if (end == p + 1 || *end != ']' || v < INT_MIN || v > INT_MAX) break;
    if (required && v != dims[k])
      Spanic("typeSearch: required dimension %d at position %d and found %s\n", dims[k], k, word);
    dims[k] = static_cast<int>(v);
    p = end + 1;
  }
  if (*p) Spanic("typeSearch: failed to parse %d dimensions in: %s\n", ndims, word);
  return code;
}

void SfwriteComment(const char* comment, FILE* stream) {
  if (comment) Sfprintf(stream, "%c %s\n", '#', comment);
}

// ---------------------------------------------------------------- numeric families

#define TYPED_NUMERIC(Name, T)                                                                    \
  T Sfread##Name(FILE* stream) { return readScalar<T>(stream); }                                  \
  int Sfread##Name##1d(FILE * stream, T * array, int n) { return read1d<T>(stream, array, n); }   \
  int Sfread##Name##2d(FILE * stream, T * *array, int n1, int n2) {                               \
    return read2d<T>(stream, array, n1, n2);                                                      \
  }                                                                                               \
  int Sfread##Name##3d(FILE * stream, T * **array, int n1, int n2, int n3) {                      \
    return read3d<T>(stream, array, n1, n2, n3);                                                  \
  }                                                                                               \
  T* Smfread##Name##1d(FILE * stream, int* n) {                                                   \
    return mread1d<T>(stream, n, "Smfread" #Name "1d");                                           \
  }                                                                                               \
  T** Smfread##Name##2d(FILE * stream, int* n1, int* n2) {                                        \
    return mread2d<T>(stream, n1, n2, "Smfread" #Name "2d");                                      \
  }                                                                                               \
  T*** Smfread##Name##3d(FILE * stream, int* n1, int* n2, int* n3) {                              \
    return mread3d<T>(stream, n1, n2, n3, "Smfread" #Name "3d");                                  \
  }                                                                                               \
  void Sfread##Name##Vec(FILE* stream, int binary, T* array, int n) {                             \
    readRow(stream, binary, array, n);                                                            \
  }                                                                                               \
  void Sfprint##Name(const char* comment, T value, FILE* stream) {                                \
    print0d(comment, value, stream);                                                              \
  }                                                                                               \
  void Sfprint##Name##1d(const char* comment, const T* array, int n, FILE* stream) {              \
    print1d(comment, array, n, stream);                                                           \
  }                                                                                               \
  void Sfprint##Name##2d(const char* comment, T** array, int n1, int n2, FILE* stream) {          \
    print2d(comment, array, n1, n2, stream);                                                      \
  }                                                                                               \
  void Sfprint##Name##3d(const char* comment, T*** array, int n1, int n2, int n3, FILE* stream) { \
    print3d(comment, array, n1, n2, n3, stream);                                                  \
  }                                                                                               \
  void Sfprint##Name##Vec(const T* array, int n, FILE* stream) { printRow(stream, array, n); }    \
  void Sfwrite##Name(const char* comment, T value, FILE* stream) {                                \
    write0d(comment, value, stream);                                                              \
  }

TYPED_NUMERIC(Char, char)
TYPED_NUMERIC(Uchar, unsigned char)
TYPED_NUMERIC(Short, short)
TYPED_NUMERIC(Ushort, unsigned short)
TYPED_NUMERIC(Int, int)
TYPED_NUMERIC(Uint, unsigned int)
TYPED_NUMERIC(Float, float)
TYPED_NUMERIC(Double, double)

// ---------------------------------------------------------------- strings

char* SfreadString(FILE* stream) {
  int binary;
  int code = typeSearch(stream, nullptr, 0, 1, &binary);
  if (code != scalarCode(kStringIndex)) Spanic("%s", noTypeConv);
  // The header's ending blank, tab or newline is consumed: the string is the
  // rest of this line (or the next line); a binary string ends at a newline.
  char* s = Sreadln(stream);
  if (!s) Spanic("SfreadString: Unexpected EOF\n");
  return s;
}

char** SmfreadString1d(FILE* stream, int* nAddr) {
  int dims[1] = {kMissing};
  int binary;
  int code = typeSearch(stream, dims, 1, 0, &binary);
  if (code != arrayCode(kStringIndex)) Spanic("%s", noTypeConv);
  if (binary) {
    if (*nAddr < 0)
      Spanic("SmfreadString1d: binary item needs its count in *n, found %d\n", *nAddr);
    dims[0] = *nAddr;
  }
  long long n = checkHeaderDims(dims, 1, sizeof(char*), "SmfreadString1d");
  checkFileHolds(stream, 1, n, 1, "SmfreadString1d");  // a string takes at least its newline
  // Lines are gathered first, so memory follows the lines that arrive.
  std::vector<char*> lines;
  for (long long i = 0; i < n; i++) {
    char* line = Sreadln(stream);
    if (!line) {
      for (char* l : lines) Sfree(l);
      Spanic("SmfreadString1d: Unexpected EOF\n");
    }
    lines.push_back(line);
  }
  char** a = static_cast<char**>(Sarray1d(dims[0], sizeof(char*)));
  std::copy(lines.begin(), lines.end(), a);
  *nAddr = dims[0];
  return a;
}

void SfprintString(const char* comment, const char* value, FILE* stream) {
  checkNoNewline(value, "SfprintString");
  SfwriteComment(comment, stream);
  Sfprintf(stream, "string ");
  Sfprintf(stream, "%s\n", value);
}

void SfprintString1d(const char* comment, char* const* array, int n, FILE* stream) {
  checkStrings(array, n);
  SfwriteComment(comment, stream);
  Sfprintf(stream, "string[%d]\n", n);
  printStrings(array, n, stream);
}

// Multi-dimensional string arrays are written one string per line in row
// order with no empty lines between planes: every line of a string array is
// a value.
void SfprintString2d(const char* comment, char*** array, int n1, int n2, FILE* stream) {
  for (int i = 0; i < n1 && n2 > 0; i++) checkStrings(array[i], n2);
  SfwriteComment(comment, stream);
  Sfprintf(stream, "string[%d][%d]\n", n1, n2);
  if (n2 <= 0) return;
  for (int i = 0; i < n1; i++) printStrings(array[i], n2, stream);
}

void SfprintString3d(const char* comment, char**** array, int n1, int n2, int n3, FILE* stream) {
  for (int i = 0; i < n1 && n2 > 0 && n3 > 0; i++)
    for (int j = 0; j < n2; j++) checkStrings(array[i][j], n3);
  SfwriteComment(comment, stream);
  Sfprintf(stream, "string[%d][%d][%d]\n", n1, n2, n3);
  if (n2 <= 0 || n3 <= 0) return;
  for (int i = 0; i < n1; i++)
    for (int j = 0; j < n2; j++) printStrings(array[i][j], n3, stream);
}

void SfprintStringVec(char* const* array, int n, FILE* stream) {
  checkStrings(array, n);
  printStrings(array, n, stream);
}

void SfwriteString(const char* comment, const char* value, FILE* stream) {
  checkNoNewline(value, "SfwriteString");
  SfwriteComment(comment, stream);
  unsigned char code = static_cast<unsigned char>(scalarCode(kStringIndex));
  Sfwrite(&code, 1, 1, stream);
  int len = static_cast<int>(strlen(value));
  if (len > 0) Sfwrite(value, 1, len, stream);
  Sfwrite("\n", 1, 1, stream);
}
