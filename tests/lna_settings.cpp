// Settings records described by a table (settingsfile.h) and the model
// folder's files (modelfolder.h): what is written reads back exactly, what
// cannot be read is named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "slib/core/core.h"
#include "slib/lna/modelfolder.h"
#include "slib/lna/settingsfile.h"
#include "testsupport.h"

namespace {

using tarno::readFile;
using tarno::TempDir;
using tarno::writeFile;

struct Record {
  int count = 3;
  float scale = 0.3f;
  float shift = 0.016f;
};

const Ssetting kRows[] = {
    {"count", SSETTING_INT, offsetof(Record, count), 1, 100, 0, "1 to 100", "a count"},
    {"scale", SSETTING_FLOAT, offsetof(Record, scale), -3.4e38, 3.4e38, 0, "any", "a scale"},
    {"shift", SSETTING_FLOAT, offsetof(Record, shift), 0, 10, 1, "more than 0, at most 10",
     "a shift"},
};
const SsettingTable kTable = {kRows, 3};

std::string written(const Record& r, const char* comment) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  SsettingsWrite(&kTable, &r, f, comment);
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

}  // namespace

// Floats are written with the fewest digits that give the same float back,
// and every field read back is bit for bit the one written.
TEST(SettingsFile, WrittenValuesReadBackExactly) {
  TempDir dir;
  EXPECT_EQ(written(Record(), "first line\n\nthird"),
            "# first line\n#\n# third\ncount 3\nscale 0.3\nshift 0.016\n");
  Record plain;
  plain.scale = 16000.0f;
  plain.shift = 8000.0f;
  EXPECT_EQ(written(plain, nullptr), "count 3\nscale 16000\nshift 8000\n");
  for (float scale :
       {0.1f, 1e-7f, -3.4e38f, 1.0f / 3.0f, 16777216.0f, 1.17549435e-38f, 123456.7f, 3e-4f}) {
    Record r;
    r.count = 97;
    r.scale = scale;
    r.shift = 0.0125f;
    const std::string path = dir.file("s.txt");
    writeFile(path, written(r, nullptr));
    Record back;
    back.count = 1;
    back.scale = 0;
    back.shift = 1;
    SsettingsRead(&kTable, path.c_str(), &back);
    EXPECT_EQ(back.count, 97);
    EXPECT_EQ(memcmp(&back.scale, &scale, sizeof scale), 0) << readFile(path);
    EXPECT_EQ(back.shift, 0.0125f);
  }
}

// A file names any subset; the rest keep their values.
TEST(SettingsFile, LinesSetOnlyWhatTheyName) {
  TempDir dir;
  const std::string path = dir.file("s.txt");
  writeFile(path, "# comment\n\n  shift 2\n");
  Record r;
  SsettingsRead(&kTable, path.c_str(), &r);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.scale, 0.3f);
  EXPECT_EQ(r.shift, 2.0f);
}

TEST(SettingsFile, BadLinesAndValuesAreNamed) {
  TempDir dir;
  const std::string path = dir.file("s.txt");
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"count 3\nbeam 2\n", "s.txt:2: unknown setting \"beam\" \\(known: count, scale, shift\\)"},
      {"count 2.5\n", "s.txt:1: -count 2.5: expected 1 to 100"},
      {"count 0\n", "s.txt:1: -count 0: expected 1 to 100"},
      {"shift 0\n", "s.txt:1: -shift 0: expected more than 0, at most 10"},
      {"scale 1e39\n", "s.txt:1: -scale 1e\\+39: expected any"},
      {"scale 0x10\n", "s.txt:1: expected \"NAME VALUE\" with a decimal number, got: scale 0x10"},
      {"scale nan\n", "s.txt:1: expected \"NAME VALUE\""},
      {"scale 1 2\n", "s.txt:1: expected \"NAME VALUE\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(path, c.text);
    Record r;
    EXPECT_EXIT(SsettingsRead(&kTable, path.c_str(), &r), testing::ExitedWithCode(1), c.message);
  }
  // Values given by name go through the same checks.
  const char* names[] = {"count", "speed"};
  const double values[] = {5, 1};
  Record r;
  SsettingsApply(&kTable, &r, names, values, 1, "");
  EXPECT_EQ(r.count, 5);
  EXPECT_EXIT(SsettingsApply(&kTable, &r, names, values, 2, ""), testing::ExitedWithCode(1),
              "unknown setting \"speed\"");
  const double tooMany[] = {101};
  EXPECT_EXIT(SsettingsApply(&kTable, &r, names, tooMany, 1, ""), testing::ExitedWithCode(1),
              "-count 101: expected 1 to 100");
}

// The command-line rows carry the flag, the field and the range in the help.
TEST(SettingsFile, CommandLineRowsComeFromTheTable) {
  Record r;
  SargOption* rows = SsettingArgs(&kTable, &r);
  EXPECT_STREQ(rows[0].flag, "-count");
  EXPECT_STREQ(rows[0].format, "%d");
  EXPECT_EQ(rows[0].address, &r.count);
  EXPECT_STREQ(rows[2].help, "a shift (more than 0, at most 10)");
  EXPECT_STREQ(rows[2].format, "%f");
  EXPECT_EQ(rows[2].address, &r.shift);
  Sfree(rows);
}

// An optional file of a model folder: absent means none; present but not a
// readable file is an error naming it.
TEST(ModelFolder, OptionalFileThatCannotBeReadIsNamed) {
  TempDir dir;
  const std::string model = dir.file("m");
  ASSERT_EQ(mkdir(model.c_str(), 0777), 0);
  EXPECT_EQ(SmodelOptional(model.c_str(), SMODEL_LM), nullptr);
  writeFile(model + "/phones.arpa", "");
  char* found = SmodelOptional(model.c_str(), SMODEL_LM);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), model + "/phones.arpa");
  Sfree(found);

  struct Case {
    const char* what;
    std::string make, message;
  } cases[] = {
      {"dangling link", "ln -s nowhere", "a symbolic link to nothing"},
      {"folder", "mkdir", "a folder, not a file"},
      {"fifo", "mkfifo", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = model + "/decode.txt";
    ASSERT_EQ(
        tarno::run("rm -rf " + tarno::quote(path) + " && " + c.make + " " + tarno::quote(path))
            .status,
        0);
    EXPECT_EXIT(SmodelOptional(model.c_str(), SMODEL_DECODE), testing::ExitedWithCode(1),
                "cannot read .*m/decode.txt: " + c.message);
  }
}

// network.txt as the trainer writes it reads back; a folder without it
// leaves the caller's values.
TEST(ModelFolder, NetworkRunSettingsReadBack) {
  TempDir dir;
  SnetRun run{};
  run.delay = 4;
  EXPECT_EQ(SmodelReadRun(dir.path().c_str(), &run), 0);
  EXPECT_EQ(run.delay, 4);
  run = SnetRun{7, 8000.0f, 128, 256, 13, 4000.0f, 1.0f, 4.0f, 0.001f, 1};
  FILE* f = fopen(dir.file("network.txt").c_str(), "w");
  SmodelWriteRun(f, &run);
  fclose(f);
  SnetRun back{};
  EXPECT_EQ(SmodelReadRun(dir.path().c_str(), &back), 1);
  EXPECT_EQ(memcmp(&back, &run, sizeof run), 0) << readFile(dir.file("network.txt"));
}
