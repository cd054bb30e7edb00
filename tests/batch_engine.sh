#!/bin/bash
# The batch engine (tarnobatch) and scripts/batch over it: the outputs are
# the bytes of the programs' chain (featplp; featnorm | netrun; lnadecode
# -model) with -j 1 and -j 2; files that cannot be trusted (missing, a
# folder, a WAVE of another rate, the first 100 bytes of a WAVE, a WAVE cut
# short, text named .wav) fail alone, listed, with no output left; names
# with blanks and newlines from a NUL-separated list; a Kaldi-style list
# names the outputs by id; an interrupted run leaves no part and the same
# command finishes it; an input that is one of the run's outputs is refused
# before any work; without the engine a stage's warning and features
# without a frame fail the file too; the installed name shows in the usage;
# --slurm without a cluster says so in one line, and on a full file system
# leaves no run folder.
set -u
tmp=$(mktemp -d)
mounted=""
trap '[ -z "$mounted" ] || umount "$mounted"; rm -rf "$tmp"' EXIT
ref=$TARNO_DATA_DIR/ref
bin=$TARNO_BIN_DIR
engine=$bin/tarnobatch
batch=$TARNO_SOURCE_DIR/scripts/batch
model=$bin/../share/tarno/en40
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
fail=0
bad() { echo "FAIL: $*"; fail=1; }
[ -x "$engine" ] || { echo "FAIL: no $engine"; exit 1; }

cd "$tmp" || exit 1
mkdir -p c/a c/b
cp "$ref/speech1.raw" c/a/u.raw
cp "$ref/speech2.raw" c/b/u.raw
cp "$ref/speech3.raw" "c/b/with blank.raw"
cp "$ref/speech1.raw" $'c/b/new\nline.raw'
# A WAVE file of the same samples (low byte first after a 44-byte header).
wave() {  # wave RATE RAW OUT
  python3 - "$@" <<'PY'
import struct, sys
rate, raw, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = bytearray(open(raw, 'rb').read())
data[0::2], data[1::2] = data[1::2], data[0::2]
hdr = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 1, rate, 2 * rate, 2, 16)
open(out, 'wb').write(hdr + b'data' + struct.pack('<I', len(data)) + bytes(data))
PY
}
wave 16000 "$ref/speech2.raw" c/a/w.wav
good=(c/a/u.raw c/b/u.raw "c/b/with blank.raw" $'c/b/new\nline.raw' c/a/w.wav)

