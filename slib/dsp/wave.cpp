// Framed sample reader with DC removal, RIFF WAVE headers, whole-file reads.
#include "slib/dsp/wave.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The end-of-utterance mark of the utterance sample stream.
constexpr uint16_t kEndMark = 0x8000;

uint16_t swapBytes(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// Reads a four-byte chunk tag; a short read ends the process (Sfread).
void readTag(FILE* fp, char tag[4]) { Sfread(tag, 1, 4, fp); }

// Skips `length` bytes one at a time; the end of the stream inside the
// skipped bytes ends the process through Sfread, so a hostile length can
// never make the reader loop or seek past the data.
void skipBytes(FILE* fp, uint32_t length) {
  unsigned char byte;
  for (uint32_t i = 0; i < length; ++i) Sfread(&byte, 1, 1, fp);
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
  const int got = static_cast<int>(std::fread(first, 2, static_cast<size_t>(h), fp));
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
      while (k < n) {
        uint16_t raw;
        if (std::fread(&raw, 2, 1, st->fp) != 1) break;
        if (raw == mark) break;
        std::memcpy(&st->shortBuf[k], &raw, 2);
        ++k;
      }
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
  Sfree(st);
}

namespace {

// The header reader behind SfreadWavHeader (anyFormat false: PCM only, as
// stored) and SfreadWavHeaderAnyFormat (the sub-format of an extensible
// format chunk in formatTag).
SwavHeader readWavHeader(FILE* fp, bool anyFormat) {
  const char* name = "SfreadWavHeader";
  SwavHeader hd;
  char tag[4];
  readTag(fp, tag);
  if (std::memcmp(tag, "RIFF", 4) != 0)
    Spanic("%s: file did not start with \"%s\"\n", name, "RIFF");
  SfreadLH(&hd.riffLength, 4, 1, fp);
  readTag(fp, tag);
  if (std::memcmp(tag, "WAVE", 4) != 0)
    Spanic("%s: not yet able to skip over non-\"%s\" chunk\n", name, "WAVE");
  readTag(fp, tag);
  if (std::memcmp(tag, "fmt ", 4) != 0) Spanic("%s: expecting \"%s\" chunk\n", name, "fmt ");
  uint32_t formatLength;
  SfreadLH(&formatLength, 4, 1, fp);
  if (formatLength < 16)
    Spanic("%s: expected sub-chuck of at least length %d: %d\n", name, 16,
           static_cast<int>(formatLength));
  SfreadLH(&hd.formatTag, 2, 1, fp);
  SfreadLH(&hd.channels, 2, 1, fp);
  SfreadLH(&hd.sampleRate, 4, 1, fp);
  SfreadLH(&hd.avgBytesPerSec, 4, 1, fp);
  SfreadLH(&hd.blockAlign, 2, 1, fp);
  if (!anyFormat && hd.formatTag != 1) Spanic("%s: can only deal with PCM format\n", name);
  SfreadLH(&hd.bitsPerSample, 2, 1, fp);
  uint32_t rest = formatLength - 16;
  // WAVE_FORMAT_EXTENSIBLE: extension size, valid bits, channel mask, then
  // a 16-byte sub-format whose first two bytes are the real format tag.
  if (anyFormat && hd.formatTag == 0xFFFE && rest >= 10) {
    unsigned char ext[10];
    Sfread(ext, 1, 10, fp);
    rest -= 10;
    hd.formatTag = static_cast<uint16_t>(ext[8] | (ext[9] << 8));
  }
  skipBytes(fp, rest);
  for (;;) {
    readTag(fp, tag);
    if (std::memcmp(tag, "data", 4) == 0) {
      SfreadLH(&hd.dataLength, 4, 1, fp);
      return hd;
    }
    uint32_t chunkLength;
    SfreadLH(&chunkLength, 4, 1, fp);
    skipBytes(fp, chunkLength);  // odd lengths are not padded
  }
}

}  // namespace

SwavHeader SfreadWavHeader(FILE* fp) { return readWavHeader(fp, false); }

SwavHeader SfreadWavHeaderAnyFormat(FILE* fp) { return readWavHeader(fp, true); }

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
  // The suggested output sits beside the input: "x.wav" -> "x-16k.wav".
  const bool stdinput = std::strcmp(name, "-") == 0;
  std::string in = stdinput ? std::string("in.wav") : std::string(name);
  std::string stem = in;
  const size_t slash = stem.rfind('/');
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%gk.wav", rate / 1000.0);
  Spanic(
      "%s: WAVE file of %u channel%s, %s at %u Hz; 16-bit PCM mono at %g Hz is needed: "
      "sox -R %s -b 16 -e signed-integer -c 1 -r %g %s\n",
      stdinput ? "standard input" : name, static_cast<unsigned>(hd->channels),
      hd->channels == 1 ? "" : "s", encoding, static_cast<unsigned>(hd->sampleRate), rate,
      shellWord(in).c_str(), rate, shellWord(stem + suffix).c_str());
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
