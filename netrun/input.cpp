/*
 * Opens the feature stream and turns each frame into a flag and n floats. Byte-coded frames go
 * through the library's frame reader and the quantile table, while -fpIn frames are read directly
 * as a flag word and floats. InitDataStorage comes first; then each ReadFrame call fills a Frame
 * from InitFrameStorage until it returns false. FrameWaiting only inspects the stdio buffer, and
 * closeDataStorage releases the stream, table and reader.
 */
#include "netrun/input.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "slib/core/core.h"
#include "slib/lna/lna.h"
#include "slib/numerics/vector.h"

namespace {

const char* inputName(const DataStorage* d) {
  return strcmp(d->name, "-") == 0 ? "standard input" : d->name;
}

size_t readChecked(DataStorage* d, void* into, size_t bytes) {
  const size_t got = fread(into, 1, bytes, d->stream);
  // A short read without a stream error is end of file, left for the caller to judge.
  if (got < bytes && ferror(d->stream)) Sperror("reading the feature input %s", d->name);
  return got;
}

}  // namespace

DataStorage* InitDataStorage(const RunOptions& options, int n) {
  DataStorage* d = static_cast<DataStorage*>(Smalloc(sizeof(DataStorage)));
  d->n = n;
  d->fpIn = options.fpIn;
  d->table = SmkIerfTab();
  d->frameBytes = SbyteFrameBytes(n);
  d->name = options.featureFile;
  d->frames = 0;
  d->warned = false;
  // Standard input is never closed by closeDataStorage.
  d->stream = strcmp(options.featureFile, "-") == 0 ? stdin : Sfopen(options.featureFile, "rb");
  struct stat st;
  if (fstat(fileno(d->stream), &st) == 0 && S_ISDIR(st.st_mode))
    Spanic("%s: the feature input is a directory\n", d->name);
  char hint[160];
  snprintf(hint, sizeof hint,
           "the input is cut short, or the network's %d inputs are not the features' number of "
           "channels",
           n);
  // The hint goes into the reader's message for a frame cut short; with fpIn there is no reader.
  d->reader = d->fpIn ? nullptr : SbyteOpenReader(d->stream, d->name, n, d->frameBytes, hint);
  return d;
}

void closeDataStorage(DataStorage* d) {
  if (d->stream != stdin) Sfclose(d->stream);
  Sfree(d->table);
  SlnaCloseReader(d->reader);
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

bool FrameWaiting(const DataStorage* d) {
#if defined(__GLIBC__)
  // glibc's FILE keeps the unread part of its buffer between these two
  // pointers (the layout is part of its stable interface).
  const FILE* f = d->stream;
  const long buffered = f->_IO_read_end - f->_IO_read_ptr;
  // An fpIn frame is the 4-byte word plus n floats, for example 4 + 4 * 39 = 160 bytes for 39
  // features.
  const long frame = d->fpIn ? 4 + static_cast<long>(sizeof(float)) * d->n : d->frameBytes;
  return buffered >= frame;
#else
  (void)d;
  return false;
#endif
}

bool ReadFrame(Frame* frame, DataStorage* d) {
  const int n = d->n;
  if (!d->fpIn) {
    const unsigned char* codes = nullptr;
    int last = 0;
    const int got = SlnaReadFrame(d->reader, &codes, &last);
    if (got < 0) SlnaFail(d->reader);
    if (got == 0) return false;
    frame->flag = d->reader->frame[0];
    if (!d->warned && frame->flag != 0 && frame->flag != SBYTE_END_OF_UTTERANCE) {
      d->warned = true;
      fprintf(stderr,
              "%s: warning: frame %ld of %s has the flag byte %d, not 0 or %d: the input does not "
              "look like byte-coded features (featnorm's output)\n",
              ScommandName, d->reader->frames, inputName(d), frame->flag, SBYTE_END_OF_UTTERANCE);
    }
    // Each byte code indexes the 256-entry table to give its feature value.
    for (int i = 0; i < n; i++) frame->value[i] = d->table[codes[i]];
    return true;
  }
  int32_t word;
  const size_t head = readChecked(d, &word, 4);
  // Zero bytes at a frame boundary is a clean end; any partial frame ends the process below.
  if (head == 0) return false;
  const size_t want = sizeof(float) * n;
  const size_t got = head < 4 ? 0 : readChecked(d, frame->value, want);
  if (head < 4 || got < want)
    Spanic(
        "%s ends inside frame %ld: %zu of the frame's %zu bytes (a 4-byte flag word and %d "
        "floats) are there; the input is cut short, or the network's %d inputs are not the "
        "features' number of channels\n",
        inputName(d), d->frames + 1, head + got, 4 + want, n, n);
  // Only the low 8 bits of the word are the flag.
  frame->flag = word & 0xFF;
  // This count serves only the fpIn path's messages; byte-coded frames are counted by the reader.
  d->frames++;
  return true;
}
