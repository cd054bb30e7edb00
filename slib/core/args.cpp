// The command-line parser: one table-driven pass that sets the command name,
// answers help, information and version, stores option values and opens the
// file arguments.
#include "slib/core/args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/core/core.h"

// The -info line of a program without an information text points at its
// manual page in HTML: under TARNO_DOC_BASE when the build names a base
// address, else at the page installed with the programs, TARNO_DOC_DIR
// (share/doc/tarno) above the folder that holds the program, as a file://
// address. The build tree has the same layout, so the line names an
// existing page there too.
#ifndef TARNO_DOC_BASE
#define TARNO_DOC_BASE ""
#endif
#ifndef TARNO_DOC_DIR
#define TARNO_DOC_DIR "share/doc/tarno"
#endif

namespace {

const char kRelease[] = "1.4.1";
const char kDefaultName[] = "-";

struct Option {
  const char* flag;
  const char* format;  // null for a switch
  char type;           // 'b' switch, 'd', 'f', 'c', 's'; '?' unknown
  void* address;
  const char* help;
};

struct FileRow {
  const char* label;
  bool output = false;  // the mode writes ("w..." or "a..."): opened after the inputs
  const char* mode;
  FILE** stream;     // null for a name-only row
  const char* name;  // the name chosen on the command line
  const char** nameAddress;
  const char* message;
  bool required;
};

struct Table {
  std::vector<const char*> help;
  const char* infoFlag = nullptr;
  const char* infoText = nullptr;
  const char* versionFlag = nullptr;
  const char* versionText = nullptr;
  std::vector<Option> options;
  std::vector<FileRow> files;
  int required = 0;
  bool older = false;           // Sgetargs: its own messages, no info/version lines
  bool outputsPending = false;  // write-mode rows not opened yet (SargsDeferOutputs)
};

// The table of the last parse. It is kept for the deferred opening of the
// outputs and released by the next parse, so nothing is left unreachable.
Table* lastTable = nullptr;
bool deferOutputs = false;

char typeLetter(const char* format) {
  if (!format) return 'b';
  size_t n = strlen(format);
  char last = n ? format[n - 1] : '\0';
  switch (last) {
    case 'd':
    case 'f':
    case 'c':
    case 's':
      return last;
    default:
      return '?';
  }
}

[[noreturn]] void formatNotRecognised(const char* format) {
  Spanic("SgetArgs: application error: format not recognised: %s\n", format ? format : "(null)");
}

}  // namespace

const char* SlibRelease(void) { return kRelease; }

[[noreturn]] static void SgetArgsPanic(const char* message, const char* detail,
                                       const char* helpFlag);

// Stores the value of `text` into the variable at `address`. A number must
// convert completely and fit its type: anything else is a command-line error
// that names the option and the value. A real value must be finite.
static void sscanfptr(const char* text, const char* format, char type, void* address,
                      const char* flag, const char* hint) {
  std::string bad = std::string("invalid value for ") + flag;
  std::string range = std::string("value out of range for ") + flag;
  char* end = nullptr;
  // A number is written plainly: no leading blank (which strtol and strtof
  // skip) and no hexadecimal form (which strtof takes for a float).
  if ((type == 'd' || type == 'f') &&
      (isspace(static_cast<unsigned char>(text[0])) || strpbrk(text, "xX")))
    SgetArgsPanic(bad.c_str(), text, hint);
  switch (type) {
    case 'd': {
      errno = 0;
      long v = strtol(text, &end, 10);
      if (end == text || *end != '\0') SgetArgsPanic(bad.c_str(), text, hint);
      if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        SgetArgsPanic(range.c_str(), text, hint);
      *static_cast<int*>(address) = static_cast<int>(v);
      break;
    }
    case 'f': {
      errno = 0;
      float v = strtof(text, &end);
      if (end == text || *end != '\0' || std::isnan(v)) SgetArgsPanic(bad.c_str(), text, hint);
      // ERANGE also reports an underflow, which rounds to a usable value.
      if (std::isinf(v)) SgetArgsPanic(range.c_str(), text, hint);
      *static_cast<float*>(address) = v;
      break;
    }
    case 'c':
      if (text[0] == '\0') SgetArgsPanic(bad.c_str(), text, hint);
      *static_cast<char*>(address) = text[0];
      break;
    case 's':
      *static_cast<const char**>(address) = text;
      break;
    default:
      formatNotRecognised(format);
  }
}

