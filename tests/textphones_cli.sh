#!/bin/bash
# textphones: the reference phones of text lines (flite's lexicon mapped to
# the shipped phone set), named lines keeping their names, in the format
# phonescore reads; errors name what is missing.
set -u
BIN=${TARNO_BIN_DIR:?}
. "$(dirname "${BASH_SOURCE[0]}")/support/xtest.sh"   # pass, fail, need, finish
need "$BIN/textphones" "$BIN/phonescore" flite
WORK=$(mktemp -d /tmp/textphones.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Named and unnamed lines, blank and comment lines passed over, a name with
# no words, a text that begins with '-' (not one of flite's options).
printf '%s\n' 'u1: hello world' '' '# a comment' '  the birch canoe  ' 'u3:' '-hello' >"$WORK/texts.txt"
cat >"$WORK/expected" <<'END'
u1: hh ah l ow w er l d
dh ah b er ch k ah n uw
u3:
hh ah l ow
END
if "$BIN/textphones" "$WORK/texts.txt" "$WORK/got" 2>"$WORK/err" && cmp -s "$WORK/expected" "$WORK/got"; then
  pass "phones of named and unnamed lines"
else
  fail "textphones: $(cat "$WORK/got" "$WORK/err" 2>/dev/null)"
fi
# Standard input and output when no files are named.
out=$(echo "hello world" | "$BIN/textphones")
[ "$out" = "hh ah l ow w er l d" ] && pass "standard input to standard output" || fail "stdin: $out"

# phonescore takes the output as its reference: a recogniser that got one
# phone wrong in "hello world" scores 1 substitution in 8 phones.
echo 'u1: hello world' | "$BIN/textphones" >"$WORK/ref.txt"
echo 'u1: hh ah l ow w er l t' >"$WORK/hyp.txt"
total=$("$BIN/phonescore" "$WORK/ref.txt" "$WORK/hyp.txt" | tail -n 1)
[[ $total == *"8 "*"1 "*"12.5"* ]] && pass "phonescore reads it: $total" || fail "phonescore: $total"

# Failures: a flite that cannot run, a phone map that is not there.
out=$(echo hello | "$BIN/textphones" -flite /nonexistent/flite 2>&1); rc=$?
[ $rc -ne 0 ] && [[ $out == *"cannot run /nonexistent/flite"* ]] && pass "missing flite: $out" ||
  fail "missing flite: rc $rc, $out"
out=$(echo hello | "$BIN/textphones" -phonemap "$WORK/none.tab" 2>&1); rc=$?
[ $rc -ne 0 ] && [[ $out == *"none.tab"* ]] && pass "missing phone map named" || fail "missing phone map: rc $rc, $out"
finish
