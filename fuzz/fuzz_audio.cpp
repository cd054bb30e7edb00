// The audio entry point (SaudioOpen, SaudioReadAll): the look at the first
// bytes (WAVE format chunk, container magic, MPEG frame headers, names of
// compressed formats), the library's WAVE reader, libsndfile's decoding,
// channel mixing and libsoxr's resampling, and headerless samples after a
// header. What is read must hold: headerless samples are exactly the bytes
// after the header, a rate asked for is the rate delivered, and decoded
// samples are delivered whole. First byte: rate asked for (bits 0-1), online
// (bit 2), a header of 44 bytes (bit 3), the name (bits 4-5: none, ".mp3",
// ".flac", standard input), low byte first (bit 6); the rest is the file.
#include "fuzz/fuzz.h"
#include "slib/dsp/audio.h"
#include "slib/dsp/wave.h"

// The codec libraries behind libsndfile keep blocks of a stream that fails
// to open (libvorbis's info record of a damaged Ogg header, for one): their
// own, freed by no call of libsndfile's. A block that this code or
// libsndfile itself leaves behind (an SNDFILE never closed) is still
// reported, for no frame of those libraries is on its stack.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvorbis.so\nleak:libvorbisenc.so\nleak:libogg.so\nleak:libFLAC.so\n"
         "leak:libmpg123.so\nleak:libopus.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const float kRates[] = {16000.0f, 8000.0f, 0.0f, 22050.0f};
  static const char* const kNames[] = {"fuzz", "fuzz.mp3", "fuzz.flac", "-"};
  SaudioOptions options;
  options.samFreq = kRates[data[0] & 3];
  options.online = (data[0] >> 2) & 1;
  options.headerBytes = (data[0] >> 3) & 1 ? 44 : 0;
  options.lowByteFirst = (data[0] >> 6) & 1;
  const char* name = kNames[(data[0] >> 4) & 3];
  fuzz::guarded([&] {
    fuzz::MemStream in(data + 1, size - 1);
    Saudio* audio = SaudioOpen(in.stream(), name, &options);
    long n = -1;
    int16_t* samples = SaudioReadAll(audio, &n);
    if (options.samFreq > 0 && audio->rate != options.samFreq) abort();
    if (!(audio->rate > 0)) abort();
    if (audio->kind == SAUDIO_RAW &&
        n != static_cast<long>((size - 1 - static_cast<size_t>(options.headerBytes)) / 2))
      abort();
    if (audio->kind == SAUDIO_DECODED && n != audio->nDecoded) abort();
    if (samples[n] != 0) abort();
    Sfree(samples);
    SaudioClose(audio);
  });
  return 0;
}
