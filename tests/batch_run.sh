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

cd "$tmp" || exit 1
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

# Bad use: one message, the status (2 for a command line that does not fit
# the usage, which is then shown), nothing run.
while IFS='|' read -r want args; do
  # shellcheck disable=SC2086
  "$batch" -b "$bin" -w "$ref/fixture.wts" -o bad $args >badrun 2>&1
  status=$?
  [ "$status" = "$want" ] || bad "batch $args exited $status, not $want"
  [ "$(grep -c '^batch: ' badrun)" = 1 ] || bad "batch $args said: $(cat badrun)"
  [ "$want" = 1 ] || grep -q '^usage: ' badrun || bad "batch $args shows no usage"
done <<'EOF'
2|-j 0 corpus/a/utt.raw
2|-o
2|-x corpus/a/utt.raw
2|-j 2
2|corpus/a/utt.raw --slurm --array=0-3
1|-l nolist
1|-w none.wts corpus/a/utt.raw
EOF
[ ! -e bad ] || [ -z "$(ls bad)" ] || bad "a refused run wrote outputs"
"$batch" >badrun 2>&1
status=$?
[ "$status" = 2 ] && grep -q '^usage: ' badrun || bad "no arguments: status $status, said $(head -1 badrun)"

# A program folder whose programs are the real ones but for STAGE, which
# runs the script given: stand STAGE SCRIPT.
stand() {
  rm -rf stand; mkdir stand
  for p in featplp featnorm netrun lnadecode; do ln -s "$bin/$p" stand/$p; done
  rm "stand/$1"
  printf '#!/bin/bash\n%s\n' "$2" >"stand/$1"; chmod +x "stand/$1"
}
# A model folder beside the fixture weights: the shipped phone set and priors.
mkdir model
cp "$TARNO_SOURCE_DIR/models/en40/phones.phi" "$TARNO_SOURCE_DIR/models/en40/priors.txt" model/
export REAL=$bin
# A stage that fails after writing part of its output fails the file, also
# inside a pipe: status 1, no output and no part left (so that the next run
# does the file again).
while IFS='#' read -r stage script args; do
  stand "$stage" "$script"
  # shellcheck disable=SC2086
  status=$(runBatch stagerun -b stand -o staged $args corpus/a/utt.raw)
  [ "$status" = 1 ] || bad "$stage failing: status $status"
  [ "$(summary stagerun)" = "batch: 1 files: 0 done, 0 skipped (outputs exist), 1 failed" ] ||
    bad "$stage failing: $(summary stagerun)"
  left=$(find staged -type f ! -name .batch.lock)
  [ -z "$left" ] || bad "$stage failing left $left"
  rm -rf staged
done <<'EOF'
featplp#printf 'PLP' >"$2"; exit 1#
featnorm#"$REAL/featnorm" "$@" | head -c 160; exit 3#
netrun#"$REAL/netrun" "$@"; exit 1#
lnadecode#cat >/dev/null; echo h ae; exit 1#-m model
featnorm#"$REAL/featnorm" "$@" | head -c 160; exit 3#-d cat
EOF
# The same for a decoder command whose own pipe fails at its start.
status=$(runBatch stagerun -o staged -d 'false | cat' corpus/a/utt.raw)
[ "$status" = 1 ] && [ -z "$(find staged -type f ! -name .batch.lock)" ] ||
  bad "a failing decoder pipe: status $status, left $(find staged -type f)"
rm -rf staged

# Inputs that would write the same outputs: refused before anything runs,
# naming both. The same file under two names is one file.
mkdir -p clash/a
cp "$ref/speech1.raw" clash/a/x.raw; cp "$ref/speech1.raw" clash/a/x.wav; cp "$ref/speech1.raw" clash/a/x
while IFS='|' read -r one two; do
  status=$(runBatch clashrun -j 2 -o clashed "$one" "$two")
  [ "$status" = 1 ] || bad "$one and $two: status $status"
  grep -qF "$one and $two would both write" clashrun.err || bad "$one and $two: $(cat clashrun.err)"
  [ ! -e clashed ] || bad "$one and $two: the refused run made its output folder"
