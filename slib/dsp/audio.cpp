// Audio input: WAVE through the library's reader, headerless samples as
// they are, everything else through libsndfile and libsoxr.
#include "slib/dsp/audio.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/types.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "slib/core/core.h"
#include "slib/dsp/wave.h"

namespace {

// Bytes looked at before anything is read: enough for a WAVE format chunk
// and for two MPEG audio frames of the highest bit rate.
constexpr size_t kHeadBytes = 4096;

uint32_t lh32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
uint16_t lh16(const unsigned char* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// The length in bytes of the MPEG audio layer III frame whose header is at
// b[0 .. 3], or 0 when those bytes are no such header.
size_t mp3FrameBytes(const unsigned char* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  const int version = (b[1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
  const int layer = (b[1] >> 1) & 3;    // 1: layer III
  const int bitrateIndex = b[2] >> 4;
  const int rateIndex = (b[2] >> 2) & 3;
  if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return 0;
  static const int kbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int rates[3] = {44100, 48000, 32000};
  const int rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int padding = (b[2] >> 1) & 1;
  if (version == 3) return static_cast<size_t>(144000 * kbps1[bitrateIndex] / rate + padding);
  return static_cast<size_t>(72000 * kbps2[bitrateIndex] / rate + padding);
}

// True when `name` ends in `suffix`, letters of either case.
bool endsWith(const char* name, const char* suffix) {
  const size_t n = std::strlen(name), k = std::strlen(suffix);
  if (n < k) return false;
  for (size_t i = 0; i < k; ++i)
    if (std::tolower(static_cast<unsigned char>(name[n - k + i])) != suffix[i]) return false;
  return true;
}

// What the format chunk at the start of a WAVE file says, when the peeked
// bytes hold it: 1 when it is 16-bit PCM mono (at samFreq when that is
// positive), 0 when it is something else, -1 when it cannot be seen there.
// The header itself is read by the library's WAVE reader afterwards.
int plainWave(const unsigned char* head, size_t n, float samFreq, uint32_t* rate) {
  if (n < 36 || std::memcmp(head + 8, "WAVE", 4) != 0 || std::memcmp(head + 12, "fmt ", 4) != 0)
    return -1;
  const uint32_t formatLength = lh32(head + 16);
  uint16_t tag = lh16(head + 20);
  if (tag == 0xFFFE) {
    if (formatLength < 40) return 0;  // left to the readers to judge
    if (n < 46) return -1;
    tag = lh16(head + 44);
  }
  *rate = lh32(head + 24);
  const bool rateOk = !(samFreq > 0.0f) || static_cast<float>(*rate) == samFreq;
  return tag == 1 && lh16(head + 22) == 1 && lh16(head + 34) == 16 && rateOk ? 1 : 0;
}

// Reads the rest of fp into one block (Smalloc'd, freed by the caller).
unsigned char* readWhole(FILE* fp, const char* shown, size_t* length) {
  size_t size = 1 << 16, have = 0;
  unsigned char* buf = static_cast<unsigned char*>(Smalloc(static_cast<int>(size)));
  for (;;) {
    if (have == size) {
      if (size > static_cast<size_t>(INT_MAX) / 2) Spanic("%s: file too large\n", shown);
      size *= 2;
      buf = static_cast<unsigned char*>(Srealloc(buf, static_cast<int>(size)));
    }
    const size_t got = std::fread(buf + have, 1, size - have, fp);
    have += got;
    if (got == 0) break;
  }
  if (std::ferror(fp)) Sperror("fread(\"%s\")", shown);
  *length = have;
  return buf;
}

// libsndfile's view of a block of memory.
struct Memory {
  const unsigned char* data;
  sf_count_t length;
  sf_count_t at;
};

sf_count_t memLength(void* user) { return static_cast<Memory*>(user)->length; }
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
  Memory* m = static_cast<Memory*>(user);
  sf_count_t to = whence == SEEK_SET   ? offset
                  : whence == SEEK_CUR ? m->at + offset
                                       : m->length + offset;
  if (to < 0) to = 0;
  if (to > m->length) to = m->length;
  m->at = to;
  return to;
}
sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
  Memory* m = static_cast<Memory*>(user);
  const sf_count_t n = count < m->length - m->at ? count : m->length - m->at;
  if (n > 0) std::memcpy(ptr, m->data + m->at, static_cast<size_t>(n));
  m->at += n;
  return n;
}
sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memTell(void* user) { return static_cast<Memory*>(user)->at; }

// The container of libsndfile's major format, for the note.
const char* majorName(int format, const char* detected) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return "WAVE";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_OGG:
      return "Ogg";
    case SF_FORMAT_MPEG:
      return "MP3";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_AU:
      return "AU";
    default:
      return detected;
  }
}

