// Phone-probability coding: the LNA byte scale and the two integer log scales.
#include "slib/lna/lna.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// floor() result to int32 without undefined behaviour: out of range and NaN
// give INT_MIN, which is what the host's conversion instruction yields.
int toInt(double v) {
  // The negated test also rejects NaN, because every comparison with NaN is false. The lower bound
  // is inclusive since -2^31 fits in an int32, and the upper bound is exclusive since 2^31 does
  // not.
  if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// The flag byte plus the channels, rounded up to a multiple of four by integer division: 3
// channels give (4 + 3) / 4 = 1, so 4 bytes, while 4 channels give (5 + 3) / 4 = 2, so 8 bytes.
int SbyteFrameBytes(int nchannels) { return 4 * ((nchannels + 1 + 3) / 4); }

void Slinear2lna(const float* p, unsigned char* codes, int n) {
  for (int i = 0; i < n; i++) {
    // For example, p = 0.5 gives -24 ln 0.5 ≈ 16.64, which floors to code 16. For p = 0 the
    // constant gives about 1657.9, which the next test limits to 255.
    double c = std::floor(-24.0 * std::log(p[i] + 1e-30));
    // NaN is tested here because it fails both comparisons and would otherwise reach the cast to
    // unsigned char, which is undefined for NaN.
    if (c > 255.0 || std::isnan(c))
      codes[i] = 255;
    else if (c < 0.0)
      codes[i] = 0;
    else
      codes[i] = static_cast<unsigned char>(c);
  }
}

void Slna2linear(const unsigned char* codes, float* p, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; i++) {
    // Each decoded value is positive, so for n >= 1 the sum below is never 0; for n = 0 neither
    // loop runs. Two codes of 0 each decode to about 0.979 and scale to 0.5.
    p[i] = static_cast<float>(std::exp(-(codes[i] + 0.5) / 24.0));
    sum += p[i];
  }
  for (int i = 0; i < n; i++) p[i] /= sum;
}

int SrnnintProb(float p) {
  // Zero is caught before the log, because ln 0 is -infinity and toInt would turn it into INT_MIN
  // instead of this sentinel. For example, p = 0.5 gives 24 ln 0.5 ≈ -16.64; adding 0.5 gives
  // -16.14, which floors to -17.
  if (p == 0.0f) return -16777216;
  return toInt(std::floor(std::log(static_cast<double>(p)) * 24.0 + 0.5));
}

// This inverts SrnnintProb up to its rounding: -17 gives exp(-17/24) ≈ 0.4925.
float SrnniintProb(int i) { return static_cast<float>(std::exp(i / 24.0)); }

int SmurelEncodeProb(float p) {
  // With p = 0.1, log10 is -1, so the result is floor(-8192 + 0.5) = -8192. Zero gives -infinity
  // and a negative p gives NaN; toInt maps both to INT_MIN.
  return toInt(std::floor(std::log10(static_cast<double>(p)) * 8192.0 + 0.5));
}

int SmurelEncodeLog10Prob(float l) { return toInt(std::floor(l * 8192.0 + 0.5)); }

// 0.0001220703125 is exactly 2^-13 = 1/8192, so this product matches a division by 8192. For
// example, i = -8192 gives 0.1.
float SmurelDecodeProb(int i) { return static_cast<float>(std::pow(10.0, i * 0.0001220703125)); }

float SmurelDecodeLog10Prob(int i) { return static_cast<float>(i * 0.0001220703125); }

// ---------------------------------------------------------------- LNA frames

float SlnaCodeToLog(int code) { return static_cast<float>(-(code + 0.5) / 24.0); }

namespace {

char* copyName(const char* name) {
  // A null name and "-" are both shown as "standard input". The reader owns the copy and
  // SlnaCloseReader frees it.
  const char* shown = name && strcmp(name, "-") != 0 ? name : "standard input";
  char* copy = static_cast<char*>(Smalloc(static_cast<int>(strlen(shown)) + 1));
  memcpy(copy, shown, strlen(shown) + 1);
  return copy;
}

}  // namespace

SlnaReader* SlnaOpenReader(FILE* stream, const char* name, int nphones, int checkSum,
                           const char* phoneSetName) {
  if (nphones < 1 || nphones > (1 << 24))
    Spanic("%s: %d phones: expected 1 to %d\n", name ? name : "LNA input", nphones, 1 << 24);
  SlnaReader* r = static_cast<SlnaReader*>(Smalloc(sizeof(SlnaReader)));
  // Zeroing leaves `error` empty (no fault), `frames` and `capacity` at 0, and `utterance` and
  // `cutHint` null, which SlnaCloseReader tests before freeing.
  memset(r, 0, sizeof *r);
  r->stream = stream;
  r->name = copyName(name);
  r->phoneSetName = phoneSetName ? copyName(phoneSetName) : nullptr;
  r->nphones = nphones;
  r->frameBytes = nphones + 1;
  r->checkSum = checkSum;
  r->frame = static_cast<unsigned char*>(Smalloc(r->frameBytes));
  return r;
}

