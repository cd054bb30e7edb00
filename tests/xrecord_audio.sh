#!/bin/bash
# The recorder's audio layer through saudio, its command-line check: the
# mode, rate and channel checks with their messages, the device name rule,
# and whole blocks in and out through ALSA's file plugin (no sound card).
set -u

DATA=${TARNO_DATA_DIR:?}
SAUDIO=${TARNO_TOOLS_DIR:?}/saudio
export ALSA_CONFIG_PATH=$DATA/xrec_asound.conf
WORK=$(mktemp -d /tmp/xrecord_audio.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
unset AUDIODEV
. "$(dirname "${BASH_SOURCE[0]}")/support/xtest.sh"
need "$SAUDIO" sox

# Argument checks: message on standard error, status 1, nothing opened.
check_error() {  # expected-message saudio-args...
  local want=$1
  shift
  local err rc
  err=$(timeout 10 "$SAUDIO" "$@" 2>&1 >/dev/null)
  rc=$?
  if [ $rc -eq 1 ] && [ "$err" = "saudio: $want" ]; then pass "$* -> $want"; else fail "$*: status $rc, '$err'"; fi
}
check_error "SaudioOpen: mode not supported: 3" -mode 3
check_error "SaudioOpen: RDWR not yet supported" -mode 17
check_error "SaudioOpen: mode not supported: 0" -mode 0
check_error "SaudioOpen: mode not supported: 30" -mode 48
check_error "SaudioOpen: invalid number of channels: 0" -channels 0
check_error "SaudioOpen: invalid number of channels: 3" -channels 3
check_error "SaudioOpen: invalid number of sample rate: 0" -rate 0

# Every record and play mode is accepted; the file PCMs have no ports.
sox -n -r 16000 -c 1 -b 16 -e signed -L -t raw "$WORK/in.raw" synth 3 sine 200-4000 vol 0.3
export ALSA_TEST_IN=$WORK/in.raw
for mode in 1 2 4 8; do
  timeout 10 "$SAUDIO" -mode $mode -frames 100 >"$WORK/out.raw" 2>"$WORK/err.txt" &&
    cmp -s "$WORK/out.raw" <(head -c 200 "$WORK/in.raw") && pass "record mode $mode" ||
    fail "record mode $mode: $(cat "$WORK/err.txt")"
done
for mode in 16 32 64 128; do
  export ALSA_TEST_OUT=$WORK/play$mode.raw
  head -c 200 "$WORK/in.raw" | timeout 10 "$SAUDIO" -mode $mode 2>"$WORK/err.txt" &&
    cmp -s "$WORK/play$mode.raw" <(head -c 200 "$WORK/in.raw") && pass "play mode $mode" ||
    fail "play mode $mode: $(cat "$WORK/err.txt")"
done

# Blocks larger than the PCM's buffer arrive whole (the layer splits them);
# a read of 0 frames reads nothing.
sizes=(0 1 4000 40000)
for frames in "${sizes[@]}"; do
  timeout 10 "$SAUDIO" -frames "$frames" >"$WORK/out.raw" 2>"$WORK/err.txt"
  cmp -s "$WORK/out.raw" <(head -c $((2 * frames)) "$WORK/in.raw") && pass "read of $frames frames" ||
    fail "read of $frames frames: $(stat -c %s "$WORK/out.raw") bytes; $(cat "$WORK/err.txt")"
done
export ALSA_TEST_OUT=$WORK/play.raw
timeout 10 "$SAUDIO" -mode 16 <"$WORK/in.raw" 2>"$WORK/err.txt"
cmp -s "$WORK/play.raw" "$WORK/in.raw" && pass "write of 48000 frames" ||
  fail "write of 48000 frames: $(stat -c %s "$WORK/play.raw") bytes; $(cat "$WORK/err.txt")"
# Two channels interleaved: frames count pairs of samples.
timeout 10 "$SAUDIO" -channels 2 -frames 1000 >"$WORK/out.raw" 2>"$WORK/err.txt"
cmp -s "$WORK/out.raw" <(head -c 4000 "$WORK/in.raw") && pass "stereo read of 1000 frames" ||
  fail "stereo read: $(stat -c %s "$WORK/out.raw") bytes; $(cat "$WORK/err.txt")"

# Device name: AUDIODEV is used when nothing is set; -device (SaudioSetDevice)
# wins over it; "/dev/audio" means ALSA's default PCM.
err=$(AUDIODEV=nosuchpcm timeout 10 "$SAUDIO" -frames 1 2>&1 >/dev/null)
grep -q 'saudio: SaudioOpen: snd_pcm_open("nosuchpcm", capture): ' <<<"$err" && pass "AUDIODEV names the device" ||
  fail "AUDIODEV: $err"
AUDIODEV=nosuchpcm ALSA_TEST_IN=/dev/zero timeout 10 "$SAUDIO" -device filecap -frames 1 >"$WORK/out.raw" 2>"$WORK/err.txt" &&
  [ "$(od -An -tx1 "$WORK/out.raw" | tr -d ' ')" = "0000" ] && pass "a set device wins over AUDIODEV" ||
  fail "set device over AUDIODEV: $(cat "$WORK/err.txt")"
AUDIODEV=/dev/audio timeout 10 "$SAUDIO" -frames 10 >"$WORK/out.raw" 2>"$WORK/err.txt" &&
  cmp -s "$WORK/out.raw" <(head -c 20 "$WORK/in.raw") && pass "/dev/audio is the default PCM" ||
  fail "/dev/audio: $(cat "$WORK/err.txt")"

finish
