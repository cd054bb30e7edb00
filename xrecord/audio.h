// Audio device layer of the recorder, over ALSA.
//
// Opens a PCM for recording or for playback of 16-bit signed linear samples
// in host byte order, interleaved when there are two channels, at a given
// rate; moves whole blocks of sample frames in or out, blocking until all of
// them have been transferred; closes after the output has drained.
//
// Device name: the name given to `SaudioSetDevice` (a private copy), else the
// environment variable AUDIODEV, else "/dev/audio". The name is an ALSA PCM
// name ("default", "hw:0", "plughw:1,0", a PCM of the ALSA configuration);
// "/dev/audio" stands for ALSA's "default" PCM.
//
// Open modes (exactly one value; the low nibble records, the high nibble plays):
//   1 SAUDIO_IN_DEFAULT      record, port unchanged
//   2 SAUDIO_IN_LINE         record from the line input
//   4 SAUDIO_IN_MIC          record from the microphone
//   8                        record from the line input (as 2)
//  16 SAUDIO_OUT_DEFAULT     play, port unchanged
//  32 SAUDIO_OUT_LINE        play to the line output
//  64 SAUDIO_OUT_HEADPHONES  play to the headphones
// 128 SAUDIO_OUT_SPEAKERS    play to the speakers
// A port is applied by switching on the matching capture or playback switch
// of the card's mixer ("Line", "Mic"; "Line Out"/"Line", "Headphone",
// "Speaker"); a PCM without a card or a card without such a switch keeps its
// port, and the mode is accepted all the same.
//
// Failures end the process: argument errors through Spanic with
//   "SaudioOpen: invalid number of sample rate: %d\n"
//   "SaudioOpen: invalid number of channels: %d\n"
//   "SaudioOpen: RDWR not yet supported\n"
//   "SaudioOpen: mode not supported: %x\n"
// and ALSA failures through Sperror with the failing call named, e.g.
//   "SaudioOpen: snd_pcm_open(\"default\", capture)", "SaudioRead: snd_pcm_readi".
#ifndef XRECORD_AUDIO_H
#define XRECORD_AUDIO_H

struct _snd_pcm;

enum {
  SAUDIO_IN_DEFAULT = 1,
  SAUDIO_IN_LINE = 2,
  SAUDIO_IN_MIC = 4,
  SAUDIO_OUT_DEFAULT = 16,
  SAUDIO_OUT_LINE = 32,
  SAUDIO_OUT_HEADPHONES = 64,
  SAUDIO_OUT_SPEAKERS = 128
};

// An open device; allocated by SaudioOpen, released by SaudioClose.
struct AudioHandle {
  struct _snd_pcm* pcm;     // the open ALSA PCM
  int channels;             // interleaved channels per sample frame, 1 or 2
  unsigned int bufferSize;  // largest transfer in bytes: the PCM's buffer
};

// Later opens use `device` (copied).
void SaudioSetDevice(const char* device);
// The name the next open will use (see above). Points at library or
// environment storage: do not free.
const char* SaudioGetDevice(void);

// Opens the device for `mode` at `rate` samples per second with `channels`
// (1 or 2) channels; the caller releases it with SaudioClose.
AudioHandle* SaudioOpen(int rate, int channels, int mode);
// The same, for a program that goes on without a device (the recorder shows
// the reason in its window): when the device cannot be opened or set up,
// returns null with the message SaudioOpen would end the process with (the
// failing call and the system's error text, no newline) in `why` (at most
// whySize bytes, always terminated). Argument errors still end the process.
AudioHandle* SaudioTryOpen(int rate, int channels, int mode, char* why, int whySize);
// Reads n sample frames (n * channels samples) into buf; blocks until all
// have arrived. n of 0 does nothing.
void SaudioRead(AudioHandle* handle, short* buf, int n);
// Writes n sample frames from buf; blocks until all have been handed over.
void SaudioWrite(AudioHandle* handle, const short* buf, int n);
// Waits until queued output has played, closes the device, frees the handle.
void SaudioClose(AudioHandle* handle);

#endif
