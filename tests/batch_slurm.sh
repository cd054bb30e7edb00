#!/bin/bash
# scripts/batch --slurm on a one-node Slurm cluster started here for the test
# (munged, slurmctld and slurmd, configuration, sockets and state in a
# temporary folder, free ports): a list of a few files and a missing one
# gives the same output bytes, the same report and the same status as a run
# on this machine; the missing file is reported; a later run without --wait
# does only what is not done and writes its report when the array ends.
# Every daemon started here is stopped at the end, also on failure. Where
# Slurm cannot start (no packages, not root, a daemon that does not come up)
# the test says why and exits 77, which ctest reports as skipped.
set -u
skipCode=77
tmp=$(mktemp -d)
bin=$TARNO_BIN_DIR
batch=$TARNO_SOURCE_DIR/scripts/batch
fail=0
bad() { echo "FAIL: $*"; fail=1; }
pids=()

stopAll() {
  if [ -n "${SLURM_CONF:-}" ] && [ -e "$tmp/slurmctld.ready" ]; then
    scancel --full --quiet --user=root </dev/null >/dev/null 2>&1
    for _ in $(seq 40); do
      [ -z "$(squeue -h -o %i 2>/dev/null </dev/null)" ] && break
      sleep 0.25
    done
  fi
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for i in "${pids[@]}"; do wait "$i" 2>/dev/null; done
  rm -rf "$tmp"
}
trap stopAll EXIT
trap 'exit 1' INT TERM
skip() {
  echo "SKIP: $*"
  for log in "$tmp"/*.log; do
    [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 5 "$log"; }
  done
  exit $skipCode
}

for p in munged slurmctld slurmd sbatch sinfo squeue scancel; do
  command -v $p >/dev/null || skip "$p is missing (Debian packages slurmctld slurmd slurm-client munge)"
done
[ "$(id -u)" = 0 ] || skip "slurmd runs jobs as their users and needs root"

# A port that nothing listens on (a connection is refused); the daemons
# would fail to start otherwise.
freePort() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo $p; return; }
  done
  echo 0
}

# munged with a key of its own, on a socket of its own.
mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool"
chmod 700 "$tmp/munge"
head -c 1024 /dev/urandom >"$tmp/munge/munge.key"
chmod 600 "$tmp/munge/munge.key"
munged -F --force --key-file="$tmp/munge/munge.key" --socket="$tmp/munge/socket" \
  --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munged.log" \
  --seed-file="$tmp/munge/seed" </dev/null >>"$tmp/munged.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$tmp/munge/socket" ] && break; sleep 0.05; done
[ -S "$tmp/munge/socket" ] || skip "munged did not start"

node=$(hostname -s)
hardware=$(slurmd -C </dev/null 2>/dev/null | head -n 1)
[[ $hardware == NodeName=* ]] || skip "slurmd -C does not describe this machine"
ctldPort=$(freePort) nodePort=$(freePort)
[ "$ctldPort" != 0 ] && [ "$nodePort" != 0 ] && [ "$ctldPort" != "$nodePort" ] ||
  skip "no free ports"
: >"$tmp/plugstack.conf"
cat >"$tmp/slurm.conf" <<EOF
ClusterName=tarnotest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$nodePort
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/socket
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
PlugStackConfig=$tmp/plugstack.conf
MailProg=/bin/true
ReturnToService=2
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
$hardware NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=debug Nodes=${hardware%% *} Default=YES MaxTime=INFINITE State=UP
EOF
sed -i "s/^NodeName=[^ ]*/NodeName=$node/; s/^PartitionName=debug Nodes=[^ ]*/PartitionName=debug Nodes=$node/" \
  "$tmp/slurm.conf"
export SLURM_CONF=$tmp/slurm.conf
slurmctld -D -i -f "$SLURM_CONF" </dev/null >>"$tmp/slurmctld.log" 2>&1 &
pids+=($!)
: >"$tmp/slurmctld.ready"
slurmd -D -f "$SLURM_CONF" </dev/null >>"$tmp/slurmd.log" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 120); do
  state=$(sinfo -h -N -o %T </dev/null 2>/dev/null)
  [ "$state" = idle ] && break
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || skip "a Slurm daemon ended at start"; done
  sleep 0.25
