#!/bin/bash
# The corpus maker as a whole on a tiny corpus: the folder layout and table,
# sets disjoint in sentences and held-out voices, byte-for-byte repetition
# from a seed (also with another number of workers), going on after an
# interruption, the progress line, and bad input (clear message, non-zero
# status, a finished corpus left as it was).
set -u

TOOLS=${TARNO_TOOLS_DIR:?}
SRC=${TARNO_SOURCE_DIR:?}
MK=$TOOLS/mkcorpus
WORK=$(mktemp -d /tmp/corpus_make.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for p in flite sox; do
  # 77: CTest reports the test as skipped, not passed.
  if ! command -v $p >/dev/null; then echo "skipped: $p is not installed"; exit 77; fi
done
ESPEAK=()
[ -x "$TOOLS/espeaksynth" ] && ESPEAK=(-espeak "$TOOLS/espeaksynth")
SIZES=(-seed 5 -ntrain 6 -nvalid 2 -ntest 2)

# A corpus, then the same with one worker instead of two: identical files.
if "$MK" "${SIZES[@]}" -jobs 2 "${ESPEAK[@]}" "$WORK/a" 2>"$WORK/a.err"; then
  pass "made a corpus"
else
  fail "mkcorpus failed: $(cat "$WORK/a.err")"
fi
"$MK" "${SIZES[@]}" -jobs 1 "${ESPEAK[@]}" "$WORK/b" 2>/dev/null
if diff -r "$WORK/a" "$WORK/b" >/dev/null; then pass "same seed, same bytes"; else fail "two runs differ"; fi
[ -f "$WORK/a/READY" ] && pass "READY written" || fail "no READY"

# Progress: utterances, hours and time left.
if grep -Eq '^mkcorpus: 12/12 utterances, [0-9.]+ h of speech, [0-9.]+x real time \([0-9.]+x per core\), 0m00s left \(done\)$' "$WORK/a.err"; then
  pass "progress line"
else
  fail "progress line: $(tail -1 "$WORK/a.err")"
fi

# The table: header, sets, frames from the sample count, label files that
# cover exactly those frames, phone strings without edge silence.
T=$WORK/a/utts.tsv
[ "$(head -1 "$T")" = "$(printf 'id\tset\tvoice\tsentence\tframes\ttext')" ] && pass "header" || fail "header: $(head -1 "$T")"
counts=$(tail -n +2 "$T" | cut -f2 | sort | uniq -c | awk '{printf "%s=%s ", $2, $1}')
[ "$counts" = "test-heldout=2 test-seen=2 train=6 valid=2 " ] && pass "set sizes" || fail "set sizes: $counts"
bad=$(tail -n +2 "$T" | while IFS=$'\t' read -r id set voice sent frames text; do
  bytes=$(stat -c %s "$WORK/a/raw/$id.raw")
  [ "$frames" -eq $((bytes / 2 / 256)) ] || echo "$id: frames $frames for $bytes bytes"
  awk -v f="$frames" -v id="$id" '
    BEGIN { at = 0 }
    { if ($1 != at || $2 <= $1) print id ": label line " NR " breaks the cover"; at = $2 }
    END { if (at != f) print id ": labels end at " at ", not " f }' "$WORK/a/lab/$id.lab"
  phn=$(cat "$WORK/a/phn/$id.phn")
  case " $phn " in " sil "*|*" sil ") echo "$id: edge silence in '$phn'" ;; esac
  case "$phn" in *"sil sil"*) echo "$id: repeated sil in '$phn'" ;; esac
done)
[ -z "$bad" ] && pass "frames, labels and phone strings" || fail "$bad"

# Sentences: training, validation and test disjoint; held-out voices only in
# test-heldout, and never there a seen voice.
sents() { tail -n +2 "$T" | awk -F'\t' -v s="$1" '$2 ~ s { print $4 }' | sort -u; }
sents '^train$' >"$WORK/tr"; sents '^valid$' >"$WORK/va"; sents '^test' >"$WORK/te"
overlap=$(cat "$WORK/tr" "$WORK/va" "$WORK/te" | sort | uniq -d)
[ -z "$overlap" ] && pass "sentence sets disjoint" || fail "shared sentences: $overlap"
held=$(tail -n +2 "$T" | awk -F'\t' '$2 == "test-heldout" { print $3 }' | sort -u)
seen=$(tail -n +2 "$T" | awk -F'\t' '$2 != "test-heldout" { print $3 }' | sort -u)
both=$(printf '%s\n%s\n' "$held" "$seen" | sort | uniq -d)
[ -z "$both" ] && echo "$held" | grep -q flite-awb && pass "held-out voices" || fail "held-out voices: $held / $both"

# Interrupted: two utterances lost their label files (the mark of a finished
# utterance) and READY is gone; a second run makes just those two again.
rm "$WORK/a/READY" "$WORK/a/lab/tr00003.lab" "$WORK/a/lab/th00001.lab"
"$MK" "${SIZES[@]}" -jobs 1 "${ESPEAK[@]}" "$WORK/a" 2>"$WORK/again.err"
if diff -r "$WORK/a" "$WORK/b" >/dev/null; then pass "interrupted run completed, same bytes"; else fail "restart differs"; fi

