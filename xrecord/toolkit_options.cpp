// Splitting a command line between the X toolkit and SgetArgs.
#include "xrecord/toolkit_options.h"

#include <cstring>

namespace {

// The toolkit's standard options that take a value, and its switches.
const char* const kWithValue[] = {"-background",  "-bd",
                                  "-bg",          "-bordercolor",
                                  "-borderwidth", "-bw",
                                  "-display",     "-fg",
                                  "-fn",          "-font",
                                  "-foreground",  "-geometry",
                                  "-name",        "-selectionTimeout",
                                  "-title",       "-xnllanguage",
                                  "-xrm",         "-xtsessionID"};
// These switches take no value, so each goes to the toolkit alone; the "+rv" and "+synchronous"
// forms are matched word for word, just like the dash forms.
const char* const kSwitches[] = {"-iconic", "-reverse",     "-rv",
                                 "+rv",     "-synchronous", "+synchronous"};

// A linear scan by exact string comparison, so an abbreviation such as "-geom" is not found and
// goes to the program instead.
bool listed(const char* arg, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (strcmp(arg, list[i]) == 0) return true;
  return false;
}

}  // namespace

SplitCommandLine splitToolkitOptions(int argc, char** argv) {
  SplitCommandLine split;
  split.program.push_back(argv[0]);
  split.toolkit.push_back(argv[0]);
  // Each word after argv[0] lands in exactly one list. Example: "prog -display :0 -v" gives
  // toolkit {prog, -display, :0} and program {prog, -v}.
  for (int i = 1; i < argc; i++) {
    if (listed(argv[i], kWithValue, sizeof kWithValue / sizeof *kWithValue)) {
      split.toolkit.push_back(argv[i]);
      // The pre-increment consumes the value so it is never classified itself; with "-title -v",
      // "-v" becomes the title. A value option that ends argv is passed alone.
      if (i + 1 < argc) split.toolkit.push_back(argv[++i]);
    } else if (listed(argv[i], kSwitches, sizeof kSwitches / sizeof *kSwitches)) {
      split.toolkit.push_back(argv[i]);
    } else {
      split.program.push_back(argv[i]);
    }
  }
  // The null ends each list in the argv style and is why programArgc and toolkitArgc subtract one.
  split.program.push_back(nullptr);
  split.toolkit.push_back(nullptr);
  return split;
}
