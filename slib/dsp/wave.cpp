// Framed sample reader with DC removal, RIFF WAVE headers, whole-file reads.
#include "slib/dsp/wave.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The end-of-utterance mark of the utterance sample stream.
constexpr uint16_t kEndMark = 0x8000;

uint16_t swapBytes(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// Header bytes are read through these, so that a file that ends inside its
// header gives one message naming the file (`who`: the file's name, or the
// function's when no name is known) instead of a failed-read panic.
void readHeaderBytes(FILE* fp, void* to, size_t n, const char* who) {
  if (std::fread(to, 1, n, fp) != n) {
    if (std::ferror(fp)) Sperror("%s: reading the WAVE header", who);
    Spanic("%s: the file ends inside its WAVE header (no \"data\" chunk)\n", who);
  }
}

// Reads a four-byte chunk tag.
void readTag(FILE* fp, char tag[4], const char* who) { readHeaderBytes(fp, tag, 4, who); }

// Little-endian numbers of 2 and 4 bytes.
uint16_t readLH16(FILE* fp, const char* who) {
  unsigned char b[2];
  readHeaderBytes(fp, b, 2, who);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t readLH32(FILE* fp, const char* who) {
  unsigned char b[4];
  readHeaderBytes(fp, b, 4, who);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Skips `length` bytes in blocks; the end of the stream inside the skipped
// bytes ends the process, so a hostile length can never make the reader
// loop or seek past the data.
void skipBytes(FILE* fp, uint64_t length, const char* who) {
  unsigned char block[512];
  while (length > 0) {
    const size_t n = length < sizeof block ? static_cast<size_t>(length) : sizeof block;
    readHeaderBytes(fp, block, n, who);
    length -= n;
  }
}

// A file name as one word for a shell command line: quoted when it holds
// anything but letters, digits and "-_./+,:%@=".
std::string shellWord(const std::string& word) {
  bool plain = !word.empty();
  for (char ch : word)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && std::strchr("-_./+,:%@=", ch) == nullptr)
      plain = false;
  if (plain) return word;
  std::string quoted = "'";
  for (char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

// Reads up to `want` samples, as stored, into buf, stopping at the
// end-of-utterance mark `mark` (compared with the bytes as stored; it is
// consumed, not delivered). Returns the number of samples delivered and
// sets *marked when the mark ended the read. Samples are taken from the
// stream's buffer in blocks and the mark is looked for there, so that the
// stream never reads past what it already holds except to get a sample
// that the utterance still needs: on a live pipe the read returns as soon
// as the mark has arrived. A trailing odd byte is consumed and dropped, as
// fread drops it.
int readUntilMark(FILE* fp, int16_t* buf, int want, uint16_t mark, bool* marked) {
  *marked = false;
  int k = 0;
  while (k < want) {
#if defined(__GLIBC__)
    // The bytes that the stream has read and the program not yet taken:
    // what getc takes one at a time, taken here a block at a time.
    const char* from = fp->_IO_read_ptr;
    const size_t avail = static_cast<size_t>(fp->_IO_read_end - fp->_IO_read_ptr);
    if (avail >= 2) {
      const size_t take = std::min(avail / 2, static_cast<size_t>(want - k));
      size_t i = 0;
      for (; i < take; ++i) {
        uint16_t raw;
        std::memcpy(&raw, from + 2 * i, 2);
        if (raw == mark) break;
      }
      std::memcpy(buf + k, from, 2 * i);
      k += static_cast<int>(i);
      if (i < take) {
        fp->_IO_read_ptr += 2 * i + 2;
        *marked = true;
        return k;
      }
      fp->_IO_read_ptr += 2 * i;
      continue;
    }
#endif
    // One sample through the stream's own reads: this waits for the pipe
    // only because the utterance has not ended yet.
    const int c0 = getc_unlocked(fp);
    if (c0 == EOF) break;
    const int c1 = getc_unlocked(fp);
    if (c1 == EOF) break;
    const unsigned char bytes[2] = {static_cast<unsigned char>(c0), static_cast<unsigned char>(c1)};
    uint16_t raw;
    std::memcpy(&raw, bytes, 2);
    if (raw == mark) {
      *marked = true;
      break;
    }
    std::memcpy(buf + k, &raw, 2);
    ++k;
  }
  return k;
}

// True when fp has no byte left (or cannot be read). Without an opening
// read this is the only way a reader can tell that no utterance follows;
// the byte looked at is pushed back.
bool atEnd(FILE* fp) {
  const int c = std::getc(fp);
  if (c == EOF) return true;
  std::ungetc(c, fp);
  return false;
}

}  // namespace

void checkFreq(float samFreq) {
  if (!(samFreq > 0.0f))
    Spanic("SfreadSamplesInit: Must specify the sampling freq for headerless (raw) sample files\n");
}

SfreadSamplesState* SfreadSamplesInit(FILE* fp, int fileInfo, float samFreq, float hiPassFreq,
                                      int frame, int window) {
  // A frame of 0 would never advance the count and read forever.
  if (frame < 1 || window < frame)
    Spanic("SfreadSamplesInit: need window (%d) >= frame (%d) >= 1\n", window, frame);

  SfreadSamplesState* st = static_cast<SfreadSamplesState*>(Smalloc(sizeof(SfreadSamplesState)));
  st->fp = fp;
  st->fileInfo = fileInfo;
  st->header = nullptr;
  st->carry = nullptr;
  st->data = nullptr;

  const int type = fileInfo & 0xff;
  switch (type) {
    case SFTYPE_AUTO:
      Spanic("SfreadSamplesInit: filetype SFTYPE_AUTO ot yet supported\n");
    case SFTYPE_SPHERE:
      Spanic("SfreadSamplesInit: filetype SFTYPE_SPHERE not yet supported\n");
    case SFTYPE_RAW:
    case SFTYPE_RAW_SWAPPED:
    case SFTYPE_RAW_HL:
    case SFTYPE_RAW_LH:
      if (type == SFTYPE_RAW)
        st->swap = 0;
      else if (type == SFTYPE_RAW_SWAPPED)
        st->swap = 1;
      else if (type == SFTYPE_RAW_HL)
        st->swap = SbyteOrderHL() ? 0 : 1;
      else
        st->swap = SbyteOrderLH() ? 0 : 1;
      checkFreq(samFreq);
      st->samFreq = samFreq;
      break;
    case SFTYPE_WAVE: {
      st->header = static_cast<SwavHeader*>(Smalloc(sizeof(SwavHeader)));
      *st->header = SfreadWavHeader(fp);
      if (st->header->formatTag != 1)
        Spanic("SfreadSamplesInit: can only read WAVE_FORMAT_PCM files\n");
      if (st->header->channels != 1) Spanic("SfreadSamplesInit: can only read mono files\n");
      if (st->header->bitsPerSample != 16)
        Spanic("SfreadSamplesInit: can only read 16 bits-per-sample files\n");
      st->swap = SbyteOrderLH() ? 0 : 1;
      st->samFreq = samFreq > 0.0f ? samFreq : static_cast<float>(st->header->sampleRate);
      // A rate of 0 would make the filter coefficients infinite.
      if (!(st->samFreq > 0.0f))
        Spanic("SfreadSamplesInit: WAVE header gives a sampling rate of 0\n");
      break;
    }
    default:
      Spanic("SfreadSamplesInit: invalid fileInfo: %d\n", fileInfo);
  }

  // DC filter H(z) = sqrt(a) (1 - z^-1) / (1 - a z^-1), written as
  // s = a s + c x, y = g x - s with g = 1/sqrt(a), c = (1 - a) g.
  st->pole = static_cast<float>(std::exp(-2.0 * M_PI * hiPassFreq / st->samFreq));
  st->gain = static_cast<float>(1.0 / std::sqrt(static_cast<double>(st->pole)));
  st->coeff = static_cast<float>((1.0 - static_cast<double>(st->pole)) * st->gain);
  // A negative cut-off puts the pole outside the unit circle and the output
  // grows without bound; one so high that the pole underflows to 0 makes the
  // gain infinite. Either way every window would be inf or NaN.
  if (!(hiPassFreq >= 0.0f) || !(st->pole > 0.0f))
    Spanic("SfreadSamplesInit: high-pass cut-off of %g Hz is negative or too high for %g Hz\n",
           static_cast<double>(hiPassFreq), static_cast<double>(st->samFreq));

  // A WAVE file's samples are those of its data chunk, not what follows it
  // (opened once every check has passed).
  if (type == SFTYPE_WAVE) st->fp = fp = st->data = SfopenWavData(fp, st->header, nullptr);
  st->frame = frame;
  st->window = window;
  st->shortBuf = Sshort1d(frame);

  if (window <= frame) {
    st->count = 0;
    st->dcState = 0.0f;
    if (atEnd(fp)) {
      SfreadSamplesFree(st);
      return nullptr;
    }
    return st;
  }

  // The opening read: h samples, mean-removed but not filtered, placed
  // behind m zeros; the mean starts the filter state.
  const int h = (window - frame) / 2;
  const int m = (window - frame) - h;
  st->carry = Sfloat1d(window - frame);
  if (h == 0) {
    // An overlap of one sample has no opening read: nothing to average.
    st->carry[0] = 0.0f;
    st->dcState = 0.0f;
    st->count = 0;
    if (atEnd(fp)) {
      SfreadSamplesFree(st);
      return nullptr;
    }
    return st;
  }
  int16_t* first = Sshort1d(h);
  int got;
  bool marked = false;
  if (fileInfo & SFTYPE_ONLINE) {
    // Every mark ends its utterance, also one among the opening samples: an
    // utterance that ends there is read as a file of those samples would be,
    // and an empty one (the mark at once) gives a reader with no window.
    const uint16_t mark = st->swap ? swapBytes(kEndMark) : kEndMark;
    got = readUntilMark(fp, first, h, mark, &marked);
    if (marked || got < h) st->fp = nullptr;
  } else {
    got = static_cast<int>(std::fread(first, 2, static_cast<size_t>(h), fp));
  }
  if (got == 0 && marked) {
    Sfree(first);
    for (int i = 0; i < window - frame; ++i) st->carry[i] = 0.0f;
    st->dcState = 0.0f;
    st->count = 0;  // the first call returns -frame: no window
    return st;
  }
  if (got == 0) {
    Sfree(first);
    SfreadSamplesFree(st);
    return nullptr;
  }
  for (int i = got; i < h; ++i) first[i] = 0;
  if (st->swap) Sswab(first, first, 2 * h);
  float sum = 0.0f;
  for (int i = 0; i < got; ++i) sum += static_cast<float>(first[i]);
  st->dcState = sum / static_cast<float>(got);
  for (int i = 0; i < m; ++i) st->carry[i] = 0.0f;
  for (int i = 0; i < h; ++i) st->carry[m + i] = static_cast<float>(first[i]) - st->dcState;
  Sfree(first);
  st->count = h;
  return st;
}

int SfreadSamples(SfreadSamplesState* st, float* out) {
  const int n = st->frame;
  const int W = st->window;
  int k = 0;
  if (st->fp != nullptr) {
    if (st->fileInfo & SFTYPE_ONLINE) {
      // Compare with the mark as stored, before any swapping.
      const uint16_t mark = st->swap ? swapBytes(kEndMark) : kEndMark;
      bool marked;
      k = readUntilMark(st->fp, st->shortBuf, n, mark, &marked);
    } else {
      k = static_cast<int>(std::fread(st->shortBuf, 2, static_cast<size_t>(n), st->fp));
    }
    if (k != n) st->fp = nullptr;
    if (st->swap && k > 0) Sswab(st->shortBuf, st->shortBuf, 2 * k);
  }

  const int overlap = W - n;
  if (overlap > 0) std::memcpy(out, st->carry, sizeof(float) * static_cast<size_t>(overlap));
  const float a = st->pole, g = st->gain, c = st->coeff;
  float s = st->dcState;
  for (int i = 0; i < k; ++i) {
    const float x = static_cast<float>(st->shortBuf[i]);
    s = a * s + c * x;
    out[overlap + i] = g * x - s;
  }
  st->dcState = s;
  for (int i = overlap + k; i < W; ++i) out[i] = 0.0f;
  if (overlap > 0) std::memcpy(st->carry, out + n, sizeof(float) * static_cast<size_t>(overlap));

  st->count += k - n;
  return st->count;
}

void SfreadSamplesFree(SfreadSamplesState* st) {
  Sfree(st->shortBuf);
  if (st->carry != nullptr) Sfree(st->carry);
  if (st->header != nullptr) Sfree(st->header);
  if (st->data != nullptr) std::fclose(st->data);
  Sfree(st);
}

namespace {

// The header reader behind SfreadWavHeader (anyFormat false: PCM only, as
// stored) and SfreadWavHeaderAnyFormat (the sub-format of an extensible
// format chunk in formatTag). `name` names the file in the message about a
// header cut short (null: the function's name stands in).
SwavHeader readWavHeader(FILE* fp, bool anyFormat, const char* fileName) {
  const char* name = "SfreadWavHeader";
  const char* who = fileName != nullptr ? fileName : name;
  SwavHeader hd;
  char tag[4];
  readTag(fp, tag, who);
  if (std::memcmp(tag, "RIFF", 4) != 0)
    Spanic("%s: file did not start with \"%s\"\n", name, "RIFF");
  hd.riffLength = readLH32(fp, who);
  readTag(fp, tag, who);
  if (std::memcmp(tag, "WAVE", 4) != 0)
    Spanic("%s: not yet able to skip over non-\"%s\" chunk\n", name, "WAVE");
  readTag(fp, tag, who);
  if (std::memcmp(tag, "fmt ", 4) != 0) Spanic("%s: expecting \"%s\" chunk\n", name, "fmt ");
  const uint32_t formatLength = readLH32(fp, who);
  if (formatLength < 16)
    Spanic("%s: expected sub-chuck of at least length %d: %d\n", name, 16,
           static_cast<int>(formatLength));
  hd.formatTag = readLH16(fp, who);
  hd.channels = readLH16(fp, who);
  hd.sampleRate = readLH32(fp, who);
  hd.avgBytesPerSec = readLH32(fp, who);
  hd.blockAlign = readLH16(fp, who);
  if (!anyFormat && hd.formatTag != 1) Spanic("%s: can only deal with PCM format\n", name);
  hd.bitsPerSample = readLH16(fp, who);
  // A chunk of odd size is followed by a pad byte that its size leaves out.
  uint64_t rest = formatLength - 16 + (formatLength & 1u);
  // WAVE_FORMAT_EXTENSIBLE: extension size, valid bits, channel mask, then
  // a 16-byte sub-format whose first two bytes are the real format tag.
  if (anyFormat && hd.formatTag == 0xFFFE && rest >= 10) {
    unsigned char ext[10];
    readHeaderBytes(fp, ext, 10, who);
    rest -= 10;
    hd.formatTag = static_cast<uint16_t>(ext[8] | (ext[9] << 8));
  }
  skipBytes(fp, rest, who);
  for (;;) {
    readTag(fp, tag, who);
    if (std::memcmp(tag, "data", 4) == 0) {
      hd.dataLength = readLH32(fp, who);
      return hd;
    }
    const uint32_t chunkLength = readLH32(fp, who);
    skipBytes(fp, static_cast<uint64_t>(chunkLength) + (chunkLength & 1u), who);
  }
}

// The state of a stream made by SfopenWavData.
struct WavData {
  FILE* in;
  uint64_t left;     // bytes of the data chunk not yet read
  bool toEnd;        // read to the end of the file whatever `left` says
  uint32_t stated;   // the data chunk's size as stored
  uint64_t got;      // bytes delivered so far
  std::string name;  // for the warning
};

ssize_t readWavData(void* cookie, char* buf, size_t size) {
  WavData* d = static_cast<WavData*>(cookie);
  if (!d->toEnd && d->left == 0) return 0;
  const size_t want = d->toEnd || d->left > size ? size : static_cast<size_t>(d->left);
  const size_t got = std::fread(buf, 1, want, d->in);
  if (got == 0 && std::ferror(d->in)) return -1;  // errno is fread's
  d->got += got;
  if (!d->toEnd) {
    d->left -= got;
    if (got < want && !std::ferror(d->in)) {
      // The file ends before the data chunk does: what there is is read.
      std::fprintf(stderr,
                   "%s%s%s: the WAVE data chunk says %lu bytes but the file ends after %lu: "
                   "reading to the end of the file\n",
                   ScommandName ? ScommandName : "", ScommandName ? ": " : "", d->name.c_str(),
                   static_cast<unsigned long>(d->stated), static_cast<unsigned long>(d->got));
      d->toEnd = true;
    }
  }
  return static_cast<ssize_t>(got);
}

int closeWavData(void* cookie) {
  delete static_cast<WavData*>(cookie);
  return 0;
}

}  // namespace

FILE* SfopenWavData(FILE* fp, const SwavHeader* header, const char* name) {
  WavData* d = new WavData{fp,
                           header->dataLength,
                           header->dataLength == 0,
                           header->dataLength,
                           0,
                           name != nullptr ? name : "standard input"};
  if (d->toEnd)
    std::fprintf(stderr,
                 "%s%s%s: the WAVE data chunk gives its size as 0 (a recording that was not "
                 "finished?): reading to the end of the file\n",
                 ScommandName ? ScommandName : "", ScommandName ? ": " : "", d->name.c_str());
  cookie_io_functions_t io = {readWavData, nullptr, nullptr, closeWavData};
  FILE* data = fopencookie(d, "rb", io);
  if (data == nullptr) Sperror("fopencookie(\"%s\")", d->name.c_str());
  return data;
}

SwavHeader SfreadWavHeader(FILE* fp) { return readWavHeader(fp, false, nullptr); }

SwavHeader SfreadWavHeaderAnyFormat(FILE* fp) { return readWavHeader(fp, true, nullptr); }

FILE* SfopenWavSamples(FILE* fp, const char* name, float samFreq, SwavHeader* headerOut) {
  const bool stdinput = name == nullptr || std::strcmp(name, "-") == 0;
  const char* shown = stdinput ? "standard input" : name;
  const SwavHeader header = readWavHeader(fp, true, shown);
  ScheckWavPcm16Mono(&header, stdinput ? "-" : name, samFreq);
  if (headerOut != nullptr) *headerOut = header;
  return SfopenWavData(fp, &header, shown);
}

int SfpeekWave(FILE* fp) {
  unsigned char head[4];
  int n = 0;
  while (n < 4) {
    const int c = std::getc(fp);
    if (c == EOF) break;
    head[n++] = static_cast<unsigned char>(c);
  }
  const bool riff = n == 4 && std::memcmp(head, "RIFF", 4) == 0;
  // The C library promises one byte of push-back; glibc's stdio keeps as
  // many as were just read. Should one be refused, the stream would lose
  // data, so that ends the process instead.
  for (int i = n - 1; i >= 0; --i)
    if (std::ungetc(head[i], fp) == EOF) Spanic("SfpeekWave: cannot push back %d bytes\n", n);
  return riff ? 1 : 0;
}

void ScheckWavPcm16Mono(const SwavHeader* hd, const char* name, float samFreq) {
  const bool rateOk = !(samFreq > 0.0f) || static_cast<float>(hd->sampleRate) == samFreq;
  if (hd->formatTag == 1 && hd->channels == 1 && hd->bitsPerSample == 16 && rateOk) return;
  char encoding[64];
  if (hd->formatTag == 1)
    std::snprintf(encoding, sizeof encoding, "%u-bit PCM",
                  static_cast<unsigned>(hd->bitsPerSample));
  else if (hd->formatTag == 3)
    std::snprintf(encoding, sizeof encoding, "%u-bit float",
                  static_cast<unsigned>(hd->bitsPerSample));
  else
    std::snprintf(encoding, sizeof encoding, "compressed data (format 0x%04x)",
                  static_cast<unsigned>(hd->formatTag));
  const double rate = samFreq > 0.0f ? samFreq : static_cast<double>(hd->sampleRate);
  const bool stdinput = std::strcmp(name, "-") == 0;
  char command[2048];
  SsoxCommand(command, sizeof command, name, rate);
  Spanic("%s: WAVE file of %u channel%s, %s at %u Hz; 16-bit PCM mono at %g Hz is needed: %s\n",
         stdinput ? "standard input" : name, static_cast<unsigned>(hd->channels),
         hd->channels == 1 ? "" : "s", encoding, static_cast<unsigned>(hd->sampleRate), rate,
         command);
}

void SsoxCommand(char* out, size_t size, const char* name, double rate) {
  // The suggested output sits beside the input: "x.wav" -> "x-16k.wav".
  const bool stdinput = std::strcmp(name, "-") == 0;
  std::string in = stdinput ? std::string("in.wav") : std::string(name);
  std::string stem = in;
  const size_t slash = stem.rfind('/');
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%gk.wav", rate / 1000.0);
  std::snprintf(out, size, "sox -R %s -b 16 -e signed-integer -c 1 -r %g %s", shellWord(in).c_str(),
                rate, shellWord(stem + suffix).c_str());
}

void SfwriteWavHeader(FILE* fp, SwavHeader hd) {
  if (hd.formatTag != 1) Spanic("SfwriteWavHeader: can only deal with PCM format\n");
  uint32_t formatLength = 16;
  Sfwrite("RIFF", 1, 4, fp);
  SfwriteLH(&hd.riffLength, 4, 1, fp);
  Sfwrite("WAVE", 1, 4, fp);
  Sfwrite("fmt ", 1, 4, fp);
  SfwriteLH(&formatLength, 4, 1, fp);
  SfwriteLH(&hd.formatTag, 2, 1, fp);
  SfwriteLH(&hd.channels, 2, 1, fp);
  SfwriteLH(&hd.sampleRate, 4, 1, fp);
  SfwriteLH(&hd.avgBytesPerSec, 4, 1, fp);
  SfwriteLH(&hd.blockAlign, 2, 1, fp);
  SfwriteLH(&hd.bitsPerSample, 2, 1, fp);
  Sfwrite("data", 1, 4, fp);
  SfwriteLH(&hd.dataLength, 4, 1, fp);
}

size_t SfpeekBytes(FILE* fp, unsigned char* to, size_t n) {
  const long at = std::ftell(fp);
  if (at >= 0 && std::fseek(fp, at, SEEK_SET) == 0) {
    const size_t got = std::fread(to, 1, n, fp);
    std::clearerr(fp);
    if (std::fseek(fp, at, SEEK_SET) != 0) Sperror("fseek");
    return got;
  }
#if defined(__GLIBC__)
  const int c = std::getc(fp);
  if (c == EOF) {
    std::clearerr(fp);
    return 0;
  }
  if (std::ungetc(c, fp) == EOF) Spanic("SfpeekBytes: cannot push back a byte\n");
  const size_t avail = static_cast<size_t>(fp->_IO_read_end - fp->_IO_read_ptr);
  const size_t got = std::min(avail, n);
  std::memcpy(to, fp->_IO_read_ptr, got);
  return got;
#else
  return 0;
#endif
}

namespace {

// Neighbour differences over deviations from the mean of x[0 .. n-1]: about
// 2 for noise; -1 when there is no deviation.
// The byte-order test's blocks of samples, and how many votes for the
// other order are enough.
constexpr size_t kSwapBlock = 1024;
constexpr size_t kSwapVotes = 8;

double roughness(const double* x, size_t n) {
  double mean = 0;
  for (size_t i = 0; i < n; ++i) mean += x[i];
  mean /= static_cast<double>(n);
  double dev = 0, diff = 0;
  for (size_t i = 0; i < n; ++i) {
    dev += (x[i] - mean) * (x[i] - mean);
    if (i > 0) diff += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  }
  return dev > 0 ? diff / dev : -1;
}

}  // namespace

void SwarnSampleFile(FILE* fp, const char* name, int lowByteFirst, const char* hint) {
  const size_t kLook = 32000;
  std::vector<unsigned char> bytes(kLook);
  bytes.resize(SfpeekBytes(fp, bytes.data(), kLook));
  const char* cmd = ScommandName ? ScommandName : "";
  const char* colon = ScommandName ? ": " : "";

  const size_t textLook = std::min<size_t>(bytes.size(), 1024);
  if (textLook >= 64) {
    bool text = true;
    for (size_t i = 0; i < textLook && text; ++i) {
      const unsigned char c = bytes[i];
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7f) text = false;
    }
    if (text) {
      std::fprintf(stderr,
                   "%s%s%s: this looks like text, not 16-bit samples: its first %s is printable "
                   "characters\n",
                   cmd, colon, name, textLook == 1024 ? "kilobyte" : "block");
      return;
    }
  }

  const size_t n = bytes.size() / 2;
  if (n < 2 * kSwapBlock) return;
  std::vector<double> used(n), other(n);
  bool lowVaries = false;
  const unsigned char firstLow = bytes[lowByteFirst ? 0 : 1];
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b0 = bytes[2 * i], b1 = bytes[2 * i + 1];
    const int16_t hl = static_cast<int16_t>((b0 << 8) | b1);
    const int16_t lh = static_cast<int16_t>((b1 << 8) | b0);
    used[i] = lowByteFirst ? lh : hl;
    other[i] = lowByteFirst ? hl : lh;
    if ((lowByteFirst ? b0 : b1) != firstLow) lowVaries = true;
  }
  if (!lowVaries) return;
  // Each block votes on its own, so that one loud hiss over a quiet hum
  // cannot outweigh the rest: a block whose roughness in one reading is over
  // three times that in the other votes for the smoother reading; others
  // (silence, noise, a level at which both readings are alike) abstain.
  int votesSwapped = 0, votesRight = 0;
  for (size_t at = 0; at + kSwapBlock <= n; at += kSwapBlock) {
    const double rUsed = roughness(&used[at], kSwapBlock);
    const double rOther = roughness(&other[at], kSwapBlock);
    if (!(rUsed > 0 && rOther > 0)) continue;
    if (rUsed > 3 * rOther)
      ++votesSwapped;
    else if (rOther > 3 * rUsed)
      ++votesRight;
  }
  // Half the blocks looked at, at least 2 and at most 8, must vote for the
  // other order, and four times as many as for the order used.
  const int blocks = static_cast<int>(n / kSwapBlock);
  const int needed = std::min(static_cast<int>(kSwapVotes), std::max(2, blocks / 2));
  if (votesSwapped >= needed && votesSwapped >= 4 * votesRight)
    std::fprintf(stderr,
                 "%s%s%s: the samples look byte-swapped: read %s byte first they have far less "
                 "high-frequency energy than read %s byte first, as now; %s\n",
                 cmd, colon, name, lowByteFirst ? "high" : "low", lowByteFirst ? "low" : "high",
                 hint);
}

float* SfreadWave(FILE* fp, int headerBytes, int window, int* nSamples) {
  Sfseek(fp, 0, SEEK_END);
  const long bytes = std::ftell(fp) - headerBytes;
  if (bytes < 0) Spanic("SfreadWave: header greater than total file\n");
  if (bytes % 2 != 0) Spanic("SfreadWave: extra bytes\n");
  const long N = bytes / 2;
  // The end reflection reads sample N-2 when the window is odd, so a window
  // of one needs two samples; a negative window has no meaning.
  if (window < 0 || N < window || (window == 1 && N < 2))
    Spanic("SfreadWave: less than one window of shorts\n");
  if (N > INT_MAX / 2 - window) Spanic("SfreadWave: file too long: %ld samples\n", N);
  const int n = static_cast<int>(N);
  const int h = window / 2;
  int16_t* buf = Sshort1d(n + window);
  Sfseek(fp, headerBytes, SEEK_SET);
  if (n > 0) Sfread(buf + h, 2, n, fp);
  Sfclose(fp);
  for (int i = 1; i <= h; ++i) buf[h - i] = buf[h + i];
  for (int i = 0; i < window - h; ++i) buf[n + h + i] = buf[n + h - 2 - i];
  float* out = Sfloat1d(n + window);
  for (int i = 0; i < n + window; ++i) out[i] = static_cast<float>(buf[i]);
  Sfree(buf);
  *nSamples = n;
  return out;
}
