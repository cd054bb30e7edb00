// Command-line parser: option scanning, file rows, the dump line, the help
// layout and the two-line errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "slib/core/args.h"
#include "slib/core/core.h"
#include "testsupport.h"

namespace {

// argv built from words; the strings live as long as the object.
struct Argv {
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& s : words) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
};

// A program with every option kind and a defaulted output file.
struct Program {
  int sw = 7;  // reset to 0 by the parser
  int n = 5;
  float rate = 8000.0f;
  char c = 'x';
  const char* path = "/a/very/long/default/path";
  FILE* out = stdout;
  const char* outName = nullptr;
  int first = -1;
  char* dump = nullptr;

  int parse(Argv& a, bool extra = true) {
    return SgetArgs(a.argc(), a.argv(), extra ? &first : nullptr, &dump, "-h", "-help", nullptr,
                    "-info", "some information\n", "-version", "2.0", "-s", nullptr, &sw,
                    "a switch", "-n", "%d", &n, "a number", "-rate", "%.1f", &rate, "a rate", "-c",
                    "%c", &c, "a character", "-path", "%s", &path, "a path", nullptr, "out-file",
                    "w", &out, &outName, "output file", nullptr);
  }
};

TEST(Args, OptionsAreStoredInTableOrderAndDumped) {
  Program p;
  Argv a({"/usr/bin/prog", "-n", "-12", "-s", "-rate", "16000", "-c", "q", "-s", "-n", "3", "-",
          "rest1", "rest2"});
  EXPECT_EQ(p.parse(a), 5);
  EXPECT_STREQ(ScommandName, "prog");
  EXPECT_EQ(p.sw, 1);
  EXPECT_EQ(p.n, 3);  // the last value wins
  EXPECT_EQ(p.rate, 16000.0f);
  EXPECT_EQ(p.c, 'q');
  EXPECT_EQ(p.out, stdout);
  EXPECT_STREQ(p.outName, "-");
  EXPECT_EQ(p.first, 12);
  EXPECT_STREQ(p.dump,
               "prog -s -n 3 -rate 16000.0 -c q -path /a/very/long/default/path - rest1 rest2");
  Sfree(p.dump);
}

TEST(Args, UnknownArgumentEndsTheScanAndStringsPointIntoArgv) {
  Program p;
  Argv a({"prog", "-path", "here", "file.out", "-s"});
  tarno::TempDir dir;
  std::string out = dir.file("file.out");
  a.words[3] = out;
  a.ptrs[3] = a.words[3].data();
  p.parse(a);
  EXPECT_EQ(p.path, a.ptrs[2]);  // not a copy
  EXPECT_EQ(p.sw, 0);            // "-s" came after the first file argument
  EXPECT_NE(p.out, stdout);
  EXPECT_STREQ(p.outName, out.c_str());
  EXPECT_EQ(p.first, 4);
  Sfclose(p.out);
  Sfree(p.dump);
}

TEST(Args, ValueThatEqualsALaterFlagAlsoActsAsIt) {
  // Only rows behind the consuming one see the value: "-s" stands before
  // "-path" in the table, "-path" behind "-c". (A number option's value must
  // be a number, so only text options show this.)
  Program q;
  tarno::TempDir dir;
  const std::string rest = dir.file("rest");
  Argv b({"prog", "-path", "-s", "-c", "-path", "p", rest});
  q.parse(b);
  EXPECT_EQ(q.sw, 0);
  EXPECT_EQ(q.c, '-');
  EXPECT_STREQ(q.path, "p");
  EXPECT_EQ(q.first, 7);  // the last argument went to the file row
  EXPECT_STREQ(q.outName, rest.c_str());
  Sfclose(q.out);
  Sfree(q.dump);
}

struct ErrorCase {
  std::vector<std::string> args;
  bool extra;
  const char* stderrText;
};

