// Reading the binary files of netrun (weights files, the linear transform)
// with memory in proportion to the input: a regular file is checked against
// the size its header promises before anything is allocated; a pipe (or a
// ".gz" name, which is a pipe from gzip) is read in chunks that grow as the
// data arrives. A directory, a read error and a gzip that failed end the
// process with a message naming the file.
#ifndef NETRUN_READ_FLOATS_H
#define NETRUN_READ_FLOATS_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

// Largest number of floats one array may hold: its byte size must fit an int.
constexpr int64_t kMaxFloats = INT_MAX / 4;

struct FloatSource {
  FILE* file;
  const char* name;
  const char* what;  // "weights file", ... for messages
  bool regular;      // a regular file: its size is known
  int64_t size;      // its size in bytes
};

FloatSource openFloatSource(const char* name, const char* what);
// Ends the process when a regular file holds fewer than `bytes` bytes after
// the current position (a pipe is not checked here).
void requireBytes(FloatSource* src, int64_t bytes);
// Reads `count` 32-bit words stored high byte first; false on a short read.
bool readWordsHL(FloatSource* src, void* into, int count);
// Reads up to `count` floats, high byte first (or in the host's order);
// fewer come back when the input ends early.
std::vector<float> readFloatsHL(FloatSource* src, int64_t count);
std::vector<float> readFloatsHost(FloatSource* src, int64_t count);
// Closes the file; a gzip that failed ends the process.
void closeFloatSource(FloatSource* src);

#endif
