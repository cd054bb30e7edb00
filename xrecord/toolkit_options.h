// Command lines of the two X programs: the toolkit's own options (those the
// Intrinsics define, such as -display and -geometry) go to XtAppInitialize,
// everything else to SgetArgs. Splitting first lets -help, -info, -version
// and command-line errors be answered before a display is opened, so they
// work without one.
#ifndef XRECORD_TOOLKIT_OPTIONS_H
#define XRECORD_TOOLKIT_OPTIONS_H

#include <vector>

struct SplitCommandLine {
  std::vector<char*> program;  // argv[0] and the program's own words, null-terminated
  std::vector<char*>
      toolkit;  // argv[0] and the toolkit's options with their values, null-terminated
  int programArgc() const { return static_cast<int>(program.size()) - 1; }
  int toolkitArgc() const { return static_cast<int>(toolkit.size()) - 1; }
};

// Splits argv; the pointers point into argv. An option that takes a value
// takes the next word with it (when there is one).
SplitCommandLine splitToolkitOptions(int argc, char** argv);

#endif
