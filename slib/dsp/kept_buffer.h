// A float array that a routine keeps between calls (in static storage) and
// remakes when the length asked for changes: the work buffer of Swav2psd and
// the cached Hamming windows of lpc.cpp. Internal to the dsp module; not for
// concurrent use.
#ifndef SLIB_DSP_KEPT_BUFFER_H
#define SLIB_DSP_KEPT_BUFFER_H
#include "slib/core/core.h"

struct SkeptBuffer {
  float* data = nullptr;
  int length = 0;
};

// The kept array of `length` floats: the one made before when the length is
// the same, else a new one from make(length) (the old one freed with Sfree).
inline float* SkeptBufferGet(SkeptBuffer* kept, int length, float* (*make)(int)) {
  if (kept->data != nullptr && kept->length != length) {
    Sfree(kept->data);
    kept->data = nullptr;
  }
  if (kept->data == nullptr) {
    kept->data = make(length);
    kept->length = length;
  }
  return kept->data;
}

#endif