// Formats the variable's current value with the row's format.
static std::string sprintfptr(const char* format, char type, void* address) {
  char buffer[1024];
  switch (type) {
    case 'd':
      snprintf(buffer, sizeof buffer, format, *static_cast<int*>(address));
      break;
    case 'f':
      snprintf(buffer, sizeof buffer, format, static_cast<double>(*static_cast<float*>(address)));
      break;
    case 'c':
      snprintf(buffer, sizeof buffer, format, *static_cast<char*>(address));
      break;
    case 's': {
      const char* s = *static_cast<const char**>(address);
      snprintf(buffer, sizeof buffer, format, s ? s : "[NULL]");
      break;
    }
    default:
      formatNotRecognised(format);
  }
  return buffer;
}

static bool checkHelp(const char* arg, const std::vector<const char*>& helpList) {
  for (const char* h : helpList)
    if (strcmp(arg, h) == 0) return true;
  return false;
}

[[noreturn]] static void SgetArgsPanic(const char* message, const char* detail,
                                       const char* helpFlag) {
  fflush(stdout);
  if (FILE* err = SerrorStream()) {
    if (detail)
      fprintf(err, "%s: %s: %s\n", ScommandName, message, detail);
    else
      fprintf(err, "%s: %s\n", ScommandName, message);
    fprintf(err, "%s: use \"%s\" for more information\n", ScommandName, helpFlag);
  }
  Sexit(1);
}

[[noreturn]] static void printHelpExit(const Table& t, const int* firstArgOut) {
  int H = 0;
  for (size_t k = 0; k < t.help.size(); k++) H += static_cast<int>(strlen(t.help[k])) + (k ? 2 : 0);
  int W = H;
  for (const Option& o : t.options) W = std::max(W, static_cast<int>(strlen(o.flag)));
  for (const FileRow& f : t.files)
    W = std::max(W, static_cast<int>(strlen(f.label)) + (f.required ? 0 : 2));
  int N = 0, V = 0;
  std::vector<std::string> values(t.options.size());
  for (size_t k = 0; k < t.options.size(); k++) {
    const Option& o = t.options[k];
    if (o.type == 'b') continue;
    values[k] = sprintfptr(o.format, o.type, o.address);
    N = std::max(N, static_cast<int>(strlen(o.flag)));
    if (values[k].size() <= 10) V = std::max(V, static_cast<int>(values[k].size()));
  }
  W = std::max(W, N + V);

  printf("syntax: %s {options}", ScommandName);
  for (const FileRow& f : t.files) printf(f.required ? " %s" : " [%s]", f.label);
  if (firstArgOut) printf(" [files...]");
  printf("\n");
  printf("    ");
  for (size_t k = 0; k < t.help.size(); k++)
    printf(k + 1 < t.help.size() ? "%s, " : "%s", t.help[k]);
  printf("%*sdisplay this help message and exit\n", W - H + 2, "");
  if (!t.older && t.infoFlag)
    printf("    %s%*sdisplay program information and exit\n", t.infoFlag,
           W - static_cast<int>(strlen(t.infoFlag)) + 2, "");
  if (!t.older && t.versionFlag)
    printf("    %s%*sdisplay program version number and exit\n", t.versionFlag,
           W - static_cast<int>(strlen(t.versionFlag)) + 2, "");
  for (size_t k = 0; k < t.options.size(); k++) {
    const Option& o = t.options[k];
    if (o.type == 'b') {
      printf("    %-*s%s\n", W + 2, o.flag, o.help);
    } else {
      printf("    %-*s %-*s", N, o.flag, W - N + 1, values[k].c_str());
      if (values[k].size() > 10) printf("\n      %-*s", W, "");
      printf("%s\n", o.help);
    }
  }
  for (const FileRow& f : t.files) {
    if (f.required)
      printf("    %-*s%s\n", W + 2, f.label, f.message);
    else
      printf("    [%s%-*s%s\n", f.label, W - static_cast<int>(strlen(f.label)) + 1, "]", f.message);
  }
  fflush(stdout);
  Sexit(0);
}

static char* dumpOptions(const Table& t, int firstUnused, int argc, char** argv) {
  std::string line = ScommandName;
  for (const Option& o : t.options) {
    if (o.type == 'b') {
      if (*static_cast<int*>(o.address)) line += std::string(" ") + o.flag;
    } else {
      line += std::string(" ") + o.flag + " " + sprintfptr(o.format, o.type, o.address);
    }
  }
  for (const FileRow& f : t.files) line += std::string(" ") + f.name;
  for (int k = firstUnused; k < argc; k++) line += std::string(" ") + argv[k];
  char* out = Schar1d(static_cast<int>(line.size()) + 1);
  memcpy(out, line.c_str(), line.size() + 1);
  return out;
}

