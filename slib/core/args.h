// Command-line parser and help texts.
//
// A program describes its whole command line in one call, as a table in the
// variable argument list (every word a pointer; nullptr ends each group):
//
//   SgetArgs(argc, argv, &firstArg /* or nullptr */, &dump /* or nullptr */,
//            "-h", "-help", nullptr,              // help flags; the first is named in hints
//            "-info", nullptr,                    // information flag and text (nullptr text:
//                                                 //   print the documentation pointer); or nullptr
//            "-version", "1.0",                   // version flag and text; or nullptr
//            "-natural", nullptr, &natural, "help text",      // option rows: flag, format
//            "-headersize", "%d", &headersize, "help text",   //   (nullptr: switch), address, help
//            nullptr,
//            "wav-file", "rb", &stream, &name, "message",     // file rows: label, mode,
//            nullptr);                                        //   FILE** or nullptr, char** or
//            nullptr, message
//
// Option variables by the format's last character: switch -> int (reset to 0,
// 1 when given); "d" -> int; "f" -> float; "c" -> char; "s" -> const char*
// (points into argv). A number must convert completely and fit its type
// ("d": decimal within 32 bits; "f": a finite float); otherwise the parser
// reports "invalid value for FLAG: VALUE" or "value out of range for FLAG:
// VALUE" with its usage hint and exit status 1. A "c" value takes the first
// character; an empty one is invalid. A file row whose stream variable is null at the call is
// required; one holding a stream (stdin, stdout) is defaulted; a row without a
// stream address only records the name. "-" or an omitted argument keeps the
// default stream; any other name is opened with Sfopen(name, mode).
//
// The arguments that the file rows take are file names: one that begins with
// '-' (other than "-") is refused as an unknown flag ("./-name" reaches such
// a file); arguments behind the file rows go to the program untouched. Every name is checked first,
// then the input rows are opened, then the rows whose mode writes ("w..." or "a..."), so that a bad
// command line or a missing input never truncates an output. An output that is the same file as an
// input (same device and inode, also for a defaulted standard input) is refused: "output file is
// the same file as an input: NAME".
//
// Deferred outputs: a program that checks its option values after the parse
// calls SargsDeferOutputs() before SgetArgs and SargsOpenOutputs() after its
// checks. Until then the stream variables of write-mode rows keep the value
// they had at the call (null for a required row, the default stream for a
// defaulted one); name variables are set by the parse as usual.
//
// Sets ScommandName. Help, information and version print and exit with
// status 0; command-line errors print two lines on standard error and exit
// with status 1. Returns the number of option rows. The dump line (when asked
// for) restates the effective command line; the caller owns it (one Sfree).
#ifndef SLIB_CORE_ARGS_H
#define SLIB_CORE_ARGS_H

int SgetArgs(int argc, char** argv, int* firstArgOut, char** dumpOut, ...);

// One option row given as data, for a program that makes its rows from a
// table (settingsfile.h): the fields of an option row of SgetArgs.
typedef struct {
  const char* flag;
  const char* format;  // null for a switch
  void* address;
  const char* help;
} SargOption;

// SgetArgs with its option rows in arrays: `groups` arrays of option rows
// (groupSizes[g] rows in groups[g], listed in this order), no file rows. The
// help flags `help` end with a nullptr; infoFlag, versionFlag may be null.
int SgetArgsRows(int argc, char** argv, int* firstArgOut, char** dumpOut, const char* const* help,
                 const char* infoFlag, const char* infoText, const char* versionFlag,
                 const char* versionText, const SargOption* const* groups, const int* groupSizes,
                 int nGroups);

// The older form: no first-argument and dump addresses in front, no
// information or version flag; after the file rows' nullptr a closing group:
// nullptr; or &dump, nullptr; or &dump, &firstArg, <unused>, <unused>, nullptr.
int Sgetargs(int argc, char** argv, ...);

// The S library's release, which every program's version line names
// ("NAME: version V (from release R)").
const char* SlibRelease(void);
// Makes the next SgetArgs/Sgetargs call leave its write-mode files closed.
void SargsDeferOutputs(void);
// Opens the write-mode files that the last parse left closed; nothing when
// there are none (or they are open already).
void SargsOpenOutputs(void);

#endif