done <<'EOF'
clash/a/x.wav|clash/a/x.raw
clash/a/x|clash/a/x.raw
EOF
status=$(runBatch clashrun -j 2 -o clashed clash/a/x.raw ./clash//a/x.raw)
[ "$(summary clashrun)" = "batch: 1 files: 1 done, 0 skipped (outputs exist), 0 failed" ] ||
  bad "one file under two names: $(summary clashrun) $(cat clashrun.err)"

# Two runs into one folder at once: the second waits for the first (whose
# featplp is slowed down) and then finds everything done.
stand featplp 'sleep 1; exec "$REAL/featplp" "$@"'
"$batch" -b stand -m "$bin/../share/tarno/en40" -w "$ref/fixture.wts" -j 1 -o twice -l list \
  >first 2>first.err &
firstRun=$!
for _ in $(seq 100); do
  [ -e twice/.batch.lock ] && ! flock -n twice/.batch.lock true && break
  sleep 0.05
done
status=$(runBatch second -j 2 -o twice -l list)
wait $firstRun
grep -q 'waiting for it to end' second.err || bad "the second run did not wait: $(cat second.err)"
[ "$(summary first)" = "batch: 4 files: 3 done, 0 skipped (outputs exist), 1 failed" ] ||
  bad "first of two runs: $(summary first)"
[ "$(summary second)" = "batch: 4 files: 0 done, 3 skipped (outputs exist), 1 failed" ] ||
  bad "second of two runs: $(summary second)"
for f in a/utt b/utt b/third; do
  for x in plp lna; do cmp -s want/$f.$x twice/$f.$x || bad "two runs: twice/$f.$x differs"; done
done

# An interrupted run (SIGTERM while the jobs are inside netrun) stops its
# jobs, leaves no part and no incomplete output, and says so (status 130).
stand netrun 'sleep 1; exec "$REAL/netrun" "$@"'
"$batch" -b stand -w "$ref/fixture.wts" -j 2 -o cut -l list >cut.txt 2>cut.err &
cutRun=$!
for _ in $(seq 200); do [ -n "$(find cut -name '*.plp.part.*' 2>/dev/null)" ] && break; sleep 0.05; done
kill -TERM $cutRun
wait $cutRun
status=$?
[ "$status" = 130 ] && grep -q '^batch: interrupted' cut.err || bad "interrupted run: status $status, $(cat cut.err)"
[ -z "$(find cut -name '*.part*')" ] || bad "interrupted run left $(find cut -name '*.part*')"
for f in $(cd cut && find . -name '*.lna'); do cmp -s "want/$f" "cut/$f" || bad "interrupted run: cut/$f differs"; done

# Any name the file system allows, from the command line, from a
# NUL-separated list and to another machine; the programs and the model in
# folders holding a quote.
# A file ./line.raw must not stand in for a name holding a newline.
mkdir -p names "it's bin" "it's model"
for p in featplp featnorm netrun lnadecode; do ln -s "$bin/$p" "it's bin/$p"; done
cp model/* "$TARNO_SOURCE_DIR/models/en40/net.wts" "it's model/"
cp "$ref/speech3.raw" line.raw
names=($'new\nline' $'tab\there' "it's" 'say "hi"' 'a b' '-dash' '$(touch INJECTED)' 'star*' 'back\slash')
for i in "${!names[@]}"; do cp "$ref/speech$((i % 2 + 1)).raw" "names/${names[i]}.raw"; done
"$bin/featnorm" want/a/utt.plp | "$bin/netrun" "it's model/net.wts" - want/n1.lna
"$bin/featnorm" want/b/utt.plp | "$bin/netrun" "it's model/net.wts" - want/n2.lna
for n in 1 2; do "$bin/lnadecode" model/phones.phi model/priors.txt <want/n$n.lna >want/n$n.phn; done
paths=(); for n in "${names[@]}"; do paths+=("names/$n.raw"); done
printf '%s\0' "${paths[@]}" >names.list0
# A stand-in for ssh that runs the command here as sshd would, through a
# shell: the names cross GNU parallel's quoting for other machines.
printf '#!/bin/bash\nwhile [[ $1 == -* ]]; do shift; done\nshift; [ "$1" != -- ] || shift\nexec bash -c "$*"\n' >fakessh
chmod +x fakessh
echo 2/otherhost >otherhosts
for how in args list0 ssh; do
  case $how in
    args) from=("${paths[@]}") ;;
    list0) from=(-0 -l names.list0) ;;
    ssh) from=(--sshloginfile otherhosts "${paths[@]}") ;;
  esac
  # A login shell other than bash ($SHELL) must not matter.
  SHELL=/bin/sh PARALLEL_SSH=$tmp/fakessh "$batch" -b "it's bin" -m "it's model" -j 2 -o "named $how" "${from[@]}" >named 2>named.err
  status=$?
  [ "$status" = 0 ] || bad "names ($how): status $status: $(cat named.err)"
  for i in "${!names[@]}"; do
    for x in lna phn; do
      cmp -s "want/n$((i % 2 + 1)).$x" "named $how/${names[i]}.$x" || bad "names ($how): ${names[i]@Q}.$x differs"
    done
  done
  [ "$(find "named $how" -type f -name '*.lna' -printf x | wc -c)" = ${#names[@]} ] ||
    bad "names ($how): other outputs: $(find "named $how" -name '*.lna')"
done
[ ! -e INJECTED ] && [ ! -e names/INJECTED ] || bad "a file name ran as a command"
# A tab is an ordinary character in a list of one name a line.
printf 'names/tab\there.raw\n' >names.list
status=$(runBatch tabrun -o tabbed -l names.list)
cmp -s want/b/utt.lna "tabbed/tab	here.lna" || bad "a tab in a newline list: status $status $(cat tabrun.err)"

[ $fail -eq 0 ] && echo "batch runs as expected"
exit $fail
