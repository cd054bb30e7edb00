// Audio device layer over ALSA: blocking interleaved 16-bit transfers in
// pieces no larger than the PCM's buffer.
#include "xrecord/audio.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "slib/core/core.h"

namespace {

char* deviceName = nullptr;  // set by SaudioSetDevice

// ALSA's own error printer writes several "ALSA lib ..." lines to standard
// error for one failed open (an unknown PCM, no sound card). Every failure
// reaches the caller as an error code and is reported once, as one line,
// by this layer or its caller, so the library's lines are dropped.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
  static bool done = false;
  if (done) return;
  snd_lib_error_set_handler(ignoreAlsaMessage);
  done = true;
}

// Ends the process as a system error with ALSA's (negative) error code.
[[noreturn]] void alsaFail(int err, const char* what) {
  errno = err < 0 ? -err : err;
  Sperror("%s", what);
}

// Port selection through the card's mixer. Returns quietly when the PCM has
// no card or the card has no matching control: the port stays as it is.
void applyPort(snd_pcm_t* pcm, bool capture, int mode) {
  const char* names[3] = {nullptr, nullptr, nullptr};
  switch (mode) {
    case SAUDIO_IN_LINE:
    case 8:
      names[0] = "Line";
      break;
    case SAUDIO_IN_MIC:
      names[0] = "Mic";
      break;
    case SAUDIO_OUT_LINE:
      names[0] = "Line Out";
      names[1] = "Line";
      break;
    case SAUDIO_OUT_HEADPHONES:
      names[0] = "Headphone";
      break;
    case SAUDIO_OUT_SPEAKERS:
      names[0] = "Speaker";
      break;
    default:
      return;  // default port: unchanged
  }
  snd_pcm_info_t* info;
  snd_pcm_info_alloca(&info);
  if (snd_pcm_info(pcm, info) < 0) return;
  int card = snd_pcm_info_get_card(info);
  if (card < 0) return;
  char cardName[32];
  snprintf(cardName, sizeof cardName, "hw:%d", card);

  snd_mixer_t* mixer;
  if (snd_mixer_open(&mixer, 0) < 0) return;
  if (snd_mixer_attach(mixer, cardName) < 0 ||
      snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
    snd_mixer_close(mixer);
    return;
  }
  bool done = false;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e && !done; e = snd_mixer_elem_next(e)) {
    const char* elemName = snd_mixer_selem_get_name(e);
    if (capture && snd_mixer_selem_is_enum_capture(e)) {
      // A capture source selector ("Capture Source", "Input Source"): pick the item.
      int items = snd_mixer_selem_get_enum_items(e);
      for (int i = 0; i < items && !done; i++) {
        char item[64];
        if (snd_mixer_selem_get_enum_item_name(e, i, sizeof item, item) < 0) continue;
        if (strncmp(item, names[0], strlen(names[0])) == 0)
          done = snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_MONO, i) >= 0;
      }
      continue;
    }
    for (int n = 0; n < 3 && names[n] && !done; n++) {
      if (strcmp(elemName, names[n]) != 0) continue;
      if (capture && snd_mixer_selem_has_capture_switch(e))
        done = snd_mixer_selem_set_capture_switch_all(e, 1) >= 0;
      else if (!capture && snd_mixer_selem_has_playback_switch(e))
        done = snd_mixer_selem_set_playback_switch_all(e, 1) >= 0;
    }
  }
  snd_mixer_close(mixer);
}

}  // namespace

void SaudioSetDevice(const char* device) {
  if (deviceName) Sfree(deviceName);
  deviceName = Sstrdup(device);
}

const char* SaudioGetDevice(void) {
  if (deviceName) return deviceName;
  const char* env = getenv("AUDIODEV");
  return env ? env : "/dev/audio";
}

namespace {

// Where a device failure goes: the end of the process (no `why`), or a
// message for the caller.
struct OpenFailure {
  char* why;
  int whySize;
};

// Reports an ALSA failure (negative error code) of `what`: ends the process
// through Sperror, or fills in the message and returns false.
bool deviceFailed(const OpenFailure& failure, int err, const char* what) {
  if (!failure.why) alsaFail(err, what);
  snprintf(failure.why, static_cast<size_t>(failure.whySize), "%s: %s", what, snd_strerror(err));
  return false;
}

AudioHandle* openDevice(int rate, int channels, int mode, const OpenFailure& failure) {
  // Check the arguments.
  if (rate <= 0) Spanic("SaudioOpen: invalid number of sample rate: %d\n", rate);
  if (channels < 1 || channels > 2)
    Spanic("SaudioOpen: invalid number of channels: %d\n", channels);
  const int recordBits = mode & 0x0f, playBits = mode & 0xf0;
  if (recordBits && playBits) Spanic("SaudioOpen: RDWR not yet supported\n");
  if (!recordBits && !playBits) Spanic("SaudioOpen: mode not supported: %x\n", mode);
  switch (mode) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
      break;
    default:
      Spanic("SaudioOpen: mode not supported: %x\n", mode);
  }
  const bool capture = recordBits != 0;