# Short phrases (-short 1): every training and validation utterance says one
# to three consecutive words of its sentence, with at least 0.3 s of
# silence before them; the test sets are those of the corpus without it.
"$MK" "${SIZES[@]}" -short 1 "${ESPEAK[@]}" "$WORK/s" 2>"$WORK/s.err" || fail "-short: $(cat "$WORK/s.err")"
bad=$(paste "$WORK/s/utts.tsv" "$WORK/b/utts.tsv" | tail -n +2 |
  while IFS=$'\t' read -r id set v1 s1 f1 text id2 set2 v2 s2 f2 full; do
    case $set in
      train|valid)
        n=$(echo "$text" | wc -w)
        { [ "$n" -ge 1 ] && [ "$n" -le 3 ] && case " $full " in *" $text "*) true ;; *) false ;; esac; } ||
          echo "$id: '$text' of '$full'"
        grep -q ' short' "$WORK/s/cond/$id" || echo "$id: no short mark"
        # 0.3 s is 18.75 frames of 256 samples.
        awk 'NR == 1 && !($3 == "sil" && $2 >= 18) { print FILENAME ": " $0 }' "$WORK/s/lab/$id.lab"
        ;;
      *) cmp -s "$WORK/s/raw/$id.raw" "$WORK/b/raw/$id.raw" && [ "$text" = "$full" ] || echo "$id: test utterance changed" ;;
    esac
  done)
[ -z "$bad" ] && pass "-short phrases" || fail "-short: $bad"
check_error "mkcorpus: -short must be 0 to 1 (got 1.5)" "$MK" -short 1.5 "$WORK/d"

# Another seed, another corpus.
"$MK" -seed 6 -ntrain 6 -nvalid 2 -ntest 2 "$WORK/c" 2>/dev/null
cmp -s "$WORK/a/utts.tsv" "$WORK/c/utts.tsv" && fail "seed 6 gives seed 5's table" || pass "another seed differs"

# Bad input.
check_error() {  # expected-message-pattern args...
  local want=$1 err rc
  shift
  err=$("$@" 2>&1 >/dev/null)
  rc=$?
  if [ $rc -ne 0 ] && echo "$err" | grep -q -- "$want"; then pass "$want"; else fail "$*: status $rc, '$err'"; fi
}
check_error "mkcorpus: .*/a was made with other settings" "$MK" -seed 9 -ntrain 6 -nvalid 2 -ntest 2 "$WORK/a"
[ -f "$WORK/a/READY" ] && pass "the finished corpus kept its READY" || fail "READY removed by a refused run"
check_error "mkcorpus: -ntrain, -nvalid and -ntest must be at least 1 (got 0, 3, 3)" "$MK" -ntrain 0 -nvalid 3 -ntest 3 "$WORK/d"
check_error "mkcorpus: -jobs must be 1 to 64 (got 0)" "$MK" -jobs 0 "$WORK/d"
check_error "mkcorpus: -festshare must be 0 to 1 (got 2)" "$MK" -festshare 2 "$WORK/d"
check_error "mkcorpus: cannot run the espeaksynth program /nonexistent" "$MK" -espeak /nonexistent "$WORK/d"
check_error "mkcorpus: cannot read the phone map /nonexistent.tab" "$MK" -phonemap /nonexistent.tab "$WORK/d"
check_error "mkcorpus: no sentences found in $WORK/none" "$MK" -fortunes "$WORK/none" -devil "" "$WORK/d"
touch "$WORK/file"
check_error "mkdir(\"$WORK/file/sub\")" "$MK" -ntrain 2 -nvalid 1 -ntest 1 "$WORK/file/sub"
check_error "cannot run /nonexistent/flite" "$MK" -ntrain 2 -nvalid 1 -ntest 1 -flite /nonexistent/flite "$WORK/e"
[ ! -f "$WORK/e/READY" ] && pass "no READY after a failed run" || fail "READY after a failed run"
check_error "is not complete" "$MK" -ntrain 2 -nvalid 1 -ntest 1 -flite /nonexistent/flite "$WORK/e"
check_error "make-corpus: the seed must be a whole number: \"x1\"" "$SRC/scripts/make-corpus" "$WORK/f" x1

# The reference phones of a text: flite's lexicon through the phone map, as
# in phn/ (no sil at the ends; flite's "ax" is "ah").
want="dh ah b er ch k ah n uw s l ih d aa n dh ah s m uw dh p l ae ng k s"
got=$("$MK" -refphones "the birch canoe slid on the smooth planks" 2>&1)
[ "$got" = "$want" ] && pass "-refphones" || fail "-refphones: '$got'"
check_error "too many file arguments" "$MK" -refphones "a word" "$WORK/g"

if [ $failures -eq 0 ]; then echo "corpus_make: all passed"; exit 0; fi
echo "corpus_make: $failures failed"
exit 1
