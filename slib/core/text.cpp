// Text lines, word lists and tables.
#include "slib/core/text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Starting capacity of a line reader's work buffer. readTerminated doubles it each time it fills,
// so a 1500-byte line grows it from 512 to 1024 to 2048.
const int kFirstBufferSize = 512;

// These are the word separators for ScountWords, Sstr2words, SfreadListList and the number checks.
// SfscanTable splits only at blank and tab.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// One growing work buffer kept between calls of a line reader.
struct LineBuffer {
  // data is null before the first read and again after end of file has released it. size counts
  // allocated bytes.
  char* data = nullptr;
  int size = 0;
};

// Shared body of Sreadln and SreadString: reads up to `terminator` or a zero
// byte or end of file. `name` is the reader's name for its messages.
char* readTerminated(FILE* stream, LineBuffer& buf, int terminator, const char* name) {
  // The buffer is allocated on the first call, and again on the first call after an end of file
  // freed it.
  if (!buf.data) {
    buf.data = static_cast<char*>(malloc(kFirstBufferSize));
    if (!buf.data) {
      errno = ENOMEM;
      Sperror("%s: realloc(0x%p, %d): ", name, static_cast<void*>(nullptr), 0);
    }
    buf.size = kFirstBufferSize;
  }
  // stored counts the bytes kept in this call. any records whether at least one byte arrived,
  // which is what tells an empty line apart from end of file.
  int stored = 0;
  bool any = false;
  for (;;) {
    // The buffer grows before every store, including the closing zero, so stored always indexes a
    // byte inside it.
    if (stored == buf.size) {
      char* bigger = static_cast<char*>(realloc(buf.data, 2 * static_cast<size_t>(buf.size)));
      if (!bigger) Sperror("%s: realloc(0x%p, %d): ", name, static_cast<void*>(buf.data), stored);
      buf.data = bigger;
      buf.size *= 2;
    }
    int c = getc(stream);
    if (c == EOF) {
      // A read error is a failure, not the end of the file.
      if (ferror(stream)) Sperror("%s(0x%p): read error", name, static_cast<void*>(stream));
      // Hitting end of file after some bytes returns them as a last line without a terminator.
      buf.data[stored] = '\0';
      break;
    }
    any = true;
    // The terminator and a zero byte are consumed but not stored. For SreadString these two tests
    // are the same byte.
    if (c == terminator || c == '\0') {
      buf.data[stored] = '\0';
      break;
    }
    buf.data[stored++] = static_cast<char>(c);
  }
  // End of file with no byte read frees the work buffer, so a reader that reached end of file
  // holds no memory.
  if (!any) {
    free(buf.data);
    buf.data = nullptr;
    buf.size = 0;
    return nullptr;
  }
  // The caller gets an exact-length copy, and the work buffer stays with the reader for its next
  // call.
  char* copy = strdup(buf.data);
  if (!copy) Sperror("%s: strdup(0x%p): ", name, static_cast<void*>(buf.data));
    // strdup allocates with malloc, as Smalloc does, so Sfree releases it.
#ifdef TARNO_FUZZ
  SfuzzNoteAlloc(copy);
#endif
  return copy;
}

// There is one buffer per reader, shared by every stream that reader is called on.
LineBuffer readlnBuffer;
LineBuffer readStringBuffer;

// A growable array of lines, freed as they are copied into a block.
struct LineCollector {
  // lines owns each line until a block builder copies and frees it. textBytes sums each line's
  // length plus its terminator, which is the text area a block needs.
  char** lines = nullptr;
  int count = 0;
  int capacity = 0;
  long textBytes = 0;
  void add(char* line) {
    if (count == capacity) {
      // Capacity goes 0, 64, 128, 256, and so on.
      capacity = capacity ? 2 * capacity : 64;
      lines = static_cast<char**>(Srealloc(lines, capacity * static_cast<int>(sizeof(char*))));
    }
    lines[count++] = line;
    // For example, the line "ab" adds 3 bytes.
    textBytes += static_cast<long>(strlen(line)) + 1;
  }
  void release() {
    if (lines) Sfree(lines);
    lines = nullptr;
  }
};

