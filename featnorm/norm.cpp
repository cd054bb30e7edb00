#include "featnorm/norm.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "slib/core/core.h"
#include "slib/lna/lna.h"

namespace {

// Reads up to `bytes` bytes; a read error ends the process.
size_t readChecked(FrameReader* r, void* into, size_t bytes) {
  const size_t got = fread(into, 1, bytes, r->file);
  if (got < bytes && ferror(r->file)) Sperror("reading %s", r->name);
  return got;
}

// The input's name for messages.
const char* inputName(const FrameReader* r) {
  return strcmp(r->name, "-") == 0 ? "standard input" : r->name;
}

// A value that is not a finite number (inf, nan) would turn its channel's
// statistics, and so every code of the utterance, into nonsense: the frame
// is refused by its number.
void checkFinite(const FrameReader* r, const float* frame) {
  for (int j = 0; j < r->format.ninp; j++)
    if (!std::isfinite(frame[j]))
      Spanic("%s: frame %ld, channel %d: %g is not a finite number\n", inputName(r), r->frames,
             j + 1, static_cast<double>(frame[j]));
}

// One warning line when the first record starts as a WAVE file does: sound,
// not feature frames (featplp's output), was given.
void warnIfWave(const FrameReader* r, uint32_t rawWord) {
  if (r->frames != 0 || memcmp(&rawWord, "RIFF", 4) != 0) return;
  FILE* out = SerrorStream();
  if (!out) return;
  fflush(stdout);
  if (ScommandName) fprintf(out, "%s: ", ScommandName);
  fprintf(out,
          "warning: %s starts like a WAVE file: the input does not look like PLP frames "
          "(featplp's output); run featplp on the sound first\n",
          inputName(r));
  fflush(out);
}

// Reads the ninp floats that follow an index of `indexBytes` bytes; an input
// that ends among them ends the process, naming the frame.
void readValues(FrameReader* r, float* frame, int indexBytes) {
  const int ninp = r->format.ninp;
  const size_t want = 4 * static_cast<size_t>(ninp);
  const size_t got = readChecked(r, frame, want);
  if (got < want)
    Spanic(
        "%s ends inside frame %ld: %zu of the frame's %zu bytes (a %d-byte index and %d floats) "
        "are there; the input is cut short, or -ninp %d is not its number of channels\n",
        inputName(r), r->frames + 1, indexBytes + got, indexBytes + want, indexBytes, ninp, ninp);
  if (r->format.swap) Sswab4(frame, frame, 4 * ninp);
  r->frames++;
  checkFinite(r, frame);
}

// kRastaPlp: reads ninp floats; false when nothing was read.
bool readRasta(FrameReader* r, float* into) {
  const int ninp = r->format.ninp;
  const size_t bytes = readChecked(r, into, 4 * static_cast<size_t>(ninp));
  const int got = static_cast<int>(bytes / 4);
  if (bytes == 0 && ninp > 0) return false;
  if (got != ninp || bytes % 4 != 0)
    Spanic("readFrame: only read %d channels (%s ends inside frame %ld of -ninp %d floats)\n", got,
           inputName(r), r->frames + 1, ninp);
  r->frames++;
  checkFinite(r, into);
  return true;
}

// Normalises and codes one frame into `out` (frameBytes bytes).
void encode(const FrameFormat& f, int flag, float* frame, const float* mean, const float* var,
            unsigned char* out) {
  const int ninp = f.ninp;
  if (f.fpout) {
    const int32_t word = flag;
    for (int j = 0; j < ninp; j++) frame[j] = normalise(frame[j], mean[j], var[j]);
    memcpy(out, &word, 4);
    memcpy(out + 4, frame, 4 * static_cast<size_t>(ninp));
    return;
  }
  out[0] = static_cast<unsigned char>(flag);
  for (int j = 0; j < ninp; j++)
    out[1 + j] = static_cast<unsigned char>(featureByte(normalise(frame[j], mean[j], var[j])));
  for (int j = ninp + 1; j < codedFrameBytes(ninp, f.nopad); j++) out[j] = 0;
}

void growTo(FrameWriter* w, int frames) {
  if (frames <= w->capacity) return;
  if (w->bytes) Sfree(w->bytes);
  w->bytes = Suchar1d(frames * w->frameBytes);
  w->capacity = frames;
}

void writeBytes(FrameWriter* w, int size) {
  if (size > 0 && fwrite(w->bytes, 1, size, w->file) != static_cast<size_t>(size))
    Sperror("writing %s", strcmp(w->name, "-") == 0 ? "standard output" : w->name);
}

}  // namespace