SlnaReader* SbyteOpenReader(FILE* stream, const char* name, int nchannels, int frameBytes,
                            const char* cutHint) {
  if (nchannels < 1 || nchannels > 65536 || frameBytes < nchannels + 1 ||
      frameBytes > nchannels + 4)
    Spanic(
        "%s: frames of %d channels in %d bytes: expected 1 to 65536 channels in %d to %d "
        "bytes\n",
        name ? name : "feature input", nchannels, frameBytes, nchannels + 1, nchannels + 4);
  // This reuses the LNA setup with checkSum 0 and no phone-set name, then replaces its nchannels +
  // 1 byte buffer with one sized for the padded frame.
  SlnaReader* r = SlnaOpenReader(stream, name, nchannels, 0, nullptr);
  Sfree(r->frame);
  r->frameBytes = frameBytes;
  r->frame = static_cast<unsigned char*>(Smalloc(frameBytes));
  r->byteCoded = 1;
  r->cutHint = copyName(cutHint ? cutHint
                                : "the input is cut short, or its frames hold another number "
                                  "of channels");
  return r;
}

void SlnaCloseReader(SlnaReader* r) {
  if (!r) return;
  Sfree(r->name);
  if (r->phoneSetName) Sfree(r->phoneSetName);
  if (r->cutHint) Sfree(r->cutHint);
  Sfree(r->frame);
  if (r->utterance) Sfree(r->utterance);
  Sfree(r);
}

int SlnaReadFrame(SlnaReader* r, const unsigned char** codes, int* last) {
  // A held fault is sticky: every later call returns -1 without reading.
  if (r->error[0]) return -1;
  const size_t bytes = static_cast<size_t>(r->frameBytes);
  const size_t got = fread(r->frame, 1, bytes, r->stream);
  if (got < bytes) {
    if (ferror(r->stream)) {
      snprintf(r->error, sizeof r->error, "reading %s: %s\n", r->name, strerror(errno));
      return -1;
    }
    // A read of no bytes without a stream error is a clean end between frames; only a partial
    // frame is a fault.
    if (got == 0) return 0;
    // The byte-coded message counts frames from 1 (frames + 1), while the LNA message gives the
    // 0-based index of the cut frame.
    if (r->byteCoded)
      snprintf(r->error, sizeof r->error,
               "%s ends inside frame %ld: %zu of the frame's %zu bytes (a flag byte, %d feature "
               "codes and %zu pad bytes) are there; %s\n",
               r->name, r->frames + 1, got, bytes, r->nphones, bytes - r->nphones - 1, r->cutHint);
    else
      snprintf(r->error, sizeof r->error,
               "%s: input ends inside frame %ld (%zu of %zu bytes for %d phones)\n", r->name,
               r->frames, got, bytes, r->nphones);
    return -1;
  }
  if (r->checkSum) {
    double sum = 0;
    // For example, 40 phones all coded 255 each decode to about 2.4e-5, so they sum to about
    // 0.001, and the frame is rejected.
    for (int i = 0; i < r->nphones; i++) sum += std::exp(SlnaCodeToLog(r->frame[1 + i]));
    if (sum < 0.5 || sum > 1.5) {
      char hint[256] = "";
      if (r->phoneSetName) snprintf(hint, sizeof hint, " (%s)", r->phoneSetName);
      snprintf(r->error, sizeof r->error,
               "%s: frame %ld: its probabilities sum to %.2f, not 1: are the frames for a phone "
               "set of %d phones%s?\n",
               r->name, r->frames, sum, r->nphones, hint);
      return -1;
    }
  }
  // Only accepted frames are counted, so on a bad sum `frames` still holds that frame's 0-based
  // index for the message.
  r->frames++;
  *codes = r->frame + 1;
  *last = (r->frame[0] & SLNA_END_OF_UTTERANCE) != 0;
  return 1;
}

long SlnaReadUtterance(SlnaReader* r, const unsigned char** codes, long maxFrames) {
  // This is the call after an utterance cut short by a fault: it ends the process with the held
  // message.
  if (r->error[0]) SlnaFail(r);
  long n = 0;
  for (;;) {
    const unsigned char* frame = nullptr;
    int last = 0;
    const int got = SlnaReadFrame(r, &frame, &last);
    // A fault on the first frame ends the process at once. After that point, the frames read so
    // far are returned and the fault waits for the next call.
    if (got < 0 && n == 0) SlnaFail(r);
    if (got <= 0) break;
    // The check runs before storing, so maxFrames frames fit and the next one panics; r->frames -
    // 1 is its 0-based index.
    if (maxFrames > 0 && n >= maxFrames)
      Spanic("%s: an utterance longer than %ld frames at frame %ld\n", r->name, maxFrames,
             r->frames - 1);
    if (n == r->capacity) {
      // Capacity goes 256, 512, 1024 and so on. The product is checked as a long before it is
      // narrowed to the int that Srealloc takes.
      const long grown = r->capacity ? 2 * r->capacity : 256;
      if (grown * r->nphones > INT_MAX)
        Spanic("%s: an utterance of more than %ld frames does not fit in memory\n", r->name, n);
      r->utterance =
          static_cast<unsigned char*>(Srealloc(r->utterance, static_cast<int>(grown * r->nphones)));
      r->capacity = grown;
    }
    // Only the nphones codes are kept; the flag byte and any padding are dropped.
    memcpy(r->utterance + n * r->nphones, frame, static_cast<size_t>(r->nphones));
    n++;
    if (last) break;
  }
  *codes = r->utterance;
  return n;
}

void SlnaFail(const SlnaReader* r) { Spanic("%s", r->error[0] ? r->error : "LNA reader fault\n"); }