TEST(ArgsDeathTest, CommandLineErrorsPrintTwoLines) {
  const ErrorCase cases[] = {
      {{"prog", "-n"}, true, "^prog: truncated arg list\nprog: use \"-h\" for more information\n$"},
      {{"prog", "a", "b"},
       false,
       "^prog: unknown flag or too many file arguments at: a\nprog: use \"-h\" for more "
       "information\n$"},
      // Numbers must convert completely and fit their type.
      {{"prog", "-n", "abc"},
       true,
       "^prog: invalid value for -n: abc\nprog: use \"-h\" for more information\n$"},
      {{"prog", "-n", "12x"}, true, "^prog: invalid value for -n: 12x\n"},
      {{"prog", "-n", ""}, true, "^prog: invalid value for -n: \nprog: use"},
      {{"prog", "-n", "2147483648"}, true, "^prog: value out of range for -n: 2147483648\n"},
      {{"prog", "-n", "-99999999999"}, true, "^prog: value out of range for -n: -99999999999\n"},
      {{"prog", "-rate", "16k"}, true, "^prog: invalid value for -rate: 16k\n"},
      {{"prog", "-rate", "1e39"}, true, "^prog: value out of range for -rate: 1e39\n"},
      {{"prog", "-rate", "nan"}, true, "^prog: invalid value for -rate: nan\n"},
      {{"prog", "-n", " 13"}, true, "^prog: invalid value for -n:  13\n"},
      {{"prog", "-rate", " 8000"}, true, "^prog: invalid value for -rate:  8000\n"},
      {{"prog", "-rate", "0x1p13"}, true, "^prog: invalid value for -rate: 0x1p13\n"},
      {{"prog", "-rate", "inf"}, true, "^prog: value out of range for -rate: inf\n"},
      {{"prog", "-c", ""}, true, "^prog: invalid value for -c: \n"},
      // A value that is a later flag is still a value, and must be a number.
      {{"prog", "-n", "-rate", "9"}, true, "^prog: invalid value for -n: -rate\n"},
      // Arguments beginning with '-' where a file name is expected.
      {{"prog", "-foo"},
       true,
       "^prog: unknown flag or too many file arguments at: -foo\nprog: use \"-h\" for more "
       "information\n$"},
      {{"prog", "-z", "extra"}, true, "^prog: unknown flag or too many file arguments at: -z\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          Program p;
          Argv a(c.args);
          p.parse(a, c.extra);
        },
        testing::ExitedWithCode(1), c.stderrText);
  }
  // Required and name-only rows.
  auto required = [](std::vector<std::string> words) {
    Argv a(std::move(words));
    FILE* in = nullptr;
    const char* name = nullptr;
    SgetArgs(a.argc(), a.argv(), nullptr, nullptr, "-h", nullptr, nullptr, nullptr, nullptr,
             "in-file", "r", &in, nullptr, "input", "name", nullptr, nullptr, &name, "a name",
             nullptr);
  };
  EXPECT_EXIT(required({"prog"}), testing::ExitedWithCode(1),
              "^prog: insufficient number of file argments\n");
  EXPECT_EXIT(required({"prog", "/dev/null"}), testing::ExitedWithCode(1),
              "^prog: file argument not specified: name\n");
  EXPECT_EXIT(required({"prog", "/dev/null", "-"}), testing::ExitedWithCode(1),
              "^prog: no default file specified\n");
  EXPECT_EXIT(
      {
        Argv a({"prog"});
        FILE* in = nullptr;
        SgetArgs(a.argc(), a.argv(), nullptr, nullptr, "-h", nullptr, nullptr, nullptr, nullptr,
                 "in", "r", &in, nullptr, nullptr, nullptr);
      },
      testing::ExitedWithCode(1), "^prog: SgetArgs: Invalid argument: file message is NULL\n$");
  EXPECT_EXIT(
      {
        Argv a({"prog", "-z", "1"});
        int z = 0;
        SgetArgs(a.argc(), a.argv(), nullptr, nullptr, "-h", nullptr, nullptr, nullptr, "-z", "%q",
                 &z, "bad", nullptr, nullptr);
      },
      testing::ExitedWithCode(1),
      "^prog: SgetArgs: application error: format not recognised: %q\n$");
}