// The sample encoding, for the note; *converted is set when reading it as
// 16-bit samples changes them (not for 16-bit PCM, nor for codecs, whose
// decoding is no conversion worth a word).
const char* encodingName(int format, bool* converted) {
  *converted = true;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit PCM";
    case SF_FORMAT_PCM_24:
      return "24-bit PCM";
    case SF_FORMAT_PCM_32:
      return "32-bit PCM";
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    case SF_FORMAT_ULAW:
      return "mu-law";
    case SF_FORMAT_ALAW:
      return "a-law";
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
      return "ADPCM";
    case SF_FORMAT_PCM_16:
      *converted = false;
      return "16-bit PCM";
    case SF_FORMAT_VORBIS:
      *converted = false;
      return "Vorbis";
    case SF_FORMAT_OPUS:
      *converted = false;
      return "Opus";
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      *converted = false;
      return "MPEG audio";
    default:
      return "coded samples";
  }
}

// The stream over decoded samples (host order).
ssize_t readDecoded(void* cookie, char* buf, size_t size) {
  Saudio* a = static_cast<Saudio*>(cookie);
  const long total = 2 * a->nDecoded;
  const size_t left = static_cast<size_t>(total - a->readAt);
  const size_t n = size < left ? size : left;
  std::memcpy(buf, reinterpret_cast<const char*>(a->decoded) + a->readAt, n);
  a->readAt += static_cast<long>(n);
  return static_cast<ssize_t>(n);
}

const char* prefix() { return ScommandName ? ScommandName : ""; }
const char* colon() { return ScommandName ? ": " : ""; }