// Byte count of a block as an int; a block beyond what an int can describe
// is refused rather than allocated short.
int blockSize(long bytes, const char* who) {
  // 0x7fffffff is the largest byte count an int holds. Larger blocks end the process.
  if (bytes < 0 || bytes > 0x7fffffffL) Spanic("%s: list too large: %ld bytes\n", who, bytes);
  return static_cast<int>(bytes);
}

void readDataLines(FILE* stream, LineCollector& lines) {
  char* line;
  while ((line = SreadlnData(stream)) != nullptr) lines.add(line);
}

}  // namespace

int SisComment(const char* line) {
  if (!line || line[0] != '#') return 0;
  // line[1] is always in bounds here, because line[0] is '#' and the string has a terminator
  // behind it.
  char c = line[1];
  return c == '\0' || c == '#' || c == ' ' || c == '\t' || c == '\n';
}

char* Sreadln(FILE* stream) { return readTerminated(stream, readlnBuffer, '\n', "Sreadln"); }

char* SreadString(FILE* stream) {
  return readTerminated(stream, readStringBuffer, '\0', "SreadString");
}

char* SreadlnData(FILE* stream) {
  char* line;
  while ((line = Sreadln(stream)) != nullptr) {
    if (!SisComment(line)) return line;
    Sfree(line);
  }
  return nullptr;
}

char* SreadlnSkip(FILE* stream, const char* chars) {
  char* line;
  while ((line = Sreadln(stream)) != nullptr) {
    // An empty line is skipped whatever chars holds.
    if (line[0] != '\0' && (!chars || strchr(chars, line[0]) == nullptr)) return line;
    Sfree(line);
  }
  return nullptr;
}

char** SfreadList(FILE* stream, int* countOut) {
  LineCollector lines;
  readDataLines(stream, lines);
  int n = lines.count;
  // The n+1 pointers include the null sentinel. With lines "a" and "bc" and 8-byte pointers, the
  // block is 24 pointer bytes plus 5 text bytes, 29 in all.
  long pointerBytes = (static_cast<long>(n) + 1) * static_cast<long>(sizeof(char*));
  char** block =
      static_cast<char**>(Smalloc(blockSize(pointerBytes + lines.textBytes, "SfreadList")));
  // The text starts right after the pointer table, so every pointer points into the same block and
  // one Sfree releases both.
  char* text = reinterpret_cast<char*>(block) + pointerBytes;
  for (int i = 0; i < n; i++) {
    size_t len = strlen(lines.lines[i]) + 1;
    memcpy(text, lines.lines[i], len);
    block[i] = text;
    text += len;
    Sfree(lines.lines[i]);
  }
  block[n] = nullptr;
  lines.release();
  // When n is 0 the block holds only the null pointer.
  if (countOut) *countOut = n;
  return block;
}

char** SreadList(const char* name, int* countOut) {
  FILE* stream = Sfopen(name, "r");
  char** list = SfreadList(stream, countOut);
  Sfclose(stream);
  return list;
}

char*** SfreadListList(FILE* stream, int* countOut) {
  LineCollector lines;
  readDataLines(stream, lines);
  int n = lines.count;
  long words = 0;
  for (int i = 0; i < n; i++) words += ScountWords(lines.lines[i]);
  // Line pointers, then one word pointer per word and a null per line.
  long pointerBytes = (static_cast<long>(n) + words + n) * static_cast<long>(sizeof(char*));
  char*** block =
      static_cast<char***>(Smalloc(blockSize(pointerBytes + lines.textBytes, "SfreadListList")));
  // wordPtr starts just past the n line pointers. It runs through each line's words and null in
  // turn.
  char** wordPtr = reinterpret_cast<char**>(block + n);
  char* text = reinterpret_cast<char*>(block) + pointerBytes;
  for (int i = 0; i < n; i++) {
    size_t len = strlen(lines.lines[i]) + 1;
    memcpy(text, lines.lines[i], len);
    Sfree(lines.lines[i]);
    block[i] = wordPtr;
    // Splitting happens in the copied text: the first separator after each word becomes its
    // terminator.
    char* p = text;
    for (;;) {
      while (*p && isBlank(*p)) p++;
      if (!*p) break;
      *wordPtr++ = p;
      while (*p && !isBlank(*p)) p++;
      // After the last word p stays on the terminator. Stepping only past a nonzero byte keeps it
      // from running beyond the terminator.
      if (*p) *p++ = '\0';
    }
    *wordPtr++ = nullptr;
    text += len;
  }
  lines.release();
  *countOut = n;
  return block;
}

