#!/bin/bash
# netrun in a live pipe: every frame it can compute reaches the reader before
# netrun waits for more input, whether the frames come one at a time or many
# in one write; the input stays open throughout.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"; [ -z "${pid:-}" ] || kill "$pid" 2>/dev/null; true' EXIT
mkfifo "$dir/in" "$dir/out"
# The fixture network: 13 inputs (16-byte frames in), 40 phones (41-byte
# frames out), delay 4.
"$TARNO_BIN_DIR/netrun" "$TARNO_DATA_DIR/ref/fixture.wts" - - < "$dir/in" > "$dir/out" &
pid=$!
exec 3> "$dir/in" 4< "$dir/out"
frames() {  # frames N FLAG: N byte-coded frames, the last with FLAG
  local i
  for ((i = 1; i <= $1; i++)); do
    if [ "$i" = "$1" ]; then printf "\\$(printf '%03o' "$2")"; else printf '\000'; fi
    printf '\200\200\200\200\200\200\200\200\200\200\200\200\200\000\000'
  done
}
expect() {  # expect BYTES WHAT: the reader gets BYTES more bytes in time
  local got
  got=$(timeout 20 head -c "$1" <&4 | wc -c) || true
  [ "$got" = "$1" ] || { echo "FAIL: $2: $got of $1 bytes while the input is open"; exit 1; }
}
# Ten frames in one write: six outputs (four wait for the delay).
frames 10 0 >&3
expect $((6 * 41)) "ten frames at once"
# One frame at a time: one output each.
for i in 1 2 3; do
  frames 1 0 >&3
  expect 41 "single frame $i"
done
# The end of the utterance: its frame and the four held back.
frames 1 128 >&3
expect $((5 * 41)) "end of the utterance"
exec 3>&-
wait "$pid"
pid=
echo "netrun passes each frame on before it waits for input"
