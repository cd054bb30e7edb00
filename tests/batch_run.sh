#!/bin/bash
# scripts/batch with two jobs over a small list: every readable file gets the
# PLP and LNA bytes of running the programs by hand, equal names in two
# folders do not clash, an unreadable file is listed at the end (status 1)
# without stopping the rest, a second run skips what is done and redoes only a
# file whose output is gone, the decoder command writes the phone strings, and
# the machine-file form of the command line gives the same outputs.
set -u
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
ref=$TARNO_DATA_DIR/ref
bin=$TARNO_BIN_DIR
batch=$TARNO_SOURCE_DIR/scripts/batch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
fail=0
bad() { echo "FAIL: $*"; fail=1; }

cd "$tmp"
mkdir -p corpus/a corpus/b
cp "$ref/speech1.raw" corpus/a/utt.raw
cp "$ref/speech2.raw" corpus/b/utt.raw
cp "$ref/speech3.raw" corpus/b/third.raw
printf '%s\n' corpus/a/utt.raw corpus/b/utt.raw corpus/b/missing.raw corpus/b/third.raw >list

# The expected bytes: each file through the programs by hand.
for f in a/utt b/utt b/third; do
  mkdir -p want/$(dirname $f)
  "$bin/featplp" corpus/$f.raw want/$f.plp
  "$bin/featnorm" want/$f.plp | "$bin/netrun" "$ref/fixture.wts" - want/$f.lna
done
cmp -s want/a/utt.plp "$ref/speech1.plp" || bad "hand-made features differ from the reference"

runBatch() {  # runBatch LOG ARGS...: runs the script, keeps output and status
  local log=$1; shift
  "$batch" -b "$bin" -w "$ref/fixture.wts" "$@" >"$log" 2>"$log.err"
  echo $?
}
summary() { grep '^batch: [0-9]* files:' "$1" | sed 's/; outputs in .*//'; }

# First run: three done, the missing file listed, no partial outputs left.
status=$(runBatch run1 -j 2 -l list -o out)
[ "$status" = 1 ] || bad "first run exited $status, not 1"
[ "$(summary run1)" = "batch: 4 files: 3 done, 0 skipped (outputs exist), 1 failed" ] ||
  bad "first run summary: $(summary run1)"
[ "$(sed -n '/^failed:$/,$p' run1)" = "failed:
  $tmp/corpus/b/missing.raw" ] || bad "failed list: $(sed -n '/^failed:$/,$p' run1)"
grep -q 'missing.raw' run1.err || bad "no message names the unreadable file"
for f in a/utt b/utt b/third; do
  for x in plp lna; do cmp -s want/$f.$x out/$f.$x || bad "out/$f.$x differs"; done
done
[ -z "$(find out -name '*.part' -o -name 'missing*')" ] || bad "leftovers: $(find out -name '*.part' -o -name 'missing*')"

# Second run: nothing redone (the outputs keep their times), then one output
# removed is made again.
touch -d '2000-01-01' out/a/utt.lna out/b/third.lna
status=$(runBatch run2 -j 2 -l list -o out)
[ "$(summary run2)" = "batch: 4 files: 0 done, 3 skipped (outputs exist), 1 failed" ] ||
  bad "second run summary: $(summary run2)"
[ "$(stat -c %Y out/a/utt.lna)" = "$(date -d 2000-01-01 +%s)" ] || bad "a done file was redone"
rm out/b/third.lna
status=$(runBatch run3 -j 2 -o out corpus/a/utt.raw corpus/b/utt.raw corpus/b/third.raw)
[ "$status" = 0 ] || bad "third run exited $status"
[ "$(summary run3)" = "batch: 3 files: 1 done, 2 skipped (outputs exist), 0 failed" ] ||
  bad "third run summary: $(summary run3)"
cmp -s want/b/third.lna out/b/third.lna || bad "redone out/b/third.lna differs"

# A decoder command: its output on each LNA file becomes NAME.phn.
status=$(runBatch run4 -j 2 -o dec -d 'wc -c' corpus/a/utt.raw corpus/b/utt.raw)
[ "$status" = 0 ] || bad "decoder run exited $status"
for f in a/utt b/utt; do
  [ "$(cat dec/$f.phn 2>/dev/null)" = "$(stat -c %s want/$f.lna)" ] || bad "dec/$f.phn holds '$(cat dec/$f.phn 2>/dev/null)'"
done

# The same command line with a machine file (":" is this machine).
echo 2/: >hosts
status=$(runBatch run5 --sshloginfile hosts -l list -o viaSsh)
[ "$status" = 1 ] || bad "machine-file run exited $status"
diff -r out viaSsh >/dev/null || bad "machine-file run gave other outputs"

# Bad use: one message, status 1, nothing run.
for args in "-j 0 corpus/a/utt.raw" "-l nolist" "-w none.wts corpus/a/utt.raw"; do
  # shellcheck disable=SC2086
  "$batch" -b "$bin" -w "$ref/fixture.wts" -o bad $args >badrun 2>&1 && bad "batch $args succeeded"
  [ "$(grep -c '^batch: ' badrun)" = 1 ] || bad "batch $args said: $(cat badrun)"
done
[ ! -e bad ] || [ -z "$(ls bad)" ] || bad "a refused run wrote outputs"

[ $fail -eq 0 ] && echo "batch runs as expected"
exit $fail