// Decodes the whole of fp with libsndfile into a->decoded at samFreq (the
// file's own rate when samFreq <= 0).
void decode(Saudio* a, FILE* fp, const char* name, const char* shown, const char* container,
            float samFreq) {
  size_t length;
  unsigned char* bytes = readWhole(fp, shown, &length);
  Memory memory = {bytes, static_cast<sf_count_t>(length), 0};
  SF_VIRTUAL_IO io = {memLength, memSeek, memRead, memWrite, memTell};
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (sf == nullptr || info.channels < 1 || info.samplerate < 1) {
    char why[256];
    std::snprintf(why, sizeof why, "%s", sf_strerror(sf));
    if (sf != nullptr) sf_close(sf);
    const double rate = samFreq > 0.0f ? samFreq : 16000.0;
    if (std::strcmp(container, "WAVE") == 0) {
      // The library's reader names what the file holds and how to convert it.
      FILE* header = fmemopen(bytes, length, "rb");
      if (header == nullptr) Sperror("fmemopen(\"%s\")", shown);
      const SwavHeader h = SfreadWavHeaderAnyFormat(header);
      std::fclose(header);
      Sfree(bytes);
      ScheckWavPcm16Mono(&h, name, static_cast<float>(rate));
    } else {
      Sfree(bytes);
    }
    char command[2048];
    SsoxCommand(command, sizeof command, name, rate);
    Spanic("%s: %s audio that cannot be decoded here (%s); sox may convert it: %s\n", shown,
           container, why, command);
  }
  // A rate far outside what sound is recorded at is a damaged header; it
  // would also make resampling ask for absurd amounts of memory.
  if (info.samplerate < 1000 || info.samplerate > 768000) {
    sf_close(sf);
    Sfree(bytes);
    Spanic("%s: %s audio at %d Hz: only rates from 1000 to 768000 Hz are read\n", shown, container,
           info.samplerate);
  }
  // Every frame, all channels, as floats in [-1, 1).
  const int channels = info.channels;
  sf_count_t frames = 0, room = (1 << 16) / channels + 1;
  float* all = static_cast<float*>(Sarray1d(static_cast<int>(room * channels), sizeof(float)));
  for (;;) {
    if (frames == room) {
      if (room > INT_MAX / 2 / channels / static_cast<sf_count_t>(sizeof(float))) {
        sf_close(sf);
        Spanic("%s: file too long\n", shown);
      }
      room *= 2;
      all = static_cast<float*>(Srealloc(
          all, static_cast<int>(room * channels * static_cast<sf_count_t>(sizeof(float)))));
    }
    const sf_count_t got = sf_readf_float(sf, all + frames * channels, room - frames);
    if (got <= 0) break;
    frames += got;
  }
  const int error = sf_error(sf);
  char why[256];
  std::snprintf(why, sizeof why, "%s", sf_strerror(sf));
  sf_close(sf);
  Sfree(bytes);
  if (error != SF_ERR_NO_ERROR || (frames == 0 && info.frames > 0)) {
    // Damaged, or cut short before its first frame.
    Sfree(all);
    char what[400];
    if (error == SF_ERR_NO_ERROR)
      std::snprintf(what, sizeof what, "no frame of the %ld it announces",
                    static_cast<long>(info.frames));
    else
      std::snprintf(what, sizeof what, "%s, after %ld frames", why, static_cast<long>(frames));
    char command[2048];
    SsoxCommand(command, sizeof command, name, samFreq > 0.0f ? samFreq : info.samplerate);
    Spanic("%s: %s audio that cannot be decoded here (%s); sox may convert it: %s\n", shown,
           container, what, command);
  }
  const bool mpeg = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  if (frames < info.frames && !mpeg)
    std::fprintf(
        stderr,
        "%s%s%s: the file ends after %ld of the %ld frames it announces: reading what there is\n",
        prefix(), colon(), shown, static_cast<long>(frames), static_cast<long>(info.frames));
  // Channels averaged in place.
  if (channels > 1) {
    for (sf_count_t i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += all[i * channels + c];
      all[i] = sum / static_cast<float>(channels);
    }
  }
  const double inRate = info.samplerate;
  const double outRate = samFreq > 0.0f ? samFreq : inRate;
  float* mono = all;
  size_t n = static_cast<size_t>(frames);
  if (outRate != inRate && n > 0) {
    const double want = std::floor(static_cast<double>(n) * outRate / inRate + 0.5);
    if (want > INT_MAX / 8) {
      Sfree(all);
      Spanic("%s: file too long\n", shown);
    }
    mono = static_cast<float*>(Sarray1d(static_cast<int>(want) + 1, sizeof(float)));
    const soxr_io_spec_t spec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    const soxr_error_t fail =
        soxr_oneshot(inRate, outRate, 1, all, n, nullptr, mono, static_cast<size_t>(want), &done,
                     &spec, &quality, nullptr);
    Sfree(all);
    if (fail) {
      Sfree(mono);
      Spanic("%s: resampling from %g Hz to %g Hz failed: %s\n", shown, inRate, outRate, fail);
    }
    n = done;
  }
  a->decoded = static_cast<int16_t*>(Sarray1d(static_cast<int>(n) + 1, sizeof(int16_t)));
  for (size_t i = 0; i < n; ++i) {
    const float v = std::nearbyint(mono[i] * 32768.0f);
    a->decoded[i] = static_cast<int16_t>(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v);
  }
  Sfree(mono);
  a->nDecoded = static_cast<long>(n);
  a->rate = static_cast<float>(outRate);

  bool converted;
  const char* encoding = encodingName(info.format, &converted);
  if (converted || channels != 1 || outRate != inRate)
    std::fprintf(stderr, "%s%s%s: %s of %d channel%s, %s at %d Hz: read as 16-bit mono at %g Hz\n",
                 prefix(), colon(), shown, majorName(info.format, container), channels,
                 channels == 1 ? "" : "s", encoding, info.samplerate, outRate);

  cookie_io_functions_t fns = {readDecoded, nullptr, nullptr, nullptr};
  a->made = a->samples = fopencookie(a, "rb", fns);
  if (a->samples == nullptr) Sperror("fopencookie(\"%s\")", shown);
  a->lowByteFirst = SbyteOrderLH() ? 1 : 0;
}

}  // namespace

