/*
 * Parses netrun's command line into a RunOptions. Arguments are scanned from the last to the
 * first: each recognised option and its values are removed from a copy of argv, and the last two
 * or three arguments left become the files. Numbers must pass plainNumber before strtol or strtod
 * reads them, and the text must be used up. A bad number, a missing value or too few files ends
 * the process.
 */
#include "netrun/options.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "slib/core/args.h"
#include "slib/core/core.h"

namespace {

const char kVersion[] = "1.3";

[[noreturn]] void usageExit(FILE* stream) {
  printUsage(stream);
  // Usage asked for with -h goes to standard output with status 0; usage printed for an error goes
  // to standard error with status 1.
  exit(stream == stderr ? 1 : 0);
}

[[noreturn]] void usageError(const char* message, const char* detail) {
  fprintf(stderr, "netrun: %s%s\n", message, detail);
  usageExit(stderr);
}

// Removes argument i, shifting the later ones down.
void updateArgs(int* nargs, char** args, int i) {
  // Only the arguments after i move, so indices below i stay valid for the backward scan.
  for (int j = i; j + 1 < *nargs; j++) args[j] = args[j + 1];
  (*nargs)--;
}

// A number is written as the user reads it: an optional sign, then a digit
// (or a point and a digit). strtol and strtod also take leading blanks, hex
// ("0x1p3") and the words nan and inf, which no option of netrun means.
bool plainNumber(const char* text, bool decimal) {
  const char* p = text;
  if (*p == '+' || *p == '-') p++;
  if (decimal && *p == '.') p++;
  // Examples: "-.5" passes as a decimal, "+7" passes, and " 5", "nan" and "inf" fail here.
  if (!(*p >= '0' && *p <= '9')) return false;
  // Any x anywhere in the text rejects it, which excludes "0x10" and "0x1p3".
  return strpbrk(text, "xX") == nullptr;
}

int parseInt(const char* flag, const char* text) {
  char* end = nullptr;
  errno = 0;
  // When the text is not plain, end stays null and the check below rejects it without calling
  // strtol.
  long v = plainNumber(text, false) ? strtol(text, &end, 10) : 0;
  // long can be wider than int, so the value is also bounded to int's range.
  if (!end || errno || *end != '\0' || v < INT_MIN || v > INT_MAX) {
    fprintf(stderr, "netrun: bad integer for %s: %s\n", flag, text);
    exit(1);
  }
  return static_cast<int>(v);
}

// A finite decimal number within the range of a float.
float parseFloat(const char* flag, const char* text) {
  char* end = nullptr;
  errno = 0;
  double v = plainNumber(text, true) ? strtod(text, &end) : 0;
  // errno catches a value too large even for a double. The FLT_MAX bound then rejects, for
  // example, 1e39, which fits a double but not a float.
  if (!end || errno || *end != '\0' || !(std::fabs(v) <= FLT_MAX)) {
    fprintf(stderr, "netrun: bad number for %s: %s (a finite decimal number is expected)\n", flag,
            text);
    exit(1);
  }
  return static_cast<float>(v);
}

bool is(const char* a, const char* b) { return strcmp(a, b) == 0; }

}  // namespace

void printUsage(FILE* stream) {
  // A fresh record, so the printed defaults are the initialisers in options.h.
  const RunOptions defaults;
  fprintf(stream, "syntax: netrun {options} weights-file feature-file out-file\n");
  fprintf(stream, "    -h, -help\t\tPrint this message\n");
  fprintf(stream, "    -fpIn\t\tInput in binary floating point (default byte encoded)\n");
  fprintf(stream, "    -fpOut\t\tOutput in binary floating point (default byte encoded)\n");
  fprintf(stream, "    -asciiOut\t\tOutput in ascii format (default byte encoded)\n");
  fprintf(stream, "    -delay     %d\tnumber of frames to delay target output\n", defaults.delay);
  fprintf(stream, "    -alpha     %4.2f\tcd-ci match factor\n", defaults.alpha);
  fprintf(stream, "    -probfloor %f\tphone deactivation threshold used in decoder\n",
          defaults.probfloor);
  fprintf(stream, "    -lin       <linWts>\tlinear input network filename\n");
  fprintf(stream,
          "    -context   <cd-wt-list> <ci-phones> <cd-phones>  context dependent modeling\n");
}

void printVersion(FILE* stream) {
  fprintf(stream, "netrun: version %s (from release %s)\n", kVersion, SlibRelease());
}

void procComLine(int argc, char** argv, RunOptions* o) {
  // Every library message names the program.
  ScommandName = "netrun";
  std::vector<char*> args(argv, argv + argc);
  int nargs = argc;
  // -h, -help and -version exit as soon as the scan reaches them, wherever they stand.
  for (int i = nargs - 1; i >= 1; i--) {
    const char* a = args[i];
    if (is(a, "-h") || is(a, "-help")) usageExit(stdout);
    if (is(a, "-version")) {
      printVersion(stdout);
      exit(0);
    }
    // Number of values the option at i takes, or -1 when it is no option.
    int nValues = -1;
    if (is(a, "-fpIn") || is(a, "-fpOut") || is(a, "-asciiOut")) nValues = 0;
    if (is(a, "-delay") || is(a, "-alpha") || is(a, "-probfloor") || is(a, "-lin")) nValues = 1;
    if (is(a, "-context")) nValues = 3;
    if (nValues < 0) continue;
    // Example: "-context a b" as the last three arguments has only two values after it, so the run
    // stops with a message.
    if (i + nValues >= nargs) usageError("missing value for ", a);
    char** v = &args[i + 1];
    if (is(a, "-fpIn")) {
      o->fpIn = 1;
    } else if (is(a, "-fpOut")) {
      o->fpOut = 1;
    } else if (is(a, "-asciiOut")) {
      o->asciiOut = 1;
    } else if (is(a, "-delay")) {
      o->delay = parseInt(a, v[0]);
      o->delayGiven = 1;
    } else if (is(a, "-alpha")) {
      o->alpha = parseFloat(a, v[0]);
    } else if (is(a, "-probfloor")) {
      o->probfloor = parseFloat(a, v[0]);
    } else if (is(a, "-lin")) {
      o->lin = 1;
      o->linWts = v[0];
    } else if (is(a, "-context")) {
      o->context = 1;
      o->cdWtList = v[0];
      o->ciPhones = v[1];
      o->cdPhones = v[2];
    }
    // nValues + 1 removals at i drop the option and all its values.
    for (int k = 0; k <= nValues; k++) updateArgs(&nargs, args.data(), i);
  }
  // Fewer than two file arguments print the usage on standard error with status 1.
  if (nargs - 1 < 2) usageExit(stderr);
  // Example: four arguments left after the program name ignore the first with a warning and keep
  // the last three.
  for (int i = 1; i < nargs - 3; i++) fprintf(stderr, "netrun: ignoring argument %s\n", args[i]);
  // With exactly two arguments left, there is no weights file and weightsFile stays null.
  o->weightsFile = nargs - 1 >= 3 ? args[nargs - 3] : nullptr;
  o->featureFile = args[nargs - 2];
  o->outFile = args[nargs - 1];
  // Checked after the scan, so the default delay is held to the same range as a given one.
  if (o->delay < 0 || o->delay > kMaxDelay) {
    fprintf(stderr, "netrun: -delay must be between 0 and %d: %d\n", kMaxDelay, o->delay);
    exit(1);
  }
}
