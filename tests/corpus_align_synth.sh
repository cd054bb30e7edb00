#!/bin/bash
# phonealign on synthesised speech whose phone timing is known exactly: a
# few clean flite utterances go through the chain with the shipped model and
# are aligned to their phone strings; the boundaries found must lie within
# two frames of the synthesiser's. Then the verdicts (an utterance dropped and
# taken back by a later run) and bad input.
set -u

BIN=${TARNO_BIN_DIR:?}
TOOLS=${TARNO_TOOLS_DIR:?}
SRC=${TARNO_SOURCE_DIR:?}
MODEL=$SRC/models/en40
WORK=$(mktemp -d /tmp/corpus_align.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for p in flite sox python3; do
  if ! command -v $p >/dev/null; then echo "skipped: $p is not installed"; exit 0; fi
done
C=$WORK/c
"$TOOLS/mkcorpus" -seed 3 -ntrain 2 -nvalid 1 -ntest 1 -clean "$C" 2>/dev/null ||
  { echo "FAIL: mkcorpus"; exit 1; }
mv "$C/lab" "$C/exact"
awk -F'\t' 'NR > 1 { print $1 }' "$C/utts.tsv" | sed "s|.*|$C/raw/&.raw|" | xargs "$BIN/wavstream" |
  "$BIN/featplp" -online | "$BIN/featnorm" | "$BIN/netrun" "$MODEL/net.wts" - - > "$WORK/all.lna"
SETS=train,valid,test-seen,test-heldout
cp "$C/utts.tsv" "$WORK/utts.orig"

if "$TOOLS/phonealign" -model "$MODEL" -set $SETS "$C" "$WORK/all.lna" 2>"$WORK/err"; then
  pass "aligned"
else
  fail "phonealign: $(cat "$WORK/err")"
fi
grep -q "^phonealign: 5 utterances aligned; 0 clearly wrong" "$WORK/err" &&
  pass "summary line" || fail "summary: $(cat "$WORK/err")"

# Boundaries: the segments of both label files matched in order by phone
# name (longest common subsequence); the start of every matched segment but
# the first compared.
result=$(python3 - "$C" <<'EOF'
import os, sys
c = sys.argv[1]
def segs(p):
    return [(l.split()[2], int(l.split()[0])) for l in open(p) if l.strip()]
total = within = unmatched = worst = 0
for f in sorted(os.listdir(c + "/exact")):
    a, b = segs(c + "/exact/" + f), segs(c + "/lab/" + f)
    n, m = len(a), len(b)
    L = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n - 1, -1, -1):
        for j in range(m - 1, -1, -1):
            L[i][j] = L[i + 1][j + 1] + 1 if a[i][0] == b[j][0] else max(L[i + 1][j], L[i][j + 1])
    unmatched += n - L[0][0]
    i = j = 0
    while i < n and j < m:
        if a[i][0] == b[j][0]:
            if i > 0:
                d = abs(a[i][1] - b[j][1])
                total += 1
                within += d <= 2
                worst = max(worst, d)
            i, j = i + 1, j + 1
        elif L[i + 1][j] >= L[i][j + 1]:
            i += 1
        else:
            j += 1
print(total, within, unmatched, worst)
EOF
)
read -r total within unmatched worst <<<"$result"
echo "boundaries: $total compared, $within within two frames, worst $worst, $unmatched segments unmatched"
if [ "${total:-0}" -ge 100 ] && [ $((within * 100)) -ge $((total * 95)) ] && [ "$worst" -le 4 ] &&
   [ "$unmatched" -le 2 ]; then
  pass "boundaries within two frames of the synthesiser's"
else
  fail "boundaries: $result"
fi
cmp -s "$C/utts.tsv" "$WORK/utts.orig" && pass "nothing dropped, table unchanged" ||
  fail "table changed"
[ "$(awk -F'\t' 'NR > 1' "$C/align.tsv" | wc -l)" = 5 ] && pass "align.tsv" || fail "align.tsv"

# Phones that cannot fit: with a minimum of 12 frames per phone every
# utterance is too short; those of the -drop sets are dropped, the others
# marked, and a later run that keeps them gives their sets back.
"$TOOLS/phonealign" -model "$MODEL" -mindur 12 -set $SETS -drop train "$C" "$WORK/all.lna" 2>"$WORK/err"
if [ "$(awk -F'\t' 'NR > 1 { print $2 }' "$C/utts.tsv" | paste -sd' ')" = \
     "drop-train drop-train valid test-seen test-heldout" ] &&
   grep -q "suspect:too-short" "$C/align.tsv"; then
  pass "dropped only in the -drop sets"
else
  fail "verdicts: $(cat "$WORK/err") $(cut -f2 "$C/utts.tsv" | paste -sd' ')"
fi
"$TOOLS/phonealign" -model "$MODEL" -set $SETS "$C" "$WORK/all.lna" 2>/dev/null
cmp -s "$C/utts.tsv" "$WORK/utts.orig" && pass "sets given back" || fail "sets not given back"

# Bad input: a clear message, a non-zero status, the table untouched.
awk -F'\t' '$2 == "train" { print $1 }' "$C/utts.tsv" | sed "s|.*|$C/raw/&.raw|" |
  xargs "$BIN/wavstream" | "$BIN/featplp" -online | "$BIN/featnorm" |
  "$BIN/netrun" "$MODEL/net.wts" - - > "$WORK/train.lna"
check_error() {  # what expected-message args...
  local what=$1 want=$2
  shift 2
  if "$TOOLS/phonealign" "$@" 2>"$WORK/err" >/dev/null; then
    fail "$what: accepted"
  elif ! grep -q -- "$want" "$WORK/err"; then
    fail "$what: message $(cat "$WORK/err")"
  elif ! cmp -s "$C/utts.tsv" "$WORK/utts.orig"; then
    fail "$what: the table changed"
  else
    pass "$what"
  fi
}
check_error "too few utterances" "2 utterances, expected 5" -model "$MODEL" -set $SETS "$C" \
  "$WORK/train.lna"
check_error "too many utterances" "more utterances than the 2" -model "$MODEL" -set train "$C" \
  "$WORK/all.lna"
check_error "frames differ" "has 145 frames, the table says 178" -model "$MODEL" -set valid "$C" \
  "$WORK/all.lna"
# Without -model the shipped model beside the program; a program without one
# says so.
if "$TOOLS/phonealign" -set $SETS "$C" "$WORK/all.lna" 2>/dev/null &&
   cmp -s "$C/utts.tsv" "$WORK/utts.orig"; then
  pass "the shipped model by default"
else
  fail "no default model"
fi
mkdir -p "$WORK/bin"
cp "$TOOLS/phonealign" "$WORK/bin/"
TOOLS=$WORK/bin check_error "no model" "no model folder: name one with -model" -set $SETS "$C" "$WORK/all.lna"
check_error "unknown set" "no utterances of the sets" -model "$MODEL" -set nosuch "$C" "$WORK/all.lna"

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
