// Stand-in for the library's data-file finder until it lands in slib/core;
// the library's definition takes precedence over this weak one.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "slib/core/core.h"

char* SdataPath(const char* relative) __attribute__((weak));
char* SdataPath(const char* relative) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  exe[n] = 0;
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  const std::string path = dir + "/../share/tarno/" + relative;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return nullptr;
  return Sstrdup(path.c_str());
}
