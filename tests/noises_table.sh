#!/bin/bash
# scripts/make-noises takes the fields of its table as they stand: a row
# whose kind or licence holds a backslash escape or a further tab, or whose
# package is not a plain Debian package name (a path out of ROOT), is
# refused naming its line, before anything is converted; a good table gives
# one row of noises.tsv per sound with the fields unchanged.
set -u
command -v sox >/dev/null || { echo "SKIP: sox is missing"; exit 77; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
noises=$TARNO_SOURCE_DIR/scripts/make-noises
fail=0
bad() { echo "FAIL: $*"; fail=1; }

mkdir -p "$tmp/root/fake-sounds/usr/share/fake" "$tmp/outside"
sox -R -n -r 16000 -c 1 -b 16 "$tmp/root/fake-sounds/usr/share/fake/tone.wav" synth 0.5 sine 440 2>/dev/null
cp "$tmp/root/fake-sounds/usr/share/fake/tone.wav" "$tmp/outside/tone.wav"
good=$'fake-sounds\tusr/share/fake/tone.wav\ttone\tmachine\tCC0-1.0'

# Each bad row comes second, after a good one: the message names line 2 and
# nothing is made.
while IFS='|' read -r row want; do
  printf '%s\n%b\n' "$good" "$row" >"$tmp/table"
  rm -rf "$tmp/out"
  ROOT=$tmp/root NOISE_TABLE=$tmp/table "$noises" "$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" = 1 ] || bad "row ${row@Q}: status $status"
  grep -q "table:2: .*$want" "$tmp/err" || bad "row ${row@Q}: $(cat "$tmp/err")"
  [ ! -e "$tmp/out/noises.tsv" ] && [ -z "$(ls "$tmp/out/raw" 2>/dev/null)" ] ||
    bad "row ${row@Q}: outputs made"
done <<'EOF2'
fake-sounds\tusr/share/fake/tone.wav\tx\tmachine\\nextra-row\\tfake\tCC0-1.0|backslash
fake-sounds\tusr/share/fake/tone.wav\tx\tmachine\tCC0-1.0\tfake|tab
fake-sounds/../../outside\ttone.wav\tx\tmachine\tCC0-1.0|bad package name
Fake-Sounds\tusr/share/fake/tone.wav\tx\tmachine\tCC0-1.0|bad package name
fake-sounds\tusr/share/fake/tone.wav\tx\tmachine|five fields
EOF2

# A good table: the fields as written, the seconds computed.
printf '%s\n%s\n' "$good" $'fake-sounds\tusr/share/fake/tone.wav\tsecond\tcrowd noise\tGPL-2+ or CC-BY-SA-3.0' >"$tmp/table"
ROOT=$tmp/root NOISE_TABLE=$tmp/table "$noises" "$tmp/out" 2>"$tmp/err" || bad "good table: $(cat "$tmp/err")"
want=$'name\tkind\tpackage\tlicence\tseconds\ntone\tmachine\tfake-sounds\tCC0-1.0\t0.50\nsecond\tcrowd noise\tfake-sounds\tGPL-2+ or CC-BY-SA-3.0\t0.50'
[ "$(cat "$tmp/out/noises.tsv")" = "$want" ] || bad "good table gave: $(cat -A "$tmp/out/noises.tsv")"

[ $fail -eq 0 ] && echo "make-noises takes its table's fields as they stand"
exit $fail