done
[ "$state" = idle ] || skip "the node did not become idle within 30 s (state '$state')"

# The files: three readable (one with a blank and a quote in its name) and
# a missing one.
cd "$tmp" || exit 1
ref=$TARNO_DATA_DIR/ref
mkdir -p corpus/a corpus/b
cp "$ref/speech1.raw" corpus/a/utt.raw
cp "$ref/speech2.raw" corpus/b/utt.raw
cp "$ref/speech3.raw" "corpus/b/it's third.raw"
files=(corpus/a/utt.raw corpus/b/utt.raw corpus/b/missing.raw "corpus/b/it's third.raw")
model=$TARNO_SOURCE_DIR/models/en40
summary() { grep '^batch: [0-9]* files:' "$1" | sed 's/; outputs in .*//'; }

"$batch" -b "$bin" -m "$model" -j 2 -o local "${files[@]}" >local.txt 2>local.err
localStatus=$?
[ "$localStatus" = 1 ] || bad "the local run exited $localStatus: $(cat local.err)"

"$batch" -b "$bin" -m "$model" -j 2 -o slurm "${files[@]}" --slurm --wait --quiet \
  </dev/null >slurm.txt 2>slurm.err
status=$?
[ "$status" = 1 ] || bad "the Slurm run exited $status: $(cat slurm.err)"
[ "$(summary slurm.txt)" = "batch: 4 files: 3 done, 0 skipped (outputs exist), 1 failed" ] ||
  bad "Slurm run: $(cat slurm.txt)"
[ "$(sed -n '/^failed:$/,$p' slurm.txt)" = "$(sed -n '/^failed:$/,$p' local.txt)" ] &&
  grep -qx "  $tmp/corpus/b/missing.raw" slurm.txt || bad "Slurm run's failed files: $(cat slurm.txt)"
grep -q 'missing.raw' slurm.err || bad "no message of the Slurm run names the missing file"
for f in a/utt.plp a/utt.lna a/utt.phn "b/it's third.lna" "b/it's third.phn"; do
  [ -s "local/$f" ] || bad "the local run wrote no $f"
done
diff -r local slurm >diff.txt || bad "Slurm outputs differ from the local run's: $(head -5 diff.txt)"

# Resumption without waiting: one output removed, the array does that file
# (and fails the missing one again) and a job after it writes the report.
rm "slurm/b/it's third.lna"
"$batch" -b "$bin" -m "$model" -o slurm "${files[@]}" --slurm --quiet </dev/null >submit.txt 2>submit.err
status=$?
[ "$status" = 0 ] || bad "submitting without --wait exited $status: $(cat submit.err)"
grep -q '^batch: 4 files: job array [0-9]* with 2 tasks for 2 files, 2 skipped' submit.txt ||
  bad "submitting without --wait: $(cat submit.txt)"
report=$(sed -n 's/.*the report will be in //p' submit.txt)
for _ in $(seq 240); do [ -e "$report" ] && break; sleep 0.25; done
if [ -e "$report" ]; then
  [ "$(summary "$report")" = "batch: 4 files: 1 done, 2 skipped (outputs exist), 1 failed" ] ||
    bad "the report of the array: $(cat "$report")"
  grep -qx "  $tmp/corpus/b/missing.raw" "$report" || bad "the report misses the failed file: $(cat "$report")"
else
  bad "no report after 60 s: $(squeue -h </dev/null)"
fi
cmp -s "local/b/it's third.lna" "slurm/b/it's third.lna" || bad "the redone output differs"
[ -z "$(find slurm local -name '*.part.*')" ] || bad "parts left: $(find slurm local -name '*.part.*')"

[ $fail -eq 0 ] && echo "batch on Slurm gives the local run's outputs"
exit $fail
