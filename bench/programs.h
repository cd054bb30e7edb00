// Helpers of the benchmarks that time whole programs: a file's bytes, a
// folder test and the processor time of the finished child processes.
#ifndef BENCH_PROGRAMS_H
#define BENCH_PROGRAMS_H

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Processor seconds (user + system) of the finished children so far.
inline double childSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + 1e-6 * u.ru_utime.tv_usec + u.ru_stime.tv_sec +
         1e-6 * u.ru_stime.tv_usec;
}

}  // namespace bench

#endif
