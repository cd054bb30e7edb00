#!/bin/bash
# xrecord as a user sees it: a real window under its own Xvfb, buttons
# clicked with xdotool, screenshots checked, the audio device replaced by
# ALSA's file plugin (capture reads a sample file, playback writes one).
#
# Status and error texts are compared with reference crops of the window in
# tests/data/xrec_*.png; XREC_UPDATE_GOLDEN=1 writes them anew (look at them
# before committing).
set -u

BIN=${TARNO_BIN_DIR:?}
DATA=${TARNO_DATA_DIR:?}
XRECORD=$BIN/xrecord
export ALSA_CONFIG_PATH=$DATA/xrec_asound.conf
WORK=$(mktemp -d /tmp/xrecord_gui.XXXXXX)
. "$(dirname "${BASH_SOURCE[0]}")/support/xtest.sh"
APP=""

cleanup() {
  stop_app
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
need "$XRECORD" Xvfb xdotool convert compare sox xlogo

# ---------------------------------------------------------------- X server and the window

# A fresh server for the next window.
restart_xvfb() {  # depth
  stop_app
  start_xvfb "$1"
}

# Starts xrecord in $RUN (its own directory) with standard output in
# $RUN/stdout.raw; extra arguments go to xrecord.
start_app() {
  stop_app
  RUN=$WORK/run$((++runs))
  mkdir -p "$RUN"
  (cd "$RUN" && exec timeout 120 ${TRACE_WRITES:+strace -f -qq -e trace=write -e signal=none -o "$RUN/trace"} \
     "$XRECORD" "$@" >stdout.raw 2>stderr.txt) &
  APP=$!
  WID=$(timeout 10 xdotool search --sync --name '^xrecord$' | head -1)
  [ -n "$WID" ] || { fail "no xrecord window ($*)"; cat "$RUN/stderr.txt"; return 1; }
  wait_status idle || true
}
runs=0

stop_app() {
  if [ -n "$APP" ]; then kill "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; APP=""; fi
  # Sanitizer builds report on standard error.
  if [ -n "${RUN:-}" ] && grep -qE 'AddressSanitizer|runtime error' "$RUN/stderr.txt" 2>/dev/null; then
    fail "sanitizer report in $RUN"; head -20 "$RUN/stderr.txt"
  fi
}

# Menu entry i (0 = "input line" .. 6 = "output default"): press, drag, release.
menu() {
  read -r x y <<<"${BUTTON[audioMenu]}"
  xdotool mousemove --window "$WID" "$x" "$y" mousedown 1 sleep 0.3 \
    mousemove --window "$WID" "$x" $((225 + 16 * $1)) sleep 0.2 mouseup 1
}

shot() { import -window root "$WORK/shot.png"; }
pixel() { convert "$WORK/shot.png" -format "%[hex:p{$1,$2}]" info:; }
# Mean brightness (0 .. 1) of a rectangle of the last shot: WxH+X+Y.
mean() { convert "$WORK/shot.png" -crop "$1" +repage -colorspace gray -format '%[fx:mean]' info:; }

# Screen positions (the window sits at 0,0): inside corners of the drawing
# areas, and the status and error lines.
TIME_X=169 TIME_Y=11         # waveform, 500 x 128
SPEC_X=169 SPEC_Y=145        # spectrogram, 500 x 120
AXIS_X=127 AXIS_Y=145        # frequency scale, 40 x 120
LEVELS_RECT=40x128+127+11    # amplitude scale beside the waveform
SECONDS_RECT=500x18+169+266  # time scale below the spectrogram
STATUS_RECT=240x20+172+290   # status line in screen coordinates
ERROR_RECT=240x20+432+290    # error line

# Compares the status (or error) line with reference crop tests/data/xrec_<name>.png.
line_matches() {  # name rect
  shot
  convert "$WORK/shot.png" -crop "$2" +repage "$WORK/line.png"
  if [ -n "${XREC_UPDATE_GOLDEN:-}" ] && [ ! -f "$DATA/xrec_$1.png" ]; then
    cp "$WORK/line.png" "$DATA/xrec_$1.png"
    echo "wrote $DATA/xrec_$1.png"
  fi
  compare -metric AE "$WORK/line.png" "$DATA/xrec_$1.png" null: 2>/dev/null
}
wait_line() {  # name rect: up to 10 s
  for _ in $(seq 40); do line_matches "$1" "$2" && return 0; sleep 0.25; done
  return 1
}
wait_status() { wait_line "$1" "$STATUS_RECT"; }
wait_error() { wait_line "$1" "$ERROR_RECT"; }

# The red error line lies wholly inside the window, its white right border
# shown, and its text ends inside it: the last 8 columns before the border
# hold nothing but red.
error_line_fits() {  # what
  import -window "$WID" "$WORK/win.png"
  local width top=${ERROR_RECT##*+} red colours
  width=$(identify -format '%w' "$WORK/win.png")
  red=$(convert "$WORK/win.png" -crop "${width}x1+0+$((top + 10))" +repage txt:- |
    awk -F'[,:]' '/#FF0000/ { last = $1 } END { print last + 0 }')
  colours=$(convert "$WORK/win.png" -crop "8x16+$((red - 7))+$((top + 2))" +repage -format '%k' info:)
  if [ "$red" -gt 0 ] && [ $((red + 1)) -lt "$width" ] && [ "$colours" = 1 ] &&
     [ "$(convert "$WORK/win.png" -format "%[hex:p{$((red + 1)),$((top + 10))}]" info:)" = FFFFFF ]; then
    pass "$1: the error line fits the window (red up to x $red of $width)"
  else
    fail "$1: the error line is cut off (red up to x $red of $width; $colours colours at its end)"
  fi
}

# Samples: raw host-order (little-endian here) files for the capture PCM;
# xrecord's own files and stream are high byte first.
swap16() { dd conv=swab status=none; }

# ---------------------------------------------------------------- command line

restart_xvfb 24

out=$("$XRECORD" -version 2>&1)
[ "$out" = "xrecord: version 0.1 (from release 1.4.1)" ] && pass "-version" || fail "-version: $out"
out=$("$XRECORD" -info 2>&1)
[ "$out" = " X interface to collecting audio" ] && pass "-info" || fail "-info: $out"
out=$("$XRECORD" -help 2>&1)
grep -q -- "-buffer .*prescribe the length of the internal buffer in seconds" <<<"$out" && pass "-help" ||
  fail "-help: $out"
grep -q 'Import and Export read and write the file "timeData" in the current folder' <<<"$out" &&
  pass "-help names the file of Import and Export" || fail "-help says nothing of timeData: $out"
out=$("$XRECORD" -buffer 0 2>&1); rc=$?
[ $rc -eq 1 ] && [ "$out" = "xrecord: max_time must be greater than zero" ] && pass "-buffer 0" ||
  fail "-buffer 0: rc $rc, $out"

# ---------------------------------------------------------------- record, stop, export

# The capture PCM delivers as fast as it is read: 4000 samples every 10 ms,
# so a 120-second buffer takes about 5 seconds to fill.
sox -n -r 16000 -c 1 -b 16 -e signed -L -t raw "$WORK/speech.raw" synth 120 sine 300-3000 vol 0.05
export ALSA_TEST_IN=$WORK/speech.raw ALSA_TEST_OUT=$WORK/played.raw

start_app -buffer 120
click acquire
sleep 0.2
click playback
wait_error cant_play && pass "Play during a recording shows the error" || fail "Play during a recording: no error line"
click acquire
if wait_status idle; then
  click write_time
  wait_status idle_after_export || fail "Export: no idle status"
  size=$(stat -c %s "$RUN/timeData" 2>/dev/null || echo 0)
  # Stopped by the second press: whole chunks of 4000 samples, not the whole buffer.
  if [ "$size" -gt 0 ] && [ $((size % 8000)) -eq 0 ] && [ "$size" -lt 3840000 ]; then
    head -c "$size" "$WORK/speech.raw" | swap16 >"$WORK/expected"
    cmp -s "$WORK/expected" "$RUN/timeData" && pass "Record/stop/Export: $((size / 2)) samples as recorded" ||
      fail "Export: timeData differs from the captured samples"
  else
    fail "Record/stop: timeData has $size bytes"
  fi
  shot
  # The waveform is drawn in green3 in the waveform area.
  greens=$(convert "$WORK/shot.png" -crop 500x128+$TIME_X+$TIME_Y +repage -fill black +opaque '#00CD00' \
    -format '%[fx:mean*w*h]' info: | cut -d. -f1)
  [ "${greens:-0}" -gt 500 ] && pass "waveform drawn after recording" || fail "waveform: $greens green pixels"
else
  fail "Record/stop: no idle status after recording"
fi
[ -s "$RUN/stdout.raw" ] && fail "Record without Auto Pipe wrote to standard output"

# ---------------------------------------------------------------- Auto Pipe

# One second of a loud tone with a few samples of -32768 placed in it.
sox -n -r 16000 -c 1 -b 16 -e signed -L -t raw "$WORK/tone.raw" synth 3 sine 440 vol 0.5
for at in 100 7998 8000 20000 31998; do printf '\x00\x80' | dd of="$WORK/tone.raw" bs=1 seek=$at conv=notrunc status=none; done
export ALSA_TEST_IN=$WORK/tone.raw
# With strace at hand, the writes themselves are checked too.
TRACE_WRITES=$(command -v strace || true)
start_app -buffer 1
TRACE_WRITES=""
click autopipe
click acquire   # the one-second buffer fills and recording stops by itself
if wait_status idle; then
  head -c 32000 "$WORK/tone.raw" | swap16 >"$WORK/expected"
  # -32768 becomes -32767 (HL 80 01); the last sample is the mark.
  od -An -v -tx1 -w2 "$WORK/expected" | sed 's/ 80 00/ 80 01/' | head -n 15999 >"$WORK/expected.hex"
  echo " 80 00" >>"$WORK/expected.hex"
  od -An -v -tx1 -w2 "$RUN/stdout.raw" >"$WORK/got.hex"
  if cmp -s "$WORK/expected.hex" "$WORK/got.hex"; then
    pass "Auto Pipe: 16000 samples, marks replaced, ends with 0x8000"
  else
    fail "Auto Pipe stream: $(stat -c %s "$RUN/stdout.raw") bytes; $(diff "$WORK/expected.hex" "$WORK/got.hex" | head -4 | tr '\n' ' ')"
  fi
  if [ -f "$RUN/trace" ]; then
    # Each chunk goes out as 3999 samples and the held-back one (or the mark).
    writes=$(grep -E '^[0-9]+ +write\(1,' "$RUN/trace" | sed 's/.*= //' | tr '\n' ' ')
    [ "$writes" = "7998 2 7998 2 7998 2 7998 2 " ] && pass "Auto Pipe writes 3999 + 1 samples per chunk" ||
      fail "Auto Pipe writes: $writes"
  fi
else
  fail "Auto Pipe: recording did not stop by itself"
fi

# Recognise sends the same utterance; a second press sends it again.
click process
sleep 0.3
click process
sleep 0.5
if [ "$(stat -c %s "$RUN/stdout.raw")" -eq 96000 ] &&
   cmp -s <(head -c 32000 "$RUN/stdout.raw") <(tail -c 32000 "$RUN/stdout.raw") &&
   cmp -s <(head -c 32000 "$RUN/stdout.raw") <(tail -c 64000 "$RUN/stdout.raw" | head -c 32000); then
  pass "Recognise twice after Auto Pipe: the same utterance three times"
else
  fail "Recognise: stream of $(stat -c %s "$RUN/stdout.raw") bytes"
fi

# ---------------------------------------------------------------- Import, waveform, Play

# 8000 samples of 0, 4000 of 640, 4000 of -640 (high byte first), one
# second in all. The waveform is scaled to the signal: the largest sample,
# 640, is within 2% of full scale (655.36), which spans the 62 pixels from
# the middle (y 64) to the top tick, so 640 is drawn 61 pixels above the
# middle (y 3) and -640 as far below it (y 125). The scale beside it reads
# 2%, 0, -2%; the time scale below the spectrogram 0 to 0.9 s in steps of
# 0.1 s.
start_app
{ head -c 16000 /dev/zero; printf '\x02\x80%.0s' $(seq 4000); printf '\xfd\x80%.0s' $(seq 4000); } >"$RUN/timeData"
click import
if wait_status idle; then
  shot
  ok=1
  for probe in "100 64" "300 3" "450 125"; do
    read -r x y <<<"$probe"
    [ "$(pixel $((TIME_X + x)) $((TIME_Y + y)))" = "00CD00" ] || { ok=0; echo "  no waveform at $x,$y"; }
    [ "$(pixel $((TIME_X + x)) $((TIME_Y + y + 2)))" = "696969" ] || { ok=0; echo "  waveform too thick at $x,$y"; }
  done
  [ $ok = 1 ] && pass "Import draws the waveform scaled to the signal, positive up" || fail "Import waveform"
  line_matches levels_2pct "$LEVELS_RECT" && pass "amplitude scale: 2%, 0, -2% of full scale" ||
    fail "amplitude scale differs from tests/data/xrec_levels_2pct.png"
  line_matches seconds_1s "$SECONDS_RECT" && pass "time scale: 0 to 0.9 s" ||
    fail "time scale differs from tests/data/xrec_seconds_1s.png"
else
  fail "Import: no idle status"
fi
# A signal at full scale: the scale reads 100%, and -32768 reaches the
# bottom tick (y 126), 32767 the top one (y 2).
{ printf '\x80\x00%.0s' $(seq 8000); printf '\x7f\xff%.0s' $(seq 8000); } >"$RUN/timeData"
click import
if wait_status idle; then
  shot
  [ "$(pixel $((TIME_X + 100)) $((TIME_Y + 126)))" = "00CD00" ] &&
    [ "$(pixel $((TIME_X + 400)) $((TIME_Y + 2)))" = "00CD00" ] &&
    [ "$(pixel $((TIME_X + 400)) $((TIME_Y + 1)))" = "696969" ] &&
    pass "full scale: from the bottom tick to the top one" || fail "full-scale waveform"
  line_matches levels_100pct "$LEVELS_RECT" && pass "amplitude scale: 100%, 0, -100%" ||
    fail "amplitude scale differs from tests/data/xrec_levels_100pct.png"
else
  fail "full-scale Import: no idle status"
fi
{ head -c 16000 /dev/zero; printf '\x02\x80%.0s' $(seq 4000); printf '\xfd\x80%.0s' $(seq 4000); } >"$RUN/timeData"
click import
wait_status idle || true
rm -f "$WORK/played.raw"
click playback
if wait_status idle && [ -f "$WORK/played.raw" ]; then
  swap16 <"$RUN/timeData" >"$WORK/expected"
  cmp -s "$WORK/expected" <(head -c 32000 "$WORK/played.raw") && pass "Play writes the buffer to the device" ||
    fail "Play: played samples differ ($(stat -c %s "$WORK/played.raw") bytes)"
else
  fail "Play: nothing played"
fi

# Import of 7 bytes gives 3 samples: Export writes 6 bytes back.
printf '\x00\x01\x00\x02\x00\x03\x07' >"$RUN/timeData"
click import
wait_status idle || true
click write_time
wait_status idle_after_export || true
[ "$(od -An -tx1 "$RUN/timeData" | tr -d ' \n')" = "000100020003" ] && pass "Import of 7 bytes: 3 samples" ||
  fail "Import of 7 bytes: $(od -An -tx1 "$RUN/timeData")"

# A file larger than the buffer: the first max_samp samples and an error.
start_app -buffer 1
head -c 40000 "$WORK/tone.raw" >"$RUN/timeData"
cp "$RUN/timeData" "$WORK/large"
click import
wait_error too_large && pass "Import of a file larger than the buffer shows the error" ||
  fail "Import of a large file: no error line"
error_line_fits "the longest error text"
click write_time
wait_status idle_after_export || true
cmp -s "$RUN/timeData" <(head -c 32000 "$WORK/large") && pass "Import of a large file keeps the first 16000 samples" ||
  fail "Import of a large file: $(stat -c %s "$RUN/timeData") bytes exported"

# ---------------------------------------------------------------- Recognise on empty, errors

start_app
click process
wait_error nothing_to_recognise && pass "Recognise on an empty buffer shows the error" ||
  fail "Recognise on an empty buffer: no error line"
sleep 0.3
[ -s "$RUN/stdout.raw" ] && fail "Recognise on an empty buffer wrote to standard output" ||
  pass "Recognise on an empty buffer writes nothing"
click dft_spect   # clears the error line, then reports its own
wait_error no_speech && pass "Spectrogram on an empty buffer shows the error" ||
  fail "Spectrogram on an empty buffer: no error line"
# Each action clears the previous error and shows its own; the status line
# goes back to idle instead of showing the refused action's progress beside
# the error (one status at a time).
for case in "write_time no_data_to_write" "playback no_speech_to_play" "import cant_open"; do
  read -r button error <<<"$case"
  click "$button"
  wait_error "$error" && pass "$button on an empty buffer: error $error" || fail "$button: no error $error"
  wait_status idle && pass "$button refused: status idle" || fail "$button refused: status not idle"
done
head -c 4000 /dev/zero >"$RUN/timeData"   # silence: no power in any bin
click import
wait_status idle || true
click dft_spect
wait_error too_small && pass "Spectrogram of silence shows the error" || fail "Spectrogram of silence: no error line"
# A FIFO named timeData is no plain file: refused at once, in both directions
# (opening it would wait for a writer or reader and freeze the window).
rm -f "$RUN/timeData"
mkfifo "$RUN/timeData"
for button in import write_time; do
  click dft_spect   # another error in between, so each check sees a fresh one
  wait_error too_small || true
  click "$button"
  wait_error cant_open && pass "$button of a FIFO: error cant_open" || fail "$button of a FIFO: no error line"
done
rm -f "$RUN/timeData"

# ---------------------------------------------------------------- no sound card

# The device named by AUDIODEV does not exist: Record and Play show the error
# in the error line, the window stays, and the imported buffer is kept (its
# waveform and spectrogram stay on show, Export writes it back unchanged).
export AUDIODEV=nosuchpcm
start_app
unset AUDIODEV
{ head -c 16000 /dev/zero; printf '\x02\x80%.0s' $(seq 4000); printf '\xfd\x80%.0s' $(seq 4000); } >"$RUN/timeData"
cp "$RUN/timeData" "$WORK/imported"
click import
wait_status idle || fail "no sound card: Import did not finish"
click dft_spect
wait_status idle_after_spectrogram || fail "no sound card: no spectrogram"
shot
convert "$WORK/shot.png" -crop 500x120+$SPEC_X+$SPEC_Y +repage "$WORK/spectrogram.png"
for case in "acquire no_device_record capture" "playback no_device_play playback"; do
  read -r button error direction <<<"$case"
  click "$button"
  wait_error "$error" && pass "$button without a device: error $error" || fail "$button without a device: no error line"
  wait_status idle || fail "$button without a device: no idle status"
  error_line_fits "$button without a device"
  kill -0 "$APP" 2>/dev/null && pass "$button without a device: the window stays" ||
    fail "$button without a device: xrecord ended: $(cat "$RUN/stderr.txt")"
  grep -q "^xrecord: SaudioOpen: snd_pcm_open(\"nosuchpcm\", $direction): " "$RUN/stderr.txt" &&
    pass "$button without a device: the reason on standard error" || fail "$button: stderr $(cat "$RUN/stderr.txt")"
done
# One line of ours per failure on standard error, none of ALSA's own.
lines=$(grep -c '' "$RUN/stderr.txt")
[ "$lines" = 2 ] && ! grep -q '^ALSA lib' "$RUN/stderr.txt" && pass "no sound card: one line per failure on standard error" ||
  fail "no sound card: standard error holds $lines lines: $(head -5 "$RUN/stderr.txt")"
shot
[ "$(pixel $((TIME_X + 300)) $((TIME_Y + 3)))" = "00CD00" ] && pass "no sound card: the waveform stays" ||
  fail "no sound card: waveform gone after the failed Record"
convert "$WORK/shot.png" -crop 500x120+$SPEC_X+$SPEC_Y +repage "$WORK/spectrogram-after.png"
[ "$(compare -metric AE "$WORK/spectrogram.png" "$WORK/spectrogram-after.png" null: 2>&1)" = 0 ] &&
  [ "$(convert "$WORK/spectrogram.png" -format '%k' info:)" -gt 10 ] &&
  pass "no sound card: the spectrogram stays" || fail "no sound card: spectrogram changed by the failed Record"
click acquire   # the toggle went back off: pressing again tries again
wait_error no_device_record && pass "Record again without a device: the same error" || fail "second Record: no error"
click write_time
wait_status idle_after_export || true
cmp -s "$RUN/timeData" "$WORK/imported" && pass "no sound card: the buffer is kept" ||
  fail "no sound card: Export wrote $(stat -c %s "$RUN/timeData") bytes, not the imported buffer"
[ -s "$RUN/stdout.raw" ] && fail "no sound card: something written to standard output"

# ---------------------------------------------------------------- Audio menu

names=(input_line input_mic input_default output_line output_headphones output_speakers output_default)
for i in "${!names[@]}"; do
  menu "$i"
  wait_status "menu_${names[$i]}" && pass "menu entry ${names[$i]}" || fail "menu entry ${names[$i]}: status text"
done

# ---------------------------------------------------------------- spectrogram at two depths

# A 1000 Hz tone lights bin 15, row 104 of 120 from the top.
for depth in 24 8; do
  restart_xvfb "$depth"
  start_app -buffer 2
  sox -n -r 16000 -c 1 -b 16 -e signed -B -t raw "$RUN/timeData" synth 2 sine 1000 vol 0.3
  click import
  wait_status idle || true
  click dft_spect
  if wait_status idle_after_spectrogram; then
    shot
    row() { mean "480x1+$((SPEC_X + 10))+$((SPEC_Y + $1))"; }
    lit=$(row 104) up1=$(row 103) down1=$(row 105) above=$(row 96) below=$(row 112)
    top=$(mean "480x60+$((SPEC_X + 10))+$SPEC_Y")
    if awk -v l="$lit" -v u="$up1" -v d="$down1" -v a="$above" -v b="$below" -v t="$top" \
         'BEGIN{exit !(l > 0.85 && l > u && l > d && a < l - 0.3 && b < l - 0.3 && t < 0.5)}'; then
      pass "spectrogram of 1000 Hz at depth $depth: row 104 brightest ($lit; 103, 105: $up1, $down1; 96, 112: $above, $below)"
    else
      fail "spectrogram at depth $depth: rows 96, 103, 104, 105, 112: $above $up1 $lit $down1 $below; top $top"
    fi
    # The frequency scale labels sit beside it in cyan.
    cyan=$(convert "$WORK/shot.png" -crop 40x120+$AXIS_X+$AXIS_Y +repage -fill black +opaque cyan -format '%[fx:mean*w*h]' info: | cut -d. -f1)
    [ "${cyan:-0}" -gt 40 ] && pass "frequency scale drawn at depth $depth" || fail "frequency scale: $cyan cyan pixels"
    # Covering and uncovering repaints the spectrogram from its copy.
    xlogo -geometry 300x80+200+210 2>/dev/null &
    logo=$!
    sleep 0.5
    kill $logo; wait $logo 2>/dev/null
    sleep 0.3
    shot
    again=$(row 104)
    awk -v a="$again" 'BEGIN{exit !(a > 0.85)}' && pass "expose repaints at depth $depth" || fail "expose at depth $depth: $again"
    if [ "$depth" = 24 ]; then
      # An empty file emptied the buffer: the spectrogram reports it and does
      # not paint the previous tone again.
      : >"$RUN/timeData"
      click import
      wait_status idle || true
      click dft_spect
      wait_error no_speech || fail "Spectrogram after an empty Import: no error line"
      shot
      stale=$(row 104)
      awk -v s="$stale" 'BEGIN{exit !(s < 0.5)}' && pass "empty buffer: no stale spectrogram" ||
        fail "empty buffer: spectrogram of the previous data shown again (row 104: $stale)"
    fi
  else
    fail "spectrogram at depth $depth: no idle status"
  fi
done

# ---------------------------------------------------------------- toolkit options

restart_xvfb 24
display=$DISPLAY
RUN=$WORK/toolkit
mkdir -p "$RUN"
(cd "$RUN" && unset DISPLAY && exec timeout 60 "$XRECORD" -display "$display" -geometry +30+40 -buffer 2 >stdout.raw 2>stderr.txt) &
APP=$!
WID=$(timeout 10 xdotool search --sync --name '^xrecord$' | head -1)
if [ -n "$WID" ] && xwininfo -id "$WID" | grep -q 'Absolute upper-left X:  30' &&
   xwininfo -id "$WID" | grep -q 'Absolute upper-left Y:  40'; then
  pass "-display and -geometry reach the toolkit"
else
  fail "-display/-geometry: $(cat "$RUN/stderr.txt")"
fi
stop_app

# Quit ends the program with status 0.
start_app
click quitbutton
for _ in $(seq 40); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP" 2>/dev/null; then
  fail "Quit: still running"
else
  wait "$APP"; rc=$?; APP=""
  [ $rc -eq 0 ] && pass "Quit exits with status 0" || fail "Quit: status $rc"
fi
stop_app

finish
