// saudio: records from or plays to the audio device through the recorder's
// audio layer, as raw 16-bit samples in host order on standard output or
// input. A check of the layer without the window:
//   saudio -mode 1 -frames 16000 > one-second.raw
//   saudio -mode 16 < one-second.raw
#include <cstdio>
#include <vector>

#include "slib/core/args.h"
#include "slib/core/core.h"
#include "xrecord/audio.h"

int main(int argc, char** argv) {
  int rate = 16000, channels = 1, mode = SAUDIO_IN_DEFAULT, frames = 16000;
  const char* device = nullptr;
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info",
           " records or plays raw samples through the audio layer\n", "-version", "0.1", "-device",
           "%s", &device, "audio device (PCM name); default: AUDIODEV or /dev/audio", "-rate", "%d",
           &rate, "sample rate in samples per second", "-channels", "%d", &channels,
           "channels per sample frame (1 or 2)", "-mode", "%d", &mode,
           "open mode: 1, 2, 4, 8 record; 16, 32, 64, 128 play", "-frames", "%d", &frames,
           "sample frames to record", nullptr, nullptr);
  if (device) SaudioSetDevice(device);
  if (frames < 0) Spanic("-frames must not be negative: %d\n", frames);

  AudioHandle* audio = SaudioOpen(rate, channels, mode);
  std::vector<short> samples;
  if (mode & 0x0f) {
    samples.resize(static_cast<size_t>(frames) * channels);
    SaudioRead(audio, samples.data(), frames);
    Sfwrite(samples.data(), 2, static_cast<int>(samples.size()), stdout);
  } else {
    short block[4096];
    size_t got;
    while ((got = fread(block, 2, 4096, stdin)) > 0)
      samples.insert(samples.end(), block, block + got);
    SaudioWrite(audio, samples.data(), static_cast<int>(samples.size() / channels));
  }
  SaudioClose(audio);
  fflush(stdout);
  return 0;
}
