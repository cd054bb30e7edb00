#!/bin/bash
# The batch combination: lnareverse gives back its input when applied twice
# and keeps the end-of-utterance marks where they were; lnamerge refuses
# streams of different lengths or with marks on different frames, naming the
# file and the frame; tarnobatch -combine (and scripts/batch -c over it)
# writes the bytes of the shell form
#   featnorm | netrun FWD; featnorm | lnareverse | netrun BACK | lnareverse;
#   lnamerge the two; lnadecode -model
# for a backward network (marked reverse 1) and a second forward one.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ref=$TARNO_DATA_DIR/ref
bin=$TARNO_BIN_DIR
model=$bin/../share/tarno/en40
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
fail=0
bad() { echo "FAIL: $*"; fail=1; }
for p in lnamerge lnareverse tarnobatch; do [ -x "$bin/$p" ] || { echo "FAIL: no $bin/$p"; exit 1; }; done
cd "$tmp" || exit 1
flags() { od -A n -t u1 -v -w"$2" "$1" | awk '{print $1}'; }

# lnareverse: byte-coded features (13 channels, 16-byte frames) and LNA
# frames (40 phones); the reversed stream differs, its flags do not.
for c in "stream.norm -ninp 13 16" "stream.lna -nphones 40 41"; do
  set -- $c
  "$bin/lnareverse" $2 $3 "$ref/$1" rev || bad "lnareverse $2 $3 failed"
  "$bin/lnareverse" $2 $3 <rev | cmp -s - "$ref/$1" || bad "lnareverse $2 twice is not the input"
  cmp -s rev "$ref/$1" && bad "lnareverse $2 changed nothing"
  [ "$(flags rev $4)" = "$(flags "$ref/$1" $4)" ] || bad "lnareverse $2 moved the flags"
done
# The first frame of the reversed LNA stream is the last of its first utterance.
[ "$(head -c 41 rev | tail -c 40 | od -A n -t u1)" = "$(head -c $((267 * 41)) "$ref/stream.lna" | tail -c 40 | od -A n -t u1)" ] ||
  bad "lnareverse: the first frame is not the first utterance's last"

# lnamerge: the shell form's pieces for two recordings.
mkdir back fwd2 want2 want3
cp "$model/net.wts" back/ && cp "$model/net.wts" fwd2/
{ cat "$model/network.txt"; echo "reverse 1"; } >back/network.txt
cp "$model/network.txt" fwd2/
for f in 1 2; do
  cp "$ref/speech$f.raw" s$f.raw
  "$bin/featplp" s$f.raw s$f.plp && "$bin/featnorm" s$f.plp >s$f.norm &&
    "$bin/netrun" "$model" s$f.norm s$f.fwd.lna && "$bin/netrun" fwd2 s$f.norm s$f.fwd2.lna &&
    "$bin/lnareverse" -ninp 13 s$f.norm | "$bin/netrun" back - - | "$bin/lnareverse" >s$f.back.lna &&
    "$bin/lnamerge" s$f.fwd.lna s$f.back.lna -o want2/s$f.lna 2>err ||
    bad "the shell form failed on speech$f: $(cat err)"
  "$bin/lnamerge" -nphones 40 s$f.fwd.lna - s$f.fwd2.lna <s$f.back.lna >want3/s$f.lna ||
    bad "lnamerge of three failed"
  for w in want2 want3; do "$bin/lnadecode" -model "$model" <$w/s$f.lna >$w/s$f.phn; done
done
cmp -s s1.back.lna s1.fwd.lna && bad "the backward network gave the forward one's bytes"
cmp -s want2/s1.lna s1.fwd.lna && bad "the merge is the forward stream itself"

# Refusals: one line naming the file and the frame, status 1, no output.
head -c $((100 * 41)) s1.fwd.lna >cut.lna
cat s1.fwd.lna s2.fwd.lna >a.lna
cat s2.fwd.lna s1.fwd.lna >b.lna
while IFS='|' read -r args message; do
  rm -f out.lna
  "$bin/lnamerge" $args -o out.lna 2>err
  status=$?
  [ $status = 1 ] || bad "lnamerge $args: status $status"
  grep -qF "$message" err || bad "lnamerge $args: $(cat err)"
  [ ! -e out.lna ] || bad "lnamerge $args left an output"
done <<'CASES'
s1.fwd.lna cut.lna|cut.lna ends after 100 frames but s1.fwd.lna goes on
a.lna b.lna|b.lna: frame 136 ends an utterance but a.lna's frame 136 does not
s1.fwd.lna|expected two or more LNA streams to merge
-nphones 39 s1.fwd.lna s2.fwd.lna|are the frames for a phone set of 39 phones (-nphones)?
CASES

# tarnobatch -combine and scripts/batch -c: the shell form's bytes.
"$bin/tarnobatch" -m "$model" -combine back -o got2 s1.raw s2.raw >log 2>&1 || bad "tarnobatch -combine back: $(cat log)"
"$bin/tarnobatch" -m "$model" -combine back,fwd2 -o got3 s1.raw s2.raw >log 2>&1 || bad "tarnobatch -combine back,fwd2: $(cat log)"
BUILD=${bin%/bin} "$TARNO_SOURCE_DIR/scripts/batch" -b "$bin" -m "$model" -c back -c fwd2 -o gotb s1.raw s2.raw >log 2>&1 ||
  bad "scripts/batch -c: $(cat log)"
for f in s1 s2; do
  for x in lna phn; do
    cmp -s got2/$f.$x want2/$f.$x || bad "tarnobatch -combine back: $f.$x differs from the shell form"
    cmp -s got3/$f.$x want3/$f.$x || bad "tarnobatch -combine back,fwd2: $f.$x differs from the shell form"
    cmp -s gotb/$f.$x want3/$f.$x || bad "scripts/batch -c back -c fwd2: $f.$x differs from the shell form"
  done
done
"$bin/tarnobatch" -m "$model" -combine nowhere -o none s1.raw >log 2>&1 && bad "-combine of no folder worked"
grep -q "nowhere" log || bad "-combine nowhere: $(cat log)"
exit $fail