int codedFrameBytes(int ninp, int nopad) { return nopad ? ninp + 1 : SbyteFrameBytes(ninp); }

FrameReader* newFrameReader(const FrameFormat& format, FILE* file, const char* name) {
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode))
    Spanic("%s: the input is a directory\n", name);
  FrameReader* r = static_cast<FrameReader*>(Smalloc(sizeof(FrameReader)));
  r->format = format;
  r->file = file;
  r->name = name;
  r->frames = 0;
  r->current = Sfloat1d(format.ninp);
  r->next = Sfloat1d(format.ninp);
  r->refill = true;
  return r;
}

void freeFrameReader(FrameReader* r) {
  Sfree(r->current);
  Sfree(r->next);
  Sfree(r);
}

int readFrame(FrameReader* r, float* frame) {
  const int ninp = r->format.ninp;
  if (r->format.layout == kIndex8) {
    unsigned char index;
    if (readChecked(r, &index, 1) != 1) return -1;
    readValues(r, frame, 1);
    return index;
  }
  if (r->format.layout == kIndex32) {
    uint32_t word;
    if (readChecked(r, &word, 4) != 4) return -1;
    warnIfWave(r, word);
    if (r->format.swap) Sswab4(&word, &word, 4);
    readValues(r, frame, 4);
    return static_cast<int>(word & 0x7F) | ((word & 0x80000000u) ? SBYTE_END_OF_UTTERANCE : 0);
  }
  // kRastaPlp: one frame of look-ahead tells whether the frame in hand is the
  // last of its utterance (the next one is a sentinel).
  if (r->refill) {
    // An utterance opens with a feature frame; a sentinel here closes an
    // utterance without frames and is skipped.
    do {
      if (!readRasta(r, r->current)) return -1;
    } while (ninp > 0 && r->current[0] <= RASTA_SENTINEL);
    r->refill = false;
  }
  if (!readRasta(r, r->next)) return -1;
  memcpy(frame, r->current, sizeof(float) * ninp);
  if (ninp > 0 && r->next[0] <= RASTA_SENTINEL) {
    r->refill = true;
    return SBYTE_END_OF_UTTERANCE;
  }
  float* t = r->current;
  r->current = r->next;
  r->next = t;
  return 0;
}

FrameWriter* newFrameWriter(const FrameFormat& format, FILE* file, const char* name) {
  FrameWriter* w = static_cast<FrameWriter*>(Smalloc(sizeof(FrameWriter)));
  w->format = format;
  w->file = file;
  w->name = name;
  w->frameBytes = format.fpout ? 4 + 4 * format.ninp : codedFrameBytes(format.ninp, format.nopad);
  w->bytes = nullptr;
  w->capacity = 0;
  growTo(w, 128);
  return w;
}

void freeFrameWriter(FrameWriter* w) {
  Sfree(w->bytes);
  Sfree(w);
}

void writeFrame(FrameWriter* w, int flag, float* frame, const float* mean, const float* var) {
  encode(w->format, flag, frame, mean, var, w->bytes);
  writeBytes(w, w->frameBytes);
}

void writeBlock(FrameWriter* w, float** rows, int count, int lastFlag, float* mean, float* var) {
  if (count <= 0) return;
  bufferMeanVar(rows, count, w->format.ninp, mean, var);
  growTo(w, count);
  for (int i = 0; i < count; i++)
    encode(w->format, i == count - 1 ? lastFlag : 0, rows[i], mean, var,
           w->bytes + static_cast<size_t>(i) * w->frameBytes);
  writeBytes(w, count * w->frameBytes);
}

float normalise(float x, float mean, float var) {
  float d = x - mean;
  if (!(var > 0.0f)) return 0.0f;
  float z = static_cast<float>(static_cast<double>(d) / std::sqrt(static_cast<double>(var)));
  return std::isnan(z) ? 0.0f : z;
}

int featureByte(float z) {
  double code = std::floor(128.0 * (1.0 + std::erf(z * 0.7071067811865476)));
  if (code > 255.0) return 255;
  if (code < 0.0) return 0;
  return static_cast<int>(code);
}