# The expected bytes: each file through the programs.
for f in "${good[@]}"; do
  b=${f#c/}; b=want/${b%.*}
  mkdir -p "${b%/*}"
  "$bin/featplp" "$f" "$b.plp" && "$bin/featnorm" "$b.plp" | "$bin/netrun" "$model/net.wts" - "$b.lna" &&
    "$bin/lnadecode" -model "$model" <"$b.lna" >"$b.phn" || bad "the programs failed on ${f@Q}"
done

# Files to fail: each is listed and leaves nothing.
mkdir c/bad c/bad/folder.raw
wave 8000 "$ref/speech1.raw" c/bad/rate8k.wav
head -c 100 c/a/w.wav >c/bad/broken.wav
head -c 20000 c/a/w.wav >c/bad/cut.wav
printf 'hello' >c/bad/notaudio.wav
head -c 400 "$ref/speech1.raw" >c/bad/short.raw
yes 'this is a text file, not samples' | head -c 3000 >c/bad/text.raw
badFiles=(c/bad/missing.raw c/bad/folder.raw c/bad/rate8k.wav c/bad/broken.wav c/bad/cut.wav
          c/bad/notaudio.wav c/bad/text.raw c/bad/short.raw)

# The engine, -j 1 and -j 2, the names from a NUL-separated list.
printf '%s\0' "${good[@]}" "${badFiles[@]}" >list0
for j in 1 2; do
  "$engine" -m "$model" -j $j -0 -l list0 -o out$j >run$j.txt 2>run$j.err
  status=$?
  [ "$status" = 1 ] || bad "-j $j: status $status: $(cat run$j.err)"
  grep -q "^tarnobatch: 13 files: 5 done, 0 skipped (outputs exist), 8 failed" run$j.txt ||
    bad "-j $j summary: $(head -1 run$j.txt)"
  [ "$(sed -n '/^failed:$/,$p' run$j.txt | tail -n +2 | sort)" = "$(printf '  %s\n' "${badFiles[@]}" | sort)" ] ||
    bad "-j $j failed list: $(sed -n '/^failed:$/,$p' run$j.txt)"
  diff -r want out$j >diff$j.txt || bad "-j $j outputs differ from the programs': $(head -3 diff$j.txt)"
done
for f in "${badFiles[@]}"; do
  grep -qF "$f" run1.err || bad "no message names $f: $(cat run1.err)"
done
grep -q 'rate8k.wav.*8000 Hz' run1.err || bad "the 8 kHz WAVE: $(grep rate8k run1.err)"
grep -q 'text.raw failed: this looks like text' run1.err || bad "the text file: $(grep text.raw run1.err)"
grep -q 'short.raw failed: no frames' run1.err || bad "a file shorter than a window: $(grep short.raw run1.err)"
for f in broken cut; do
  grep -q "$f.wav failed: .*cut short" run1.err || bad "the cut WAVE $f: $(grep $f.wav run1.err)"
done

# scripts/batch over the engine: the same files fail, status 1, and the
# outputs of the good ones are the programs'.
"$batch" -b "$bin" -m "$model" -j 2 -o viaScript "${good[@]}" "${badFiles[@]}" >script.txt 2>script.err
status=$?
[ "$status" = 1 ] && grep -q '^batch: 13 files: 5 done, 0 skipped (outputs exist), 8 failed' script.txt ||
  bad "scripts/batch: status $status, $(head -1 script.txt)"
[ -z "$(find viaScript -name '*part*' -o -path '*bad*' -type f)" ] || bad "scripts/batch left $(find viaScript -path '*bad*')"
diff -r want viaScript -x .batch.lock >/dev/null || bad "scripts/batch outputs differ"

# Without the engine (a programs' folder without tarnobatch) each file runs
# through the programs: a stage's warning and features without a frame fail
# the file there too.
mkdir programs
for p in featplp featnorm netrun lnadecode; do ln -s "$bin/$p" programs/$p; done
"$batch" -b programs -m "$model" -j 2 -o viaPrograms c/a/u.raw c/bad/text.raw c/bad/short.raw >programs.txt 2>programs.err
status=$?
[ "$status" = 1 ] && grep -q '^batch: 3 files: 1 done, 0 skipped (outputs exist), 2 failed' programs.txt ||
  bad "without the engine: status $status, $(cat programs.txt programs.err)"
[ "$(find viaPrograms -type f ! -name .batch.lock | sort | tr '\n' ' ')" = "viaPrograms/a/u.lna viaPrograms/a/u.phn viaPrograms/a/u.plp " ] ||
  bad "without the engine: $(find viaPrograms -type f)"
cmp -s want/a/u.phn viaPrograms/a/u.phn || bad "without the engine: a/u.phn differs"

# A Kaldi-style list: "id path", the path may hold blanks.
printf 'utt1 c/a/u.raw\nutt2\tc/b/with blank.raw\n' >wav.scp
"$engine" -m "$model" -scp -l wav.scp -o scp >scp.txt 2>scp.err || bad "scp list: $(cat scp.err)"
for x in plp lna phn; do
  cmp -s want/a/u.$x scp/utt1.$x && cmp -s "want/b/with blank.$x" scp/utt2.$x || bad "scp list: utt*.$x differ"
done
"$batch" -b "$bin" -m "$model" --scp wav.scp -o scp2 >scp2.txt 2>&1 && diff -r scp scp2 -x .batch.lock >/dev/null ||
  bad "scripts/batch --scp: $(cat scp2.txt)"
printf 'utt1 gunzip -c x.gz |\n' >pipe.scp
"$engine" -m "$model" -scp -l pipe.scp -o pipe >pipe.txt 2>&1 && bad "a command in an scp list was taken"
grep -q 'is a command' pipe.txt || bad "scp command: $(cat pipe.txt)"

# An interrupted run: killed while files are in hand, no part left, the
# outputs it made complete; the same command finishes the rest.
mkdir many
for i in $(seq 200); do ln "c/b/u.raw" many/f$i.raw; done
"$engine" -m "$model" -j 2 -o cut many/*.raw >cut.txt 2>cut.err &
pid=$!
for _ in $(seq 1000); do [ -n "$(find cut -name '*.lna' 2>/dev/null | head -1)" ] && break; sleep 0.01; done
kill -TERM $pid
wait $pid
status=$?
made=$(find cut -name '*.lna' | wc -l)
if [ "$status" = 0 ] && [ "$made" = 200 ]; then
  echo "note: the run ended before it could be interrupted"
else
  [ "$status" = 130 ] && grep -q 'interrupted' cut.err || bad "interrupted: status $status, $(cat cut.err)"
  [ -z "$(find cut -name '*.part.*')" ] || bad "interrupted run left $(find cut -name '*.part.*' | head -3)"
  for f in cut/*.lna; do cmp -s want/b/u.lna "$f" || bad "interrupted run: $f differs"; done
  "$engine" -m "$model" -j 2 -o cut many/*.raw >resume.txt 2>resume.err || bad "resumed: $(cat resume.err)"
  grep -q "200 files: $((200 - made)) done, $made skipped" resume.txt || bad "resumed: $(head -1 resume.txt)"
  for i in $(seq 200); do
    cmp -s want/b/u.lna cut/f$i.lna && cmp -s want/b/u.phn cut/f$i.phn && cmp -s want/b/u.plp cut/f$i.plp ||
      bad "resumed: f$i differs"
  done
fi

# An input that is one of the run's outputs: refused, nothing done.
mkdir own
cp "$ref/speech1.raw" own/rec.plp
for how in engine script; do
  rm -rf own/rec.lna own/rec.phn
  if [ $how = engine ]; then (cd own && "$engine" -m "$model" -o . rec.plp) >own.txt 2>&1
  else (cd own && "$batch" -b "$bin" -m "$model" -o "$PWD" rec.plp) >own.txt 2>&1; fi
  status=$?
  [ "$status" = 1 ] && grep -q 'rec.plp is one of the outputs' own.txt || bad "$how, own output: status $status, $(cat own.txt)"
  cmp -s own/rec.plp "$ref/speech1.raw" && [ ! -e own/rec.lna ] || bad "$how: the input was overwritten"
done

# The installed name in the usage.
mkdir -p inst/bin
ln -s "$batch" inst/bin/tarno-batch
PATH=$tmp/inst/bin:$PATH tarno-batch >usage.txt 2>&1
grep -q '^usage: tarno-batch ' usage.txt || bad "installed usage: $(head -1 usage.txt)"

# --slurm where no cluster answers: one line with the way to start one;
# nothing written.
mkdir -p stub
printf '#!/bin/sh\necho "sinfo: error: resolve_ctls_from_dns_srv: res_nsearch error: Unknown host" >&2\nexit 1\n' >stub/sinfo
printf '#!/bin/sh\necho "sbatch: error: DNS SRV lookup failed" >&2\nexit 1\n' >stub/sbatch
chmod +x stub/*
PATH=$tmp/stub:$PATH "$batch" -b "$bin" -m "$model" -o noslurm c/a/u.raw --slurm --wait >noslurm.txt 2>&1
status=$?
[ "$status" = 1 ] && [ "$(wc -l <noslurm.txt)" = 1 ] && grep -q 'no Slurm cluster answers.*scripts/slurm-local start' noslurm.txt ||
  bad "no cluster: status $status, $(cat noslurm.txt)"
[ ! -e noslurm ] || bad "no cluster: the output folder was made"

# --slurm on a full file system: the run folder does not stay.
mkdir full
if mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
  mounted=$tmp/full
  printf '#!/bin/sh\nexit 0\n' >stub/sinfo
  for i in $(seq 300); do ln c/a/u.raw "many/long name number $i of a list that fills the disk.raw"; done
  head -c 1M /dev/zero >full/filler 2>/dev/null
  PATH=$tmp/stub:$PATH "$batch" -b "$bin" -m "$model" -o full/out many/*.raw --slurm >full.txt 2>&1
  status=$?
  [ "$status" = 1 ] && grep -q 'cannot write the run folder' full.txt || bad "full file system: status $status, $(cat full.txt)"
  [ -z "$(find full -name '.batch-*')" ] || bad "full file system: left $(find full -name '.batch-*')"
else
  echo "note: no tmpfs could be mounted; the full file system case is not run"
fi

[ $fail -eq 0 ] && echo "the batch engine gives the programs' bytes and fails what cannot be trusted"
exit $fail
