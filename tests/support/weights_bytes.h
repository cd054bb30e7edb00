// A netrun weights file as bytes, written by the shared writer
// (netrun/weights_file.h), for tests that patch or cut it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netrun/weights_file.h"

inline std::string weightsFileBytes(const WeightsLayout& l, const std::vector<float>& w) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  writeWeights(f, l, w.data());
  fclose(f);
  std::string s(buf, size);
  free(buf);
  return s;
}