// Reads the option rows and file rows of the table (shared by both forms).
static void readRows(Table& t, va_list& ap, const char* nullMessage) {
  for (;;) {
    const char* flag = va_arg(ap, const char*);
    if (!flag) break;
    Option o;
    o.flag = flag;
    o.format = va_arg(ap, const char*);
    o.address = va_arg(ap, void*);
    o.help = va_arg(ap, const char*);
    o.type = typeLetter(o.format);
    if (o.type == 'b') *static_cast<int*>(o.address) = 0;
    t.options.push_back(o);
  }
  for (;;) {
    const char* label = va_arg(ap, const char*);
    if (!label) break;
    FileRow f;
    f.label = label;
    f.mode = va_arg(ap, const char*);
    f.stream = va_arg(ap, FILE**);
    f.nameAddress = va_arg(ap, const char**);
    f.message = va_arg(ap, const char*);
    f.name = kDefaultName;
    if (!f.message) Spanic("%s", nullMessage);
    f.required = f.stream && *f.stream == nullptr;
    f.output = f.mode && (f.mode[0] == 'w' || f.mode[0] == 'a');
    if (f.required) t.required++;
    t.files.push_back(f);
  }
}

// True when `name` exists and is the same file (device and inode) as one of
// the table's opened or defaulted input streams.
static bool sameAsAnInput(const Table& t, const char* name) {
  struct stat out;
  if (stat(name, &out) != 0) return false;
  for (const FileRow& f : t.files) {
    if (!f.stream || f.output || !*f.stream) continue;
    struct stat in;
    bool known =
        f.name != kDefaultName ? stat(f.name, &in) == 0 : fstat(fileno(*f.stream), &in) == 0;
    if (known && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return true;
  }
  return false;
}

static void openOutputs(Table& t) {
  if (!t.outputsPending) return;
  t.outputsPending = false;
  for (FileRow& f : t.files)
    if (f.stream && f.output && f.name != kDefaultName) *f.stream = Sfopen(f.name, f.mode);
}

// The address of the HTML page of program `name` (see TARNO_DOC_BASE).
static std::string documentationAddress(const char* name) {
  const std::string page = std::string("/tarnoDoc/Kwaro/") + name + ".html";
  if (TARNO_DOC_BASE[0] != '\0') return TARNO_DOC_BASE + page;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  for (int up = 0; up < 2 && !folder.empty(); up++) {  // the program's name, then bin/
    const size_t slash = folder.find_last_of('/');
    folder.erase(slash == std::string::npos ? 0 : slash);
  }
  const std::string path = folder + "/" + TARNO_DOC_DIR + page;
  // Bytes that may not stand in a URL as they are, percent-encoded.
  std::string address = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("/._-~", c)) {
      address += static_cast<char>(c);
    } else {
      char code[4];
      snprintf(code, sizeof code, "%%%02X", c);
      address += code;
    }
  }
  return address;
}

static int parse(Table& t, int argc, char** argv, int* firstArgOut, char** dumpOut) {
  const char* hint = t.help.empty() ? "-h" : t.help[0];
  // Help wins over everything, wherever it stands.
  for (int k = 1; k < argc; k++)
    if (checkHelp(argv[k], t.help)) printHelpExit(t, firstArgOut);
  if (!t.older && t.infoFlag) {
    for (int k = 1; k < argc; k++) {
      if (strcmp(argv[k], t.infoFlag) != 0) continue;
      if (t.infoText)
        printf("%s", t.infoText);
      else
        printf("Please see %s\n", documentationAddress(ScommandName).c_str());
      fflush(stdout);
      Sexit(0);
    }
  }
  if (!t.older && t.versionFlag) {
    for (int k = 1; k < argc; k++) {
      if (strcmp(argv[k], t.versionFlag) != 0) continue;
      printf("%s: version %s (from release %s)\n", ScommandName, t.versionText, kRelease);
      fflush(stdout);
      Sexit(0);
    }
  }

  int i = 1;
  while (i < argc) {
    int j = i;
    bool matched = false;
    for (const Option& o : t.options) {
      if (strcmp(argv[j], o.flag) != 0) continue;
      matched = true;
      if (o.type == 'b') {
        *static_cast<int*>(o.address) = 1;
      } else {
        if (j + 1 >= argc) SgetArgsPanic("truncated arg list", nullptr, hint);
        j++;
        sscanfptr(argv[j], o.format, o.type, o.address, o.flag, hint);
      }
    }
    if (!matched) break;
    i = j + 1;
  }

  int F = static_cast<int>(t.files.size());
  const char* unknown = t.older ? "too many file arguments starting at"
                                : "unknown flag or too many file arguments at";
  if (i + F < argc && !firstArgOut) SgetArgsPanic(unknown, argv[i], hint);
  // The file rows' arguments are file names; one that begins with '-' (other
  // than "-" itself) is an option that no row knows. A file whose name begins
  // with '-' is reachable as "./-name". Arguments behind the file rows belong
  // to the program as they are.
  for (int k = i; k < argc && k < i + F; k++)
    if (argv[k][0] == '-' && argv[k][1] != '\0') SgetArgsPanic(unknown, argv[k], hint);
  if (i + t.required > argc) SgetArgsPanic("insufficient number of file argments", nullptr, hint);

  // Names first: every row's argument is checked before any file is opened.
  for (FileRow& f : t.files) {
    if (i >= argc) {
      if (!f.stream) SgetArgsPanic("file argument not specified", f.label, hint);
      f.name = kDefaultName;
    } else if (strcmp(argv[i], "-") == 0) {
      if (!f.stream) SgetArgsPanic("no default file specified", nullptr, hint);
      f.name = kDefaultName;
    } else {
      f.name = argv[i];
    }
    if (f.nameAddress) *f.nameAddress = f.name;
    i++;
  }
  // Then the inputs, so that an input that cannot be opened leaves every
  // output untouched; the write-mode files last (or when the program asks).
  for (FileRow& f : t.files)
    if (f.stream && !f.output && f.name != kDefaultName) *f.stream = Sfopen(f.name, f.mode);
  for (const FileRow& f : t.files)
    if (f.stream && f.output && f.name != kDefaultName && sameAsAnInput(t, f.name))
      SgetArgsPanic("output file is the same file as an input", f.name, hint);
  t.outputsPending = true;
  if (!deferOutputs) openOutputs(t);
  deferOutputs = false;

  if (firstArgOut) *firstArgOut = i;
  if (dumpOut) *dumpOut = dumpOptions(t, i, argc, argv);
  return static_cast<int>(t.options.size());
}