TEST(Args, NumbersAtTheEdgesOfTheirTypesAreTaken) {
  Program p;
  Argv a({"prog", "-n", "-2147483648", "-rate", "1e-50", "-c", "xyz", "-"});
  p.parse(a);
  EXPECT_EQ(p.n, INT32_MIN);
  EXPECT_EQ(p.rate, 0.0f);  // underflows to zero, which is a float
  EXPECT_EQ(p.c, 'x');
  Sfree(p.dump);
  Program q;
  Argv b({"prog", "-n", "+2147483647", "-rate", "-3.4e38", "./-name-of-a-file"});
  tarno::TempDir dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  q.parse(b);
  EXPECT_EQ(q.n, INT32_MAX);
  EXPECT_EQ(q.rate, -3.4e38f);
  EXPECT_STREQ(q.outName, "./-name-of-a-file");
  Sfclose(q.out);
  ASSERT_EQ(chdir("/"), 0);
  Sfree(q.dump);
}

// An input row and a required output row, as the filters have them.
struct Filter {
  FILE* in = stdin;
  FILE* out = nullptr;
  int n = 5;
  std::unique_ptr<Argv> args;  // names point into it, as into a program's argv
  void parse(std::vector<std::string> words) {
    args = std::make_unique<Argv>(std::move(words));
    Argv& a = *args;
    SgetArgs(a.argc(), a.argv(), nullptr, nullptr, "-h", nullptr, nullptr, nullptr, "-n", "%d", &n,
             "a number", nullptr, "in-file", "rb", &in, nullptr, "input", "out-file", "wb", &out,
             nullptr, "output", nullptr);
  }
};

TEST(ArgsDeathTest, AFailedCommandLineLeavesTheOutputAsItWas) {
  tarno::TempDir dir;
  const std::string precious = dir.file("precious"), input = dir.file("in");
  tarno::writeFile(precious, "keep me");
  tarno::writeFile(input, "data");
  // A bad value, a missing input, the input named as the output, and the
  // standard input named as the output: nothing touches the output file.
  EXPECT_EXIT(Filter().parse({"prog", "-n", "x", input, precious}), testing::ExitedWithCode(1),
              "invalid value for -n: x");
  EXPECT_EXIT(Filter().parse({"prog", input, "-o"}), testing::ExitedWithCode(1),
              "^prog: unknown flag or too many file arguments at: -o\n");
  EXPECT_EXIT(Filter().parse({"prog", dir.file("missing"), precious}),
              testing::ExitedWithCode(ENOENT), "Sfopen\\(\"" + dir.file("missing"));
  EXPECT_EXIT(Filter().parse({"prog", precious, precious}), testing::ExitedWithCode(1),
              "^prog: output file is the same file as an input: " + precious +
                  "\nprog: use \"-h\" for more information\n$");
  EXPECT_EXIT(
      {
        if (!freopen(precious.c_str(), "rb", stdin)) _exit(2);
        Filter().parse({"prog", "-", precious});
      },
      testing::ExitedWithCode(1), "output file is the same file as an input");
  // A hard link is the same file under another name.
  ASSERT_EQ(link(input.c_str(), dir.file("alias").c_str()), 0);
  EXPECT_EXIT(Filter().parse({"prog", input, dir.file("alias")}), testing::ExitedWithCode(1),
              "same file as an input: " + dir.file("alias"));
  EXPECT_EQ(tarno::readFile(precious), "keep me");
  EXPECT_EQ(tarno::readFile(input), "data");
}

