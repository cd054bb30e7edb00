#!/bin/bash
# Words and frequency warps in batch runs. The engine's -words and -ctm
# outputs are the bytes lnawords (and lnawords -ctm, -jsgf) writes for the
# engine's own LNA stream, with -j 1 and -j 2, also through scripts/batch;
# without them nothing changes; a folder done without words gets its words
# on a later run asking for them. With -warps the outputs are those of the
# programs' chain with featplp -freqWarp at the warp the engine names, and on
# speech resampled by sox (formants scaled by F) the warp chosen undoes the
# scaling: about 1/F, and with -utt2spk one warp for all of a speaker's files.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ref=$TARNO_DATA_DIR/ref
bin=$TARNO_BIN_DIR
engine=$bin/tarnobatch
batch=$TARNO_SOURCE_DIR/scripts/batch
model=$bin/../share/tarno/en40
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
fail=0
bad() { echo "FAIL: $*"; fail=1; }
for p in tarnobatch lnawords featplp featnorm netrun lnadecode; do
  [ -x "$bin/$p" ] || { echo "FAIL: no $bin/$p"; exit 1; }
done

cd "$tmp" || exit 1
mkdir c
cp "$ref/speech1.raw" "$ref/speech3.raw" c/
cp "$ref/speech2.raw" "c/with blank.raw"
cp "$TARNO_DATA_DIR/chain_seven.raw" c/seven.raw
names=(speech1 speech3 "with blank" seven)

