// Named outputs are replaced only by a complete result; write errors on
// named outputs and on standard output are failures, never a silent loss.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "slib/slib.h"
#include "testsupport.h"

using tarno::TempDir;

namespace {

// The names in a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

}  // namespace

// A run that dies part way, by a fatal error or by a signal, leaves the
// existing file as it was and no temporary beside it; a plain and a
// compressed output alike.
TEST(OutputsDeathTest, FailedRunLeavesTheOldFileAndNoTemporary) {
  for (const char* name : {"o.norm", "o.norm.gz"}) {
    for (int how = 0; how < 2; how++) {
      SCOPED_TRACE(std::string(name) + (how ? " signal" : " fatal"));
      TempDir dir;
      std::string path = dir.file(name);
      tarno::writeFile(path, "KEEP\n");
      auto body = [&] {
        FILE* f = Sfopen(path.c_str(), "wb");
        for (int i = 0; i < 20000; i++) fputs("half of a result\n", f);
        fflush(f);
        if (how) raise(SIGTERM);
        Spanic("input ends inside frame 3\n");
      };
      if (how)
        EXPECT_EXIT(body(), testing::KilledBySignal(SIGTERM), "");
      else
        EXPECT_EXIT(body(), testing::ExitedWithCode(1), "input ends inside frame 3");
      EXPECT_EQ(tarno::readFile(path), "KEEP\n");
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
    }
  }
}

// Sfclose puts the result in place with the old file's permissions; a new
// file gets those of the mask.
TEST(Outputs, CloseRenamesIntoPlaceKeepingPermissions) {
  TempDir dir;
  std::string path = dir.file("o.lna");
  tarno::writeFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  FILE* f = Sfopen(path.c_str(), "wb");
  fputs("new result", f);
  EXPECT_EQ(tarno::readFile(path), "old");  // not yet in place
  Sfclose(f);
  EXPECT_EQ(tarno::readFile(path), "new result");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir.path()).size(), 1u);

  mode_t old = umask(022);
  std::string fresh = dir.file("new.plp");
  FILE* g = Sfopen(fresh.c_str(), "w");
  Sfclose(g);
  umask(old);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// An output the program never closes is completed at a normal exit.
TEST(OutputsDeathTest, OutputLeftOpenIsCompletedAtExit) {
  TempDir dir;
  std::string path = dir.file("left-open");
  EXPECT_EXIT(
      {
        FILE* f = Sfopen(path.c_str(), "w");
        fputs("complete", f);
        exit(0);
      },
      testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(tarno::readFile(path), "complete");
}

// A full device: the named output, and standard output at exit, fail with a
// message and a non-zero status instead of a status of 0.
TEST(OutputsDeathTest, WriteErrorsAreFailures) {
  EXPECT_EXIT(
      {
        FILE* f = Sfopen("/dev/full", "wb");
        fputs("frames", f);
        Sfclose(f);
        exit(0);
      },
      testing::ExitedWithCode(ENOSPC), "Sfclose\\(0x[0-9a-f]+\\): No space left on device\n$");
  EXPECT_EXIT(
      {
        if (!freopen("/dev/full", "w", stdout)) exit(3);
        fputs("help text\n", stdout);
        exit(0);
      },
      testing::ExitedWithCode(1), "write error on standard output: No space left on device\n$");
  // The parser's own successful exit (-help, -version) is checked alike.
  EXPECT_EXIT(
      {
        if (!freopen("/dev/full", "w", stdout)) exit(3);
        fputs("usage: prog [options]\n", stdout);
        Sexit(0);
      },
      testing::ExitedWithCode(1), "write error on standard output: No space left on device\n$");
  // Closing standard output through Sfclose reports the error there.
  EXPECT_EXIT(
      {
        if (!freopen("/dev/full", "w", stdout)) exit(3);
        fputs("frames", stdout);
        Sfclose(stdout);
        exit(0);
      },
      testing::ExitedWithCode(ENOSPC), "No space left on device\n$");
}

// A name in a folder that cannot be written is still opened in place when
// the file itself is writable; a device is written in place.
TEST(Outputs, DevicesAreWrittenInPlace) {
  FILE* f = Sfopen("/dev/null", "w");
  fputs("gone", f);
  Sfclose(f);
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The program's data files are found beside the running program: the test
// binaries have none, so the answer is null, never a guess.
TEST(DataPath, MissingDataIsNull) { EXPECT_EQ(SdataPath("no-such-model/phones.phi"), nullptr); }