const char* SaudioContainer(const unsigned char* head, size_t n, const char* name) {
  if (n >= 4 && std::memcmp(head, "RIFF", 4) == 0) return "WAVE";
  // FLAC's first metadata block is its stream information (type 0).
  if (n >= 5 && std::memcmp(head, "fLaC", 4) == 0 && (head[4] & 0x7f) == 0) return "FLAC";
  // An Ogg page of stream structure version 0.
  if (n >= 5 && std::memcmp(head, "OggS", 4) == 0 && head[4] == 0) return "Ogg";
  if (n >= 12 && std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
    return "AIFF";
  // Sun/NeXT audio: a header of at least 24 bytes, its size high byte first.
  if (n >= 8 && std::memcmp(head, ".snd", 4) == 0 && head[4] == 0 && head[5] == 0 && head[6] == 0 &&
      head[7] >= 24)
    return "AU";
  if (n >= 8 && std::memcmp(head, "caff\0\1\0\0", 8) == 0) return "CAF";
  // Sony Wave64: the first half of its RIFF GUID.
  if (n >= 8 && std::memcmp(head, "riff\x2e\x91\xcf\x11", 8) == 0) return "W64";
  // An ID3v2 tag: "ID3", a major version 2 to 4, a revision below 0xFF.
  if (n >= 10 && std::memcmp(head, "ID3", 3) == 0 && head[3] >= 2 && head[3] <= 4 &&
      head[4] != 0xFF)
    return "MP3";
  // Two MPEG layer III frame headers in a row: samples hardly make that.
  if (n >= 4) {
    const size_t first = mp3FrameBytes(head);
    if (first >= 4 && first + 4 <= n && mp3FrameBytes(head + first) != 0 &&
        (head[first + 1] & 0xFE) == (head[1] & 0xFE) && ((head[first + 2] ^ head[2]) & 0x0C) == 0)
      return "MP3";
  }
  if (name != nullptr) {
    if (endsWith(name, ".mp3")) return "MP3";
    if (endsWith(name, ".flac")) return "FLAC";
    if (endsWith(name, ".ogg") || endsWith(name, ".oga") || endsWith(name, ".opus")) return "Ogg";
  }
  return nullptr;
}

Saudio* SaudioOpen(FILE* fp, const char* name, const SaudioOptions* opt) {
  const bool stdinput = name == nullptr || std::strcmp(name, "-") == 0;
  const char* shown = stdinput ? "standard input" : name;
  const char* named = stdinput ? "-" : name;
  Saudio* a = static_cast<Saudio*>(Smalloc(sizeof(Saudio)));
  a->samples = fp;
  a->made = nullptr;
  a->decoded = nullptr;
  a->nDecoded = 0;
  a->readAt = 0;
  a->kind = SAUDIO_RAW;
  a->rate = opt->samFreq;
  a->lowByteFirst = opt->lowByteFirst ? 1 : 0;

  unsigned char head[kHeadBytes];
  const size_t n = SfpeekBytes(fp, head, sizeof head);
  const char* container = SaudioContainer(head, n, stdinput ? nullptr : name);
  const bool headerless = opt->online || opt->headerBytes > 0;
  if (container != nullptr && std::strcmp(container, "WAVE") != 0 && headerless) {
    Sfree(a);
    if (opt->online)
      Spanic("%s: %s audio, not an utterance sample stream; wavstream makes one of it\n", shown,
             container);
    Spanic(
        "%s: %s audio cannot be read as headerless samples after a header of %d bytes: "
        "leave out the header length\n",
        shown, container, opt->headerBytes);
  }
  if (container != nullptr && !headerless) {
    uint32_t rate = 0;
    const int plain =
        std::strcmp(container, "WAVE") == 0 ? plainWave(head, n, opt->samFreq, &rate) : 0;
    if (plain != 0) {
      // The library's own reader (which refuses, with the sox line, a file
      // whose format chunk could not be seen and that it cannot take).
      SwavHeader header;
      a->made = a->samples = SfopenWavSamples(fp, named, opt->samFreq, &header);
      a->kind = SAUDIO_WAVE;
      a->lowByteFirst = 1;
      a->rate = opt->samFreq > 0.0f ? opt->samFreq : static_cast<float>(header.sampleRate);
    } else {
      decode(a, fp, named, shown, container, opt->samFreq);
      a->kind = SAUDIO_DECODED;
    }
  } else {
    if (!(opt->samFreq > 0.0f)) {
      Sfree(a);
      Spanic("%s: headerless samples carry no rate: the sampling frequency must be given\n", shown);
    }
    Sfskip(fp, opt->headerBytes);
    // Headerless samples carry nothing that says what they are: a warning
    // (and no more) when they look like text or like the other byte order.
    SwarnSampleFile(fp, shown, a->lowByteFirst, opt->hint);
  }
  a->fileInfo = a->lowByteFirst ? SFTYPE_RAW_LH : SFTYPE_RAW_HL;
  return a;
}

int16_t* SaudioReadAll(Saudio* a, long* nSamples) {
  if (a->kind == SAUDIO_DECODED && a->readAt == 0) {
    int16_t* out = Sshort1d(static_cast<int>(a->nDecoded) + 1);
    std::memcpy(out, a->decoded, 2 * static_cast<size_t>(a->nDecoded));
    out[a->nDecoded] = 0;
    a->readAt = 2 * a->nDecoded;
    *nSamples = a->nDecoded;
    return out;
  }
  size_t room = 1 << 15, have = 0;
  unsigned char* bytes = static_cast<unsigned char*>(Smalloc(static_cast<int>(room)));
  for (;;) {
    if (have == room) {
      if (room > static_cast<size_t>(INT_MAX) / 2) Spanic("SaudioReadAll: file too long\n");
      room *= 2;
      bytes = static_cast<unsigned char*>(Srealloc(bytes, static_cast<int>(room)));
    }
    const size_t got = std::fread(bytes + have, 1, room - have, a->samples);
    have += got;
    if (got == 0) break;
  }
  if (std::ferror(a->samples)) Sperror("SaudioReadAll: fread");
  const long count = static_cast<long>(have / 2);
  int16_t* out = Sshort1d(static_cast<int>(count) + 1);
  if (count > 0) std::memcpy(out, bytes, 2 * static_cast<size_t>(count));
  out[count] = 0;
  Sfree(bytes);
  const bool hostLH = SbyteOrderLH() != 0;
  if (count > 0 && (a->lowByteFirst != 0) != hostLH) Sswab(out, out, 2 * static_cast<int>(count));
  *nSamples = count;
  return out;
}

void SaudioClose(Saudio* a) {
  if (a->made != nullptr) std::fclose(a->made);
  if (a->decoded != nullptr) Sfree(a->decoded);
  Sfree(a);
}