int ScountWords(const char* text) {
  int n = 0;
  const char* p = text;
  for (;;) {
    while (*p && isBlank(*p)) p++;
    if (!*p) return n;
    n++;
    while (*p && !isBlank(*p)) p++;
  }
}

char** Sstr2words(const char* text, int* countOut) {
  int n = ScountWords(text);
  // There is no null slot, unlike the list block, so callers rely on *countOut. For "a  b", 5 text
  // bytes are reserved and 4 are used ("a\0b\0").
  long pointerBytes = static_cast<long>(n) * static_cast<long>(sizeof(char*));
  long textBytes = static_cast<long>(strlen(text)) + 1;
  char** block = static_cast<char**>(Smalloc(blockSize(pointerBytes + textBytes, "Sstr2words")));
  char* out = reinterpret_cast<char*>(block) + pointerBytes;
  const char* p = text;
  for (int i = 0; i < n; i++) {
    while (isBlank(*p)) p++;
    block[i] = out;
    while (*p && !isBlank(*p)) *out++ = *p++;
    *out++ = '\0';
  }
  *countOut = n;
  return block;
}

char* SstrAdd(const char* s1, ...) {
  long total = 0;
  va_list ap;
  va_start(ap, s1);
  // The first pass sums the lengths and the second copies. The null sentinel ends both passes.
  for (const char* s = s1; s; s = va_arg(ap, const char*)) total += static_cast<long>(strlen(s));
  va_end(ap);
  char* result = static_cast<char*>(Smalloc(blockSize(total + 1, "SstrAdd")));
  char* out = result;
  va_start(ap, s1);
  for (const char* s = s1; s; s = va_arg(ap, const char*)) {
    size_t len = strlen(s);
    memcpy(out, s, len);
    out += len;
  }
  va_end(ap);
  *out = '\0';
  if (out - result != total) Spanic("SstrAdd: sanity error at line 0\n");
  return result;
}

int SlistLookup(const char* name, const char* const* list, int n) {
  // The scan is linear and the first match wins, so with duplicates the lowest index returns. An n
  // of 0 gives -1.
  for (int i = 0; i < n; i++)
    if (strcmp(list[i], name) == 0) return i;
  return -1;
}

int SlistIndex(const char* name, const char* const* list, int n) {
  int i = SlistLookup(name, list, n);
  if (i < 0) Spanic("SlistIndex: Can't find entry for %s\n", name);
  return i;
}