// A fresh table for a parse; the previous one is released.
static Table& newTable() {
  delete lastTable;
  lastTable = new Table;
  return *lastTable;
}

void SargsDeferOutputs(void) { deferOutputs = true; }

void SargsOpenOutputs(void) {
  if (lastTable) openOutputs(*lastTable);
}

int SgetArgs(int argc, char** argv, int* firstArgOut, char** dumpOut, ...) {
  ScommandName = Sbasename(argv[0]);
  Table& t = newTable();
  va_list ap;
  va_start(ap, dumpOut);
  for (const char* h; (h = va_arg(ap, const char*));) t.help.push_back(h);
  t.infoFlag = va_arg(ap, const char*);
  if (t.infoFlag) t.infoText = va_arg(ap, const char*);
  t.versionFlag = va_arg(ap, const char*);
  if (t.versionFlag) t.versionText = va_arg(ap, const char*);
  readRows(t, ap, "SgetArgs: Invalid argument: file message is NULL\n");
  va_end(ap);
  return parse(t, argc, argv, firstArgOut, dumpOut);
}

int SgetArgsRows(int argc, char** argv, int* firstArgOut, char** dumpOut, const char* const* help,
                 const char* infoFlag, const char* infoText, const char* versionFlag,
                 const char* versionText, const SargOption* const* groups, const int* groupSizes,
                 int nGroups) {
  ScommandName = Sbasename(argv[0]);
  Table& t = newTable();
  for (const char* const* h = help; *h; h++) t.help.push_back(*h);
  t.infoFlag = infoFlag;
  t.infoText = infoFlag ? infoText : nullptr;
  t.versionFlag = versionFlag;
  t.versionText = versionFlag ? versionText : nullptr;
  for (int g = 0; g < nGroups; g++) {
    for (int k = 0; k < groupSizes[g]; k++) {
      const SargOption& row = groups[g][k];
      Option o;
      o.flag = row.flag;
      o.format = row.format;
      o.address = row.address;
      o.help = row.help;
      o.type = typeLetter(o.format);
      if (o.type == 'b') *static_cast<int*>(o.address) = 0;
      t.options.push_back(o);
    }
  }
  return parse(t, argc, argv, firstArgOut, dumpOut);
}

int Sgetargs(int argc, char** argv, ...) {
  ScommandName = Sbasename(argv[0]);
  Table& t = newTable();
  t.older = true;
  va_list ap;
  va_start(ap, argv);
  for (const char* h; (h = va_arg(ap, const char*));) t.help.push_back(h);
  readRows(t, ap, "Sgetargs: Invalid argument: file message is NULL\n");
  char** dumpOut = nullptr;
  int* firstArgOut = nullptr;
  dumpOut = va_arg(ap, char**);
  if (dumpOut) {
    firstArgOut = va_arg(ap, int*);
    if (firstArgOut) {
      (void)va_arg(ap, void*);
      (void)va_arg(ap, void*);
      (void)va_arg(ap, void*);
    }
  }
  va_end(ap);
  return parse(t, argc, argv, firstArgOut, dumpOut);
}
