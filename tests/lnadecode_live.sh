#!/bin/bash
# lnadecode at the end of a live chain: the line of an utterance comes out as
# soon as its last frame is in, while the input stays open.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"; for p in ${pid:-} ${pid2:-}; do kill "$p" 2>/dev/null; done; true' EXIT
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

# A long utterance whose end has not come yet: the phones that every path
# agrees on come out while the input stays open.
mkfifo "$dir/in2" "$dir/out2"
"$TARNO_BIN_DIR/lnadecode" "$dir/p.phi" "$dir/p.priors" < "$dir/in2" > "$dir/out2" &
pid2=$!
exec 5> "$dir/in2" 6< "$dir/out2"
for i in $(seq 100); do  # five frames of a, five of b
  printf '\000\000\377\000\000\377\000\000\377\000\000\377\000\000\377' >&5
  printf '\000\377\000\000\377\000\000\377\000\000\377\000\000\377\000' >&5
done
got=$(timeout 20 head -c 8 <&6) || true
[ "$got" = "a b a b " ] || { echo "FAIL: got '$got' while the utterance goes on, expected 'a b a b '"; exit 1; }
exec 5>&-
wait "$pid2"
pid2=
echo "lnadecode writes each utterance when its last frame arrives, and its settled phones before"