# Words: each file's .wrd against lnawords on the engine's .lna, file by
# file; the .ctm and the grammar's words against lnawords on the files' LNA
# streams one after the other (lnawords writes a line, or a block of -ctm
# lines, per utterance). -j 2 gives the bytes of -j 1.
for j in 1 2; do
  "$engine" -m "$model" -j $j -o w$j -words -ctm c/*.raw >w$j.txt 2>&1 || bad "-j $j: $(cat w$j.txt)"
done
"$engine" -m "$model" -o g -words -jsgf "$model/commands.gram" c/*.raw >g.txt 2>&1 ||
  bad "-jsgf: $(cat g.txt)"
diff -r w1 w2 >/dev/null || bad "-j 2 outputs differ from -j 1's"
lnas=() wrds=() ctms=() grams=()
for n in "${names[@]}"; do
  "$bin/lnawords" -model "$model" "w2/$n.lna" >want.wrd || bad "lnawords failed on $n"
  [ -s want.wrd ] || bad "lnawords wrote nothing for $n"
  cmp -s want.wrd "w2/$n.wrd" || bad "$n.wrd differs from lnawords'"
  lnas+=("w1/$n.lna") ctms+=("w1/$n.ctm") grams+=("g/$n.wrd")
done
cat "${lnas[@]}" | "$bin/lnawords" -model "$model" -ctm >want.ctm || bad "lnawords -ctm failed"
cat "${ctms[@]}" | cmp -s want.ctm - || bad ".ctm differ from lnawords -ctm's"
cat "${lnas[@]}" | "$bin/lnawords" -model "$model" -jsgf "$model/commands.gram" >want.gram ||
  bad "lnawords -jsgf failed"
cat "${grams[@]}" | cmp -s want.gram - || bad "the grammar's words differ from lnawords -jsgf's"
grep -qx seven w1/seven.wrd || bad "the seven fixture's words: $(cat w1/seven.wrd)"

# Without the options: no word files, the other outputs as with them.
"$engine" -m "$model" -j 2 -o plain c/*.raw >plain.txt 2>&1 || bad "plain run: $(cat plain.txt)"
[ -z "$(find plain -name '*.wrd' -o -name '*.ctm' -o -name '*.warp')" ] || bad "a plain run wrote words"
diff -r plain w1 -x '*.wrd' -x '*.ctm' >/dev/null || bad "asking for words changed the other outputs"
# A folder done without words: asked again with -words, every file runs again.
"$engine" -m "$model" -o plain -words c/*.raw >again.txt 2>&1
grep -q "4 files: 4 done, 0 skipped" again.txt || bad "words on a done folder: $(head -1 again.txt)"
diff -r plain w1 -x '*.ctm' >/dev/null || bad "words added later differ"
"$engine" -m "$model" -o plain -words c/*.raw >again2.txt 2>&1
grep -q "4 files: 0 done, 4 skipped" again2.txt || bad "a finished words run again: $(head -1 again2.txt)"

# scripts/batch passes the options to the engine.
"$batch" -b "$bin" -m "$model" -j 2 -o viaScript --words --ctm c/*.raw >script.txt 2>&1 ||
  bad "scripts/batch --words: $(cat script.txt)"
diff -r w1 viaScript -x .batch.lock >/dev/null || bad "scripts/batch --words outputs differ"

# Bad use: status 2 and a message.
for args in "-warps 0.9,x" "-warps 0" "-jsgf $model/commands.gram" "-warps" "-utt2spk utt2spk"; do
  "$engine" -m "$model" -o bad $args c/seven.raw >bad.txt 2>&1
  [ $? = 2 ] && grep -q '^tarnobatch: ' bad.txt || bad "$args: $(head -2 bad.txt)"
done

# Warps. The fixtures slowed and sped up by sox (speed F scales every
# frequency by F; -R: the same dither every run): the warp that undoes it is
# near 1/F: 1.14 for 0.88, whose nearest grid warp is 1.12, and 0.89 for
# 1.12, between 0.88 and 0.92. One grid step more is allowed, as the best
# warp of the fixtures unscaled is itself a step off 1.00 for some (the
# model's voices are not the fixtures'), and the scores of the low warps lie
# close together on sped-up speech.
if command -v sox >/dev/null; then
  for F in 0.88 1.12; do
    mkdir -p s$F
    for n in speech1 speech3; do
      sox -R -t raw -r 16000 -e signed -b 16 -c 1 -B c/$n.raw -t raw -B s$F/$n.raw speed $F rate 16000 \
        2>/dev/null || bad "sox failed"
    done
    "$engine" -m "$model" -j 2 -o v$F -warps auto s$F/*.raw >v$F.txt 2>&1 || bad "-warps: $(cat v$F.txt)"
    for n in speech1 speech3; do
      w=$(head -1 v$F/$n.warp)
      case $F in
        0.88) awk -v w="$w" 'BEGIN { exit !(w >= 1.08) }' || bad "$n slowed by 0.88: warp $w chosen, not 1.12 or 1.08" ;;
        1.12) awk -v w="$w" 'BEGIN { exit !(w <= 0.96) }' || bad "$n sped up by 1.12: warp $w chosen, not 0.88 to 0.96" ;;
      esac
      # The file names every warp of the grid once, the chosen one scoring highest.
      [ "$(tail -n +2 v$F/$n.warp | cut -d' ' -f1 | tr '\n' ' ')" = "0.88 0.92 0.96 1 1.04 1.08 1.12 " ] ||
        bad "$n.warp: $(cat v$F/$n.warp)"
      [ "$(tail -n +2 v$F/$n.warp | sort -k2,2gr | head -1 | cut -d' ' -f1)" = "$w" ] ||
        bad "$n.warp: $w is not the best: $(cat v$F/$n.warp)"
      # The outputs are the chain's at that warp.
      "$bin/featplp" -freqWarp "$w" s$F/$n.raw want.plp && "$bin/featnorm" want.plp |
        "$bin/netrun" "$model/net.wts" - want.lna && "$bin/lnadecode" -model "$model" <want.lna >want.phn ||
        bad "the chain failed at warp $w"
      for x in plp lna phn; do cmp -s want.$x v$F/$n.$x || bad "$n at $F: .$x is not the chain's at warp $w"; done
    done
  done
  # One speaker: the three fixtures slowed by 0.88 share one warp, the one
  # their scores together choose (through scripts/batch too); a file not in
  # the list chooses alone.
  sox -R -t raw -r 16000 -e signed -b 16 -c 1 -B "c/with blank.raw" -t raw -B s0.88/speech2.raw \
    speed 0.88 rate 16000 2>/dev/null
  cp c/seven.raw s0.88/
  printf 'speech1 A\nspeech2 A\nspeech3 A\n' >utt2spk
  "$engine" -m "$model" -j 2 -o spk -warps auto -utt2spk utt2spk s0.88/*.raw >spk.txt 2>&1 ||
    bad "-utt2spk: $(cat spk.txt)"
  "$batch" -b "$bin" -m "$model" -j 2 -o spk2 --warps auto --utt2spk utt2spk s0.88/*.raw >spk2.txt 2>&1 ||
    bad "scripts/batch --utt2spk: $(cat spk2.txt)"
  diff -r spk spk2 -x .batch.lock >/dev/null || bad "scripts/batch --utt2spk outputs differ"
  printf 'speech1 A extra\n' >bad.spk
  "$engine" -m "$model" -o badspk -warps auto -utt2spk bad.spk s0.88/speech1.raw >badspk.txt 2>&1
  [ $? = 1 ] && grep -q 'bad.spk:1: expected "NAME SPEAKER"' badspk.txt && [ ! -e badspk/speech1.lna ] ||
    bad "a malformed speaker list: $(cat badspk.txt)"
  w=$(head -1 spk/speech1.warp)
  cmp -s spk/speech1.warp spk/speech2.warp && cmp -s spk/speech1.warp spk/speech3.warp ||
    bad "a speaker's files: $(head -1 spk/speech*.warp)"
  awk -v w="$w" 'BEGIN { exit !(w >= 1.08) }' || bad "the slowed speaker: warp $w chosen, not 1.12 or 1.08"
  "$engine" -m "$model" -o alone -warps auto s0.88/speech2.raw s0.88/seven.raw >alone.txt 2>&1
  cmp -s alone/seven.warp spk/seven.warp || bad "a file without a speaker did not choose alone"
  "$bin/featplp" -freqWarp "$w" s0.88/speech2.raw want.plp && "$bin/featnorm" want.plp |
    "$bin/netrun" "$model/net.wts" - want.lna && "$bin/lnadecode" -model "$model" <want.lna >want.phn
  for x in plp lna phn; do cmp -s want.$x spk/speech2.$x || bad "speech2 of the speaker: .$x is not the chain's at warp $w"; done
else
  echo "note: no sox; the warp selection is not run"
fi

[ $fail -eq 0 ] && echo "batch words are lnawords' bytes; the warp chosen undoes a known frequency scaling"
exit $fail