  // Open the PCM, blocking.
  const char* name = SaudioGetDevice();
  const char* pcmName = strcmp(name, "/dev/audio") == 0 ? "default" : name;
  snd_pcm_t* pcm;
  silenceAlsa();
  int err =
      snd_pcm_open(&pcm, pcmName, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    char what[256];
    snprintf(what, sizeof what, "SaudioOpen: snd_pcm_open(\"%s\", %s)", pcmName,
             capture ? "capture" : "playback");
    deviceFailed(failure, err, what);
    return nullptr;
  }

  // 16-bit linear samples in host order at the rate and channel count asked
  // for; ALSA converts where the hardware cannot (soft resampling allowed).
  // Half a second of latency keeps a 4000-sample read within the buffer.
  const char* step = "SaudioOpen: snd_pcm_set_params";
  err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate,
                           1, 500000);
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
  if (err >= 0) {
    step = "SaudioOpen: snd_pcm_get_params";
    err = snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  }
  if (err >= 0) {
    applyPort(pcm, capture, mode);
    // Recording starts now, as the device would once unpaused; playback
    // starts with the first write.
    step = "SaudioOpen: snd_pcm_start";
    if (capture) err = snd_pcm_start(pcm);
  }
  if (err < 0) {
    deviceFailed(failure, err, step);
    snd_pcm_close(pcm);
    return nullptr;
  }

  AudioHandle* handle = static_cast<AudioHandle*>(Smalloc(sizeof(AudioHandle)));
  handle->pcm = pcm;
  handle->channels = channels;
  if (bufferFrames == 0) bufferFrames = 1;
  handle->bufferSize = static_cast<unsigned int>(bufferFrames * channels * 2);
  return handle;
}

}  // namespace

AudioHandle* SaudioOpen(int rate, int channels, int mode) {
  return openDevice(rate, channels, mode, OpenFailure{nullptr, 0});
}

AudioHandle* SaudioTryOpen(int rate, int channels, int mode, char* why, int whySize) {
  if (whySize > 0) why[0] = '\0';
  return openDevice(rate, channels, mode, OpenFailure{why, whySize});
}

void SaudioRead(AudioHandle* handle, short* buf, int n) {
  const int frameSamples = handle->channels;
  const snd_pcm_uframes_t maxFrames = handle->bufferSize / (2u * frameSamples);
  long done = 0;
  while (done < n) {
    snd_pcm_uframes_t want = static_cast<snd_pcm_uframes_t>(n - done);
    if (want > maxFrames) want = maxFrames;
    snd_pcm_sframes_t got = snd_pcm_readi(handle->pcm, buf + done * frameSamples, want);
    if (got < 0) {
      // An overrun (the program was too slow) loses samples but goes on, as
      // a hardware buffer would; anything else ends the process.
      int err = snd_pcm_recover(handle->pcm, static_cast<int>(got), 1);
      if (err < 0) alsaFail(err, "SaudioRead: snd_pcm_readi");
      if (got == -EPIPE) snd_pcm_start(handle->pcm);
      continue;
    }
    if (got == 0) Spanic("SaudioRead: the device delivered no samples\n");
    done += got;
  }
}

void SaudioWrite(AudioHandle* handle, const short* buf, int n) {
  const int frameSamples = handle->channels;
  const snd_pcm_uframes_t maxFrames = handle->bufferSize / (2u * frameSamples);
  long done = 0;
  while (done < n) {
    snd_pcm_uframes_t want = static_cast<snd_pcm_uframes_t>(n - done);
    if (want > maxFrames) want = maxFrames;
    snd_pcm_sframes_t put = snd_pcm_writei(handle->pcm, buf + done * frameSamples, want);
    if (put < 0) {
      int err = snd_pcm_recover(handle->pcm, static_cast<int>(put), 1);  // underrun: go on
      if (err < 0) alsaFail(err, "SaudioWrite: snd_pcm_writei");
      continue;
    }
    if (put == 0) Spanic("SaudioWrite: the device took no samples\n");
    done += put;
  }
}

void SaudioClose(AudioHandle* handle) {
  // Playback: wait until queued output has played (result ignored).
  // Capture: stop at once; unread input is dropped.
  if (snd_pcm_stream(handle->pcm) == SND_PCM_STREAM_PLAYBACK)
    snd_pcm_drain(handle->pcm);
  else
    snd_pcm_drop(handle->pcm);
  int err = snd_pcm_close(handle->pcm);
  if (err < 0) alsaFail(err, "SaudioClose: snd_pcm_close");
  Sfree(handle);
}