void bufferMeanVar(float** rows, int nframes, int ninp, float* mean, float* var) {
  for (int j = 0; j < ninp; j++) {
    float sum = 0.0f;
    for (int i = 0; i < nframes; i++) sum += rows[i][j];
    mean[j] = sum / static_cast<float>(nframes);
  }
  for (int j = 0; j < ninp; j++) {
    float sum = 0.0f;
    for (int i = 0; i < nframes; i++) {
      float d = rows[i][j] - mean[j];
      sum += d * d;
    }
    var[j] = sum / static_cast<float>(nframes);
  }
}

void updateMeanVar(const float* frame, int ninp, float decay, float* mean, float* var) {
  double keep = 1.0 - static_cast<double>(decay);
  for (int j = 0; j < ninp; j++) {
    float d = frame[j] - mean[j];
    var[j] = static_cast<float>(keep * var[j] + static_cast<double>((decay * d) * d));
    mean[j] = static_cast<float>(keep * mean[j] + static_cast<double>(decay * frame[j]));
  }
}

namespace {

// featnorm's loop, once for the stream and for frames in memory: `next`
// fills a frame and returns its flag (-1 at the end), `block` normalises
// and hands on rows 0 .. count-1 with their own statistics (the last with
// lastFlag), `single` one frame with the running statistics. Returns the
// number of frames read.
template <class Next, class Block, class Single>
long runNormaliser(int ninp, float decay, bool nobuffer, Next next, Block block, Single single) {
  float* frame = Sfloat1d(ninp);
  float* mean = Sfloat1d(ninp);
  float* var = Sfloat1d(ninp);
  int rows = kNormInitialRows;
  float** buffer = Sfloat2d(rows, ninp);
  int count = 0;
  bool buffering = true;
  long frames = 0;

  int flag;
  while ((flag = next(frame)) >= 0) {
    frames++;
    if (!buffering) {
      updateMeanVar(frame, ninp, decay, mean, var);
      single(flag, frame, mean, var);
      continue;
    }
    if (count == rows) {
      float** grown = Sfloat2d(2 * rows, ninp);
      for (int i = 0; i < count; i++) std::memcpy(grown[i], buffer[i], sizeof(float) * ninp);
      Sfree(buffer);
      buffer = grown;
      rows *= 2;
    }
    std::memcpy(buffer[count++], frame, sizeof(float) * ninp);
    if ((flag & SBYTE_END_OF_UTTERANCE) || (nobuffer && count >= kNormInitialRows)) {
      block(buffer, count, flag, mean, var);
      count = 0;
      if (nobuffer) buffering = false;
    }
  }
  // An utterance left open at the end of the input still goes out whole.
  if (buffering && count > 0) block(buffer, count, SBYTE_END_OF_UTTERANCE, mean, var);
  Sfree(frame);
  Sfree(mean);
  Sfree(var);
  Sfree(buffer);
  return frames;
}

}  // namespace

long normaliseStream(FrameReader* reader, FrameWriter* writer, float decay, bool nobuffer) {
  return runNormaliser(
      reader->format.ninp, decay, nobuffer,
      [reader](float* frame) { return readFrame(reader, frame); },
      [writer](float** rows, int count, int lastFlag, float* mean, float* var) {
        writeBlock(writer, rows, count, lastFlag, mean, var);
      },
      [writer](int flag, float* frame, const float* mean, const float* var) {
        writeFrame(writer, flag, frame, mean, var);
      });
}

long normaliseInMemory(const float* frames, const unsigned char* flags, long nFrames, int ninp,
                       float decay, bool nobuffer, float* values, unsigned char* codes,
                       unsigned char* outFlags) {
  long read = 0, written = 0;
  // One output frame: its normalised values and their codes.
  auto put = [&](int flag, const float* frame, const float* mean, const float* var) {
    const size_t at = static_cast<size_t>(written) * ninp;
    for (int j = 0; j < ninp; j++) {
      const float z = normalise(frame[j], mean[j], var[j]);
      if (values) values[at + j] = z;
      if (codes) codes[at + j] = static_cast<unsigned char>(featureByte(z));
    }
    if (outFlags) outFlags[written] = static_cast<unsigned char>(flag);
    written++;
  };
  return runNormaliser(
      ninp, decay, nobuffer,
      [&](float* frame) {
        if (read == nFrames) return -1;
        std::memcpy(frame, frames + static_cast<size_t>(read) * ninp, sizeof(float) * ninp);
        return static_cast<int>(flags[read++]);
      },
      [&](float** rows, int count, int lastFlag, float* mean, float* var) {
        bufferMeanVar(rows, count, ninp, mean, var);
        for (int i = 0; i < count; i++) put(i == count - 1 ? lastFlag : 0, rows[i], mean, var);
      },
      put);
}
