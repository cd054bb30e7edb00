#!/bin/bash
# xrecord's standard output as the live feed of the whole recogniser chain:
#
#   xrecord -buffer 2 | featplp -online | featnorm | netrun net.wts - - |
#     lnagrab -ninp 45 grab.lna > out.lna
#
# under its own Xvfb, with ALSA's file plugin as the audio device (capture
# reads a speech file). Two utterances go down the pipe: a recording sent
# chunk by chunk with Auto Pipe on (the 2-second buffer fills and recording
# stops by itself: 31999 samples and the mark), then an imported file sent
# with Recognise (20480 samples and the mark: a whole number of frame steps).
# Each utterance's phone frames must come out of the chain while xrecord is
# still running; Quit closes the pipe and the chain ends with status 0.
set -u

BIN=${TARNO_BIN_DIR:?}
DATA=${TARNO_DATA_DIR:?}
PHONES=45
FRAME=$((PHONES + 1))   # LNA frame: flag byte and one code per phone
export ALSA_CONFIG_PATH=$DATA/xrec_asound.conf
WORK=$(mktemp -d /tmp/xrecord_chain.XXXXXX)
. "$(dirname "${BASH_SOURCE[0]}")/support/xtest.sh"
APP=""
CHAIN=""

cleanup() {
  # Ending xrecord closes the pipe, so the chain ends by itself; every stage
  # also runs under a timeout.
  if [ -n "$APP" ]; then kill "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; fi
  if [ -n "$CHAIN" ]; then wait "$CHAIN" 2>/dev/null; fi
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
need "$BIN/xrecord" Xvfb xdotool espeak-ng sox

size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Waits up to 20 s until file $1 holds at least $2 bytes.
wait_size() {
  for _ in $(seq 200); do [ "$(size "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}

# ---------------------------------------------------------------- input and network

# Capture reads host-order (little-endian) samples; the imported file is
# high byte first. Both hold speech, longer than what is read from them.
espeak-ng -w "$WORK/a.wav" "seven hello there, one two three four five" 2>/dev/null &&
  sox "$WORK/a.wav" -r 16000 -c 1 -b 16 -e signed -L -t raw "$WORK/speech.raw" pad 0 3 &&
  espeak-ng -w "$WORK/b.wav" "recognise this" 2>/dev/null &&
  sox "$WORK/b.wav" -r 16000 -c 1 -b 16 -e signed -B -t raw "$WORK/import.raw" pad 0 2 ||
  { echo "cannot make the speech files"; exit 1; }
IMPORT_SAMPLES=20481
[ "$(size "$WORK/import.raw")" -ge $((2 * IMPORT_SAMPLES)) ] || { echo "imported speech too short"; exit 1; }
export ALSA_TEST_IN=$WORK/speech.raw ALSA_TEST_OUT=$WORK/played.raw

"${TARNO_TOOLS_DIR:?}/mkweights" -ninp 13 -nstate 32 -nout $PHONES -seed 5 "$WORK/net.wts" ||
  { echo "mkweights failed"; exit 1; }

# ---------------------------------------------------------------- X server, window, chain

start_xvfb 24

RUN=$WORK/run
mkdir -p "$RUN"
mkfifo "$RUN/pipe"
# The chain reads the pipe; tee keeps a copy of xrecord's stream.
(cd "$RUN" && set -o pipefail &&
  timeout 120 tee stream.raw <pipe 2>tee.err |
  timeout 120 "$BIN/featplp" -online 2>featplp.err |
  timeout 120 "$BIN/featnorm" 2>featnorm.err |
  timeout 120 "$BIN/netrun" "$WORK/net.wts" - - 2>netrun.err |
  timeout 120 "$BIN/lnagrab" -ninp $PHONES grab.lna >out.lna 2>lnagrab.err) &
CHAIN=$!
(cd "$RUN" && exec timeout 120 "$BIN/xrecord" -buffer 2 >pipe 2>xrecord.err) &
APP=$!
WID=$(timeout 10 xdotool search --sync --name '^xrecord$' | head -1)
[ -n "$WID" ] || { echo "no xrecord window"; cat "$RUN/xrecord.err"; exit 1; }


# Utterance lengths (samples before each mark) and the byte offset just past
# each mark in the stream as xrecord wrote it (samples high byte first, so the
# mark -32768 is the bytes 80 00 at an even offset).
marks() {
  od -An -v -tx1 -w2 "$RUN/stream.raw" |
    awk '{ n++ } $1 == "80" && $2 == "00" { print n - 1 - last, 2 * n; last = n }'
}
# Phone frames of the output so far with the end-of-utterance bit, by index.
end_frames() {
  od -An -v -tx1 -w$FRAME "$RUN/out.lna" | awk '$1 ~ /^[89a-f]/ { print NR - 1 }' | tr '\n' ' '
}

# ---------------------------------------------------------------- utterance 1: Auto Pipe

click autopipe
click acquire   # the 2-second buffer fills and recording stops by itself
frames1=""
if wait_size "$RUN/stream.raw" 64000; then
  sleep 0.3   # nothing more may follow
  read -r len1 end1 <<<"$(marks | head -1)"
  if [ "$(size "$RUN/stream.raw")" -eq 64000 ] && [ "${len1:-}" = 31999 ] && [ "$end1" = 64000 ]; then
    pass "Auto Pipe: 31999 samples and the mark down the pipe"
  else
    fail "Auto Pipe stream: $(size "$RUN/stream.raw") bytes, marks: $(marks | tr '\n' ' ')"
  fi
  frames1=$((len1 / 256))
  # The utterance's frames arrive while xrecord still holds the pipe open.
  if wait_size "$RUN/out.lna" $((frames1 * FRAME)) && sleep 0.3 &&
     [ "$(size "$RUN/out.lna")" -eq $((frames1 * FRAME)) ] &&
     [ "$(end_frames)" = "$((frames1 - 1)) " ]; then
    pass "utterance 1: $frames1 phone frames out of the live chain, the last one marked"
  else
    fail "utterance 1: expected $frames1 frames of $FRAME bytes, $(size "$RUN/out.lna") bytes, end marks at: $(end_frames)"
  fi
  [ -s "$RUN/grab.lna" ] && cmp -s "$RUN/grab.lna" "$RUN/out.lna" && pass "grab file holds utterance 1" ||
    fail "grab file after utterance 1: $(size "$RUN/grab.lna") bytes"
else
  fail "Auto Pipe: stream of $(size "$RUN/stream.raw") bytes, not 64000"
fi

# ---------------------------------------------------------------- utterance 2: Recognise

head -c $((2 * IMPORT_SAMPLES)) "$WORK/import.raw" >"$RUN/timeData"
click import
click process
sent=$((64000 + 2 * IMPORT_SAMPLES))
if wait_size "$RUN/stream.raw" "$sent"; then
  sleep 0.3
  read -r len2 end2 <<<"$(marks | sed -n 2p)"
  expected=$(head -c $((2 * IMPORT_SAMPLES - 2)) "$RUN/timeData" | od -An -v -tx1 -w2 | sed 's/ 80 00/ 80 01/')
  if [ "$(size "$RUN/stream.raw")" -eq "$sent" ] && [ "$(marks | wc -l)" -eq 2 ] &&
     [ "${len2:-}" = $((IMPORT_SAMPLES - 1)) ] && [ "$end2" = "$sent" ] &&
     [ "$(tail -c +64001 "$RUN/stream.raw" | head -c $((2 * IMPORT_SAMPLES - 2)) | od -An -v -tx1 -w2)" = "$expected" ]; then
    pass "Recognise: the imported $((IMPORT_SAMPLES - 1)) samples and the mark down the pipe"
  else
    fail "Recognise stream: $(size "$RUN/stream.raw") bytes, marks: $(marks | tr '\n' ' ')"
  fi
  frames2=$((len2 / 256))
  total=$((${frames1:-0} + frames2))
  if wait_size "$RUN/out.lna" $((total * FRAME)); then
    pass "utterance 2: its phone frames out of the live chain before Quit"
  else
    fail "utterance 2: $(size "$RUN/out.lna") bytes before Quit, expected $((total * FRAME))"
  fi
else
  fail "Recognise: stream of $(size "$RUN/stream.raw") bytes, not $sent"
  frames2=0 total=0
fi

# ---------------------------------------------------------------- Quit closes the pipe

click quitbutton
for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP" 2>/dev/null; then
  fail "Quit: xrecord still running"
else
  wait "$APP"; rc=$?; APP=""
  [ $rc -eq 0 ] && pass "Quit: xrecord exits with status 0" || fail "Quit: xrecord status $rc"
fi
for _ in $(seq 200); do kill -0 "$CHAIN" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$CHAIN" 2>/dev/null; then
  fail "the chain did not end when the pipe closed"   # its timeouts end it
  wait "$CHAIN"; CHAIN=""
else
  wait "$CHAIN"; rc=$?; CHAIN=""
  [ $rc -eq 0 ] && pass "the chain ends with status 0 when xrecord quits" || fail "chain status $rc"
fi
for f in "$RUN"/*.err; do
  [ -s "$f" ] && { fail "messages in $(basename "$f")"; head -20 "$f"; }
done

# ---------------------------------------------------------------- what the chain wrote

out=$(size "$RUN/out.lna")
[ $((out % FRAME)) -eq 0 ] && pass "out.lna: $((out / FRAME)) whole frames of $FRAME bytes" ||
  fail "out.lna: $out bytes, not whole frames of $FRAME"
if [ "$total" -gt 0 ] && [ "$out" -eq $((total * FRAME)) ] &&
   [ "$(end_frames)" = "$((frames1 - 1)) $((total - 1)) " ]; then
  pass "out.lna: $frames1 + $frames2 frames (floor(samples / 256) per utterance), end bit on the last of each"
else
  fail "out.lna: $((out / FRAME)) frames, end bits at: $(end_frames); expected ${frames1:-?} + $frames2"
fi
if [ "$total" -gt 0 ] && cmp -s "$RUN/grab.lna" <(tail -c +$((frames1 * FRAME + 1)) "$RUN/out.lna"); then
  pass "grab.lna holds the second utterance's $frames2 frames"
else
  fail "grab.lna: $(size "$RUN/grab.lna") bytes, expected the last $((frames2 * FRAME)) of out.lna"
fi

finish
