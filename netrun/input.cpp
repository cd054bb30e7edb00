#include "netrun/input.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "slib/core/core.h"
#include "slib/numerics/vector.h"

namespace {

size_t readChecked(DataStorage* d, void* into, size_t bytes) {
  const size_t got = fread(into, 1, bytes, d->stream);
  if (got < bytes && ferror(d->stream)) Sperror("reading the feature input %s", d->name);
  return got;
}

}  // namespace

DataStorage* InitDataStorage(const RunOptions& options, int n) {
  DataStorage* d = static_cast<DataStorage*>(Smalloc(sizeof(DataStorage)));
  d->n = n;
  d->fpIn = options.fpIn;
  d->table = SmkIerfTab();
  d->frameBytes = 4 * ((n + 1 + 3) / 4);
  d->bytes = Suchar1d(d->frameBytes);
  d->name = options.featureFile;
  d->stream = strcmp(options.featureFile, "-") == 0 ? stdin : Sfopen(options.featureFile, "rb");
  struct stat st;
  if (fstat(fileno(d->stream), &st) == 0 && S_ISDIR(st.st_mode))
    Spanic("%s: the feature input is a directory\n", d->name);
  return d;
}

void closeDataStorage(DataStorage* d) {
  if (d->stream != stdin) Sfclose(d->stream);
  Sfree(d->table);
  Sfree(d->bytes);
  Sfree(d);
}

Frame* InitFrameStorage(int n) {
  Frame* f = static_cast<Frame*>(Smalloc(sizeof(Frame)));
  f->flag = 0;
  f->value = Sfloat1d(n);
  memset(f->value, 0, sizeof(float) * n);
  return f;
}

void freeFrameStorage(Frame* f) {
  Sfree(f->value);
  Sfree(f);
}

bool ReadFrame(Frame* frame, DataStorage* d) {
  const int n = d->n;
  if (!d->fpIn) {
    if (readChecked(d, d->bytes, d->frameBytes) != static_cast<size_t>(d->frameBytes)) return false;
    frame->flag = d->bytes[0];
    for (int i = 0; i < n; i++) frame->value[i] = d->table[d->bytes[i + 1]];
    return true;
  }
  int32_t word;
  if (readChecked(d, &word, 4) != 4) return false;
  if (readChecked(d, frame->value, sizeof(float) * n) != sizeof(float) * n)
    Spanic("%s: feature input ends inside a frame of %d floats\n", d->name, n);
  frame->flag = word & 0xFF;
  return true;
}