TEST(Args, DeferredOutputsOpenOnlyWhenTheProgramAsks) {
  tarno::TempDir dir;
  const std::string input = dir.file("in"), output = dir.file("out");
  tarno::writeFile(input, "data");
  tarno::writeFile(output, "old contents");
  Filter f;
  SargsDeferOutputs();
  f.parse({"prog", input, output});
  ASSERT_NE(f.in, stdin);
  EXPECT_EQ(f.out, nullptr);  // not opened yet: the program checks its options first
  EXPECT_EQ(tarno::readFile(output), "old contents");
  SargsOpenOutputs();
  ASSERT_NE(f.out, nullptr);
  // The old contents stay until the new result is complete.
  EXPECT_EQ(tarno::readFile(output), "old contents");
  FILE* opened = f.out;
  SargsOpenOutputs();  // a second call opens nothing more
  EXPECT_EQ(f.out, opened);
  Sfclose(f.out);
  EXPECT_EQ(tarno::readFile(output), "");
  Sfclose(f.in);
  // Without the request the next parse opens its outputs itself.
  Filter g;
  g.parse({"prog", input, output});
  EXPECT_NE(g.out, nullptr);
  Sfclose(g.out);
  Sfclose(g.in);
}

// The help text printed by a real child process, compared whole.
TEST(Args, HelpTextColumns) {
  // wavstream's table has two options of every width class; its help text is
  // fixed, and all help texts begin in column 18.
  auto r = tarno::run(tarno::bin("wavstream") + " -headersize 3 -help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "syntax: wavstream {options} [files...]\n"
            "    -h, -help     display this help message and exit\n"
            "    -info         display program information and exit\n"
            "    -version      display program version number and exit\n"
            "    -natural      input files are in natural byte order (not big endian)\n"
            "    -headersize 0 length of header in bytes\n");
}

TEST(Args, HelpLayoutOfLongValuesAndFileRows) {
  // W = 11 from "-rate" and its six-character value; the long path keeps its
  // help on the next line; the defaulted file row is bracketed.
  EXPECT_EQ(tarno::forkedOutput([] {
              Program p;
              Argv a({"prog", "-n", "-help"});
              p.parse(a);
            }),
            "syntax: prog {options} [out-file] [files...]\n"
            "    -h, -help    display this help message and exit\n"
            "    -info        display program information and exit\n"
            "    -version     display program version number and exit\n"
            "    -s           a switch\n"
            "    -n    5      a number\n"
            "    -rate 8000.0 a rate\n"
            "    -c    x      a character\n"
            "    -path /a/very/long/default/path\n"
            "                 a path\n"
            "    [out-file]   output file\n");
  // No information or version flag; a required row and a name-only row whose
  // label with its brackets sets W = 15; a null string shows as "[NULL]".
  EXPECT_EQ(tarno::forkedOutput([] {
              Argv a({"/bin/tool", "-h"});
              FILE* in = nullptr;
              const char* name = nullptr;
              const char* s = nullptr;
              SgetArgs(a.argc(), a.argv(), nullptr, nullptr, "-h", nullptr, nullptr, nullptr, "-s",
                       "%s", &s, "a string", nullptr, "input-file", "r", &in, nullptr, "input",
                       "list-of-names", nullptr, nullptr, &name, "names", nullptr);
            }),
            "syntax: tool {options} input-file [list-of-names]\n"
            "    -h               display this help message and exit\n"
            "    -s [NULL]        a string\n"
            "    input-file       input\n"
            "    [list-of-names]  names\n");
}

TEST(Args, OlderFormHasItsOwnMessagesAndClosingGroup) {
  Argv a({"old", "-n", "4", "x", "y"});
  int n = 0;
  int first = 0;
  char* dump = nullptr;
  EXPECT_EQ(Sgetargs(a.argc(), a.argv(), "-h", nullptr, "-n", "%d", &n, "number", nullptr, nullptr,
                     &dump, &first, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(first, 3);
  EXPECT_STREQ(dump, "old -n 4 x y");
  Sfree(dump);
  EXPECT_EXIT(
      {
        Argv b({"old", "x"});
        Sgetargs(b.argc(), b.argv(), "-h", nullptr, nullptr, nullptr, nullptr);
      },
      testing::ExitedWithCode(1), "^old: too many file arguments starting at: x\n");
}

}  // namespace
