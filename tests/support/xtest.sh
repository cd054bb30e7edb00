# Helpers of the shell tests, sourced (not run) by tests/xrecord_*.sh:
# counting passes and failures, a private Xvfb, and xrecord's buttons.
#
#   . "$(dirname "${BASH_SOURCE[0]}")/support/xtest.sh"
#
# start_xvfb needs WORK, the test's scratch folder. Servers are stopped by
# process id (the container's process 1 does not reap orphans).

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Ends the test as skipped (status 77, CTest's skip) unless every command
# named is installed or an executable path.
need() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null || { echo "skipped: $p is not installed or not built"; exit 77; }
  done
}
# The test's last line and its exit status.
finish() {
  echo "$failures failure(s)"
  [ "$failures" -eq 0 ]
}

# ---------------------------------------------------------------- X server

XVFB=""
# Starts a private Xvfb with a screen of the given depth (24: TrueColor, 8:
# PseudoColor), stopping one started before, and exports DISPLAY for it.
start_xvfb() {  # depth
  stop_xvfb
  rm -f "$WORK/disp"
  Xvfb -displayfd 3 -screen 0 "1024x768x$1" -nolisten tcp -noreset 3>"$WORK/disp" 2>"$WORK/xvfb.log" &
  XVFB=$!
  for _ in $(seq 200); do [ -s "$WORK/disp" ] && break; sleep 0.05; done
  [ -s "$WORK/disp" ] || { echo "Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
  DISPLAY=:$(cat "$WORK/disp")
  export DISPLAY
}
stop_xvfb() {
  if [ -n "$XVFB" ]; then kill "$XVFB" 2>/dev/null; wait "$XVFB" 2>/dev/null; XVFB=""; fi
}

# ---------------------------------------------------------------- xrecord's window

# Button centres by widget name, in window coordinates as the window lays
# them out; WID is the window's id (xdotool search).
declare -A BUTTON=([acquire]="60 25" [process]="60 61" [playback]="60 90" [dft_spect]="60 113"
  [import]="60 136" [write_time]="60 159" [autopipe]="60 182" [audioMenu]="60 205" [quitbutton]="60 274")
click() { read -r x y <<<"${BUTTON[$1]}"; xdotool mousemove --window "$WID" "$x" "$y" click 1; }