char*** SfscanTable(FILE* stream, int* rowsOut, int* colsOut) {
  LineCollector lines;
  char* line;
  while ((line = Sreadln(stream)) != nullptr) {
    // This is stricter than SisComment: every line starting with '#' is dropped, "#a" included.
    if (line[0] == '\0' || line[0] == '#')
      Sfree(line);
    else
      lines.add(line);
  }
  int rows = lines.count;
  int cols = 0;
  for (int i = 0; i < rows; i++) {
    int w = ScountWords(lines.lines[i]);
    // cols is the widest row. Rows of 2 and 4 words give cols 4, and the 2-word row leaves its
    // cells 2 and 3 null.
    if (w > cols) cols = w;
  }
  long pointerBytes =
      (static_cast<long>(rows) + static_cast<long>(rows) * cols) * static_cast<long>(sizeof(char*));
  char*** table =
      static_cast<char***>(Smalloc(blockSize(pointerBytes + lines.textBytes, "SfscanTable")));
  // cells is one run of rows*cols pointers, and row i starts at cells + i*cols.
  char** cells = reinterpret_cast<char**>(table + rows);
  char* text = reinterpret_cast<char*>(table) + pointerBytes;
  for (int i = 0; i < rows; i++) {
    table[i] = cells + static_cast<long>(i) * cols;
    for (int j = 0; j < cols; j++) table[i][j] = nullptr;
    size_t len = strlen(lines.lines[i]) + 1;
    memcpy(text, lines.lines[i], len);
    Sfree(lines.lines[i]);
    char* p = text;
    int j = 0;
    for (;;) {
      while (*p == ' ' || *p == '\t') p++;
      if (!*p) break;
      table[i][j++] = p;
      while (*p && *p != ' ' && *p != '\t') p++;
      if (*p) *p++ = '\0';
    }
    text += len;
  }
  lines.release();
  *rowsOut = rows;
  *colsOut = cols;
  return table;
}

void SfprintTable(char*** table, int rows, int cols, FILE* stream) {
  for (int i = 0; i < rows; i++) {
    // last is the rightmost non-null cell, or -1 for a row without cells.
    int last = -1;
    for (int j = 0; j < cols; j++)
      if (table[i][j]) last = j;
    for (int j = 0; j < last; j++) Sfprintf(stream, "%s\t", table[i][j] ? table[i][j] : "");
    if (last >= 0)
      Sfprintf(stream, "%s\n", table[i][last]);
    else
      Sfprintf(stream, "\n");
  }
  Sfprintf(stream, "\n");
}

void SwriteTable(char*** table, int rows, const char* separators) {
  // An empty separators string is treated as " " as well.
  if (!separators || !*separators) separators = " ";
  int lastSeparator = static_cast<int>(strlen(separators)) - 1;
  for (int r = 0; r < rows; r++) {
    char** words = table[r];
    Sprintf("%s", words[0]);
    // Word 0 is written alone, so the gaps start at k = 1. The loop depends on the row's closing
    // empty string.
    for (int k = 1; words[k][0] != '\0'; k++) {
      // For example, separators ",;" with 4 words use ',', ';', ';'.
      int s = k - 1 < lastSeparator ? k - 1 : lastSeparator;
      Sprintf("%c%s", separators[s], words[k]);
    }
    Sprintf("\n");
  }
}

float** SfscanFloat2d(FILE* stream, int* rowsOut, int* colsOut) {
  LineCollector lines;
  char* line = SreadlnData(stream);
  if (!line) Spanic("SreadFloat2d: no data lines in input\n");
  int cols = ScountWords(line);
  lines.add(line);
  while ((line = SreadlnData(stream)) != nullptr) {
    // The first empty line ends the table and is consumed. Lines after it stay in the stream.
    if (line[0] == '\0') {
      Sfree(line);
      break;
    }
    if (ScountWords(line) != cols)
      Spanic("SreadFloat2d: line with different number of elements to previous: %s\n", line);
    lines.add(line);
  }
  int rows = lines.count;
  float** table = Sfloat2d(rows, cols);
  for (int i = 0; i < rows; i++) {
    char* p = lines.lines[i];
    for (int j = 0; j < cols; j++) {
      char* end;
      // strtod skips leading blanks itself. The following check makes the number end at a word
      // boundary, so "1.5x" is refused.
      double v = strtod(p, &end);
      if (end == p || (*end && !isBlank(*end))) {
        // Name the offending word, not the whole rest of the line.
        const char* word = p;
        while (isBlank(*word)) word++;
        int len = 0;
        while (word[len] && !isBlank(word[len])) len++;
        Spanic("SreadFloat2d: not a number: %.*s\n", len, word);
      }
      table[i][j] = static_cast<float>(v);
      // The next strtod starts at the separator that ended this number.
      p = end;
    }
    Sfree(lines.lines[i]);
  }
  lines.release();
  *rowsOut = rows;
  *colsOut = cols;
  return table;
}
