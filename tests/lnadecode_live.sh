#!/bin/bash
# lnadecode at the end of a live chain: the line of an utterance comes out as
# soon as its last frame is in, while the input stays open.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true' EXIT
printf 'PHI\n2\na 0 0 0 0\nb 0 0 0 0\n' > "$dir/p.phi"
printf 'a 0.5\nb 0.5\n' > "$dir/p.priors"
mkfifo "$dir/in" "$dir/out"
"$TARNO_BIN_DIR/lnadecode" "$dir/p.phi" "$dir/p.priors" < "$dir/in" > "$dir/out" &
pid=$!
exec 3> "$dir/in" 4< "$dir/out"
# Four frames of phone b, the last one ending the utterance.
printf '\000\377\000\000\377\000\000\377\000\200\377\000' >&3
if ! IFS= read -r -t 20 line <&4; then
  echo "FAIL: no line while the input is still open"; exit 1
fi
[ "$line" = "b" ] || { echo "FAIL: got '$line', expected 'b'"; exit 1; }
printf '\000\000\377\000\000\377\200\000\377' >&3
exec 3>&-
IFS= read -r -t 20 line <&4
[ "$line" = "a" ] || { echo "FAIL: second utterance gave '$line', expected 'a'"; exit 1; }
wait "$pid"
pid=
echo "lnadecode writes each utterance when its last frame arrives"
