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
//            nullptr);                                        //   FILE** or nullptr, char** or nullptr, message
//
// Option variables by the format's last character: switch -> int (reset to 0,
// 1 when given); "d" -> int; "f" -> float; "c" -> char; "s" -> const char*
// (points into argv). A file row whose stream variable is null at the call is
// required; one holding a stream (stdin, stdout) is defaulted; a row without a
// stream address only records the name. "-" or an omitted argument keeps the
// default stream; any other name is opened with Sfopen(name, mode).
//
// Sets ScommandName. Help, information and version print and exit with
// status 0; command-line errors print two lines on standard error and exit
// with status 1. Returns the number of option rows. The dump line (when asked
// for) restates the effective command line; the caller owns it (one Sfree).
#ifndef SLIB_CORE_ARGS_H
#define SLIB_CORE_ARGS_H

int SgetArgs(int argc, char** argv, int* firstArgOut, char** dumpOut, ...);

// The older form: no first-argument and dump addresses in front, no
// information or version flag; after the file rows' nullptr a closing group:
// nullptr; or &dump, nullptr; or &dump, &firstArg, <unused>, <unused>, nullptr.
int Sgetargs(int argc, char** argv, ...);

#endif
