#!/bin/bash
# The real-speech corpus tool: the text normaliser's table, then the tool on
# a fixture made here (two packages' folders laid out as dpkg-deb -x lays
# them out, each with one short recording spoken by espeak-ng): the table,
# samples, phone strings and pronunciations, the same bytes from a second
# run, and bad input.
set -u

SRC=${TARNO_SOURCE_DIR:?}
MK=$SRC/tools/corpus/mkreal
WORK=$(mktemp -d /tmp/corpus_real.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 0; }

# Text in, spoken words out.
cases=$(cat <<'EOF'
Press * then #.|press star then pound
[this is a simple beep tone]|
Please hold. [ringing] Goodbye!|please hold goodbye
Dial 0 for the operator, or 911.|dial zero for the operator or nine hundred eleven
Extension 0472|extension zero four seven two
You have 1,250 messages|you have one thousand two hundred fifty messages
That's 3.14 percent|that's three point one four percent
$5 and 10%|five dollars and ten percent
The 21st, 2nd and 3rd calls|the twenty first second and third calls
Mr. O'Brien's voice-mail box|mister o'brien's voice mail box
turret_selected (beta)|turret selected
A & B|a and b
1000000|one million
EOF
)
inputs=$(cut -d'|' -f1 <<<"$cases")
wanted=$(cut -d'|' -f2 <<<"$cases")
got=$("$MK" -normalise <<<"$inputs")
if [ "$got" = "$wanted" ]; then
  pass "normaliser table"
else
  fail "normaliser:"
  diff <(echo "$wanted") <(echo "$got")
fi

# The confusion counter: one substitution, one insertion, a deletion (sil
# left out), ties broken towards substitutions as phonescore does.
printf 'u1: p ae t\nu2: s sil iy\nu3: k ae t\n' > "$WORK/ref"
printf 'u1: b ae t t\nu2: s ih\nu3: k t\n' > "$WORK/hyp"
got=$("$SRC/tools/corpus/confusions" "$WORK/ref" "$WORK/hyp" | paste -sd'|' -)
want="8 reference phones, 4 errors|    1 - -> t|    1 ae -> -|    1 iy -> ih|    1 p -> b"
[ "$got" = "$want" ] && pass "confusions" || fail "confusions: $got"
got=$("$SRC/tools/corpus/confusions" -sub -n 1 "$WORK/ref" "$WORK/hyp" | paste -sd'|' -)
[ "$got" = "8 reference phones, 4 errors|    1 iy -> ih" ] && pass "confusions -sub -n" ||
  fail "confusions -sub -n: $got"

for p in espeak-ng sox t2p; do
  if ! command -v $p >/dev/null; then echo "skipped: $p is not installed"; exit $((failures > 0)); fi
done

# The fixture: saytime's headerless 8 kHz mu-law "5", and a tuxpaint stamp
# whose description (the first line of its .txt) is "The apple." (Ogg Vorbis).
R=$WORK/root
mkdir -p "$R/saytime/usr/share/saytime" "$R/tuxpaint-stamps-default/usr/share/tuxpaint/stamps/food"
espeak-ng -w "$WORK/five.wav" "five"
sox -R "$WORK/five.wav" -t ul -r 8000 -c 1 "$R/saytime/usr/share/saytime/5.au"
espeak-ng -w "$WORK/apple.wav" "The apple."
sox -R "$WORK/apple.wav" "$R/tuxpaint-stamps-default/usr/share/tuxpaint/stamps/food/apple_desc.ogg"
printf 'The apple.\nfr.utf8=La pomme.\n' > "$R/tuxpaint-stamps-default/usr/share/tuxpaint/stamps/food/apple.txt"

if "$MK" -root "$R" "$WORK/a" 2>"$WORK/err"; then pass "made a corpus"; else fail "mkreal: $(cat "$WORK/err")"; fi
want=$(printf 'id\tset\tvoice\tsentence\tframes\ttext\nre00000\ttest\ttuxpaint-desc\ttuxpaint:food/apple\tF\tthe apple\nre00001\ttrain\tsaytime-voice\tsaytime:5\tF\tfive')
got=$(sed -E 's/\t[0-9]+\t/\tF\t/' "$WORK/a/utts.tsv")
[ "$got" = "$want" ] && pass "table" || fail "table: $got"
[ -f "$WORK/a/READY" ] && pass "READY" || fail "no READY"
# Each source's set and licence, in the order of the table.
got=$(cut -f1-4 "$WORK/a/sources.tsv" | paste -sd'|' -)
[ "$got" = "$(printf 'source\tset\tlicence\trecordings|tuxpaint\ttest\tGPL-2\t1|saytime\ttrain\tpermissive (saytime'"'"'s notice)\t1')" ] &&
  pass "sources.tsv" || fail "sources.tsv: $got"

# Samples: 16 kHz, 16-bit, high byte first; as long as the recording, and
# the frame count of featplp's framing (floor(samples / 256)).
check_length() {  # id source.wav
  local bytes frames want
  bytes=$(stat -c %s "$WORK/a/raw/$1.raw")
  frames=$(awk -F'\t' -v id="$1" '$1 == id { print $5 }' "$WORK/a/utts.tsv")
  want=$(soxi -D "$2")
  if [ "$frames" = $((bytes / 2 / 256)) ] &&
     python3 -c "import sys; sys.exit(abs($bytes / 32000 - $want) > 0.01)"; then
    pass "$1 length"
  else
    fail "$1: $bytes bytes, $frames frames, source $want s"
  fi
}
check_length re00000 "$WORK/apple.wav"
check_length re00001 "$WORK/five.wav"
# The level: the peak at -1 dB of full scale, read as big-endian samples.
peak=$(sox -t raw -e signed -b 16 -B -c 1 -r 16000 "$WORK/a/raw/re00001.raw" -n stat 2>&1 |
  awk '/Maximum amplitude|Minimum amplitude/ { v = $3 < 0 ? -$3 : $3; if (v > m) m = v } END { print m }')
python3 -c "import sys; sys.exit(abs($peak - 0.891) > 0.01)" && pass "byte order and level" ||
  fail "peak $peak, expected 0.891 (-1 dB)"

# Phones from flite's lexicon, mapped to the 40; "the" has flite's form
# before a vowel as a second pronunciation.
[ "$(cat "$WORK/a/phn/re00001.phn")" = "f ay v" ] && pass "phone string" ||
  fail "phn: $(cat "$WORK/a/phn/re00001.phn")"
[ "$(cat "$WORK/a/pron/re00000.pron")" = "$(printf 'the\tdh ah | dh iy\napple\tae p ah l')" ] &&
  pass "pronunciations" || fail "pron: $(cat "$WORK/a/pron/re00000.pron")"

# The same packages give the same bytes.
"$MK" -root "$R" "$WORK/b" 2>/dev/null
diff -r "$WORK/a" "$WORK/b" >/dev/null && pass "same bytes again" || fail "two runs differ"
# One source only.
"$MK" -root "$R" -sources saytime "$WORK/c" 2>/dev/null
[ "$(awk 'END { print NR }' "$WORK/c/utts.tsv")" = 2 ] && pass "-sources" || fail "-sources"

# Altered copies of the training recordings (an asterisk prompt here): K
# rows of the train set after each, the same phones, cond.tsv naming the
# conditions, lengths within the warp's range, the same bytes again; the
# test recordings get none.
A=$R/asterisk-core-sounds-en/usr/share/doc/asterisk-core-sounds-en
mkdir -p "$A" "$R/asterisk-core-sounds-en-wav/usr/share/asterisk/sounds/en_US_f_Allison"
printf 'goodbye: Goodbye.\n' | gzip -n > "$A/core-sounds-en.txt.gz"
espeak-ng -w "$WORK/bye.wav" "goodbye"
sox -R "$WORK/bye.wav" -r 8000 "$R/asterisk-core-sounds-en-wav/usr/share/asterisk/sounds/en_US_f_Allison/goodbye.wav"
for d in k1 k2; do "$MK" -root "$R" -copies 2 -seed 5 "$WORK/$d" 2>"$WORK/err" || fail "-copies: $(cat "$WORK/err")"; done
got=$(cut -f1-3 "$WORK/k1/utts.tsv" | tail -n +2 | paste -sd'|' -)
[ "$got" = "re00000	train	asterisk-allison|re00001	train	asterisk-allison+copy|re00002	train	asterisk-allison+copy|re00003	test	tuxpaint-desc|re00004	train	saytime-voice|re00005	train	saytime-voice+copy|re00006	train	saytime-voice+copy" ] &&
  pass "copies in the table" || fail "copies: $got"
[ "$(cut -f1 "$WORK/k1/cond.tsv" | paste -sd' ' -)" = "id re00001 re00002 re00005 re00006" ] && grep -q 'warp=' "$WORK/k1/cond.tsv" &&
  cmp -s "$WORK/k1/phn/re00000.phn" "$WORK/k1/phn/re00002.phn" && cmp -s "$WORK/k1/pron/re00000.pron" "$WORK/k1/pron/re00001.pron" &&
  pass "copies' phones and conditions" || fail "copies' files: $(cat "$WORK/k1/cond.tsv")"
n0=$(stat -c %s "$WORK/k1/raw/re00000.raw")
for c in re00001 re00002; do
  n=$(stat -c %s "$WORK/k1/raw/$c.raw")
  python3 -c "import sys; sys.exit(not ($n0 / 1.13 < $n < $n0 / 0.87))" && ! cmp -s "$WORK/k1/raw/re00000.raw" "$WORK/k1/raw/$c.raw" &&
    pass "$c length" || fail "$c: $n bytes, the original $n0"
done
diff -r "$WORK/k1" "$WORK/k2" >/dev/null && pass "copies: same bytes again" || fail "copies differ between runs"

# Recorded noises: scripts/make-noises converts the listed files of unpacked
# packages (a one-second 8 kHz stereo tone here) to 16 kHz mono samples, high
# byte first, and tables them; mkreal -noises mixes them into some copies.
NR=$WORK/noiseroot/fake-sounds/usr/share/fake
mkdir -p "$NR"
sox -R -n -r 8000 -c 2 -b 16 "$NR/tone.wav" synth 1 sine 440 2>/dev/null
printf '# a comment\nfake-sounds\tusr/share/fake/tone.wav\tfake-tone\tmachine\tCC0-1.0\n' >"$WORK/noises.tab"
if ROOT=$WORK/noiseroot NOISE_TABLE=$WORK/noises.tab "$SRC/scripts/make-noises" "$WORK/nz" 2>"$WORK/err" &&
   [ "$(tail -n +2 "$WORK/nz/noises.tsv")" = "$(printf 'fake-tone\tmachine\tfake-sounds\tCC0-1.0\t1.00')" ] &&
   [ "$(stat -c %s "$WORK/nz/raw/fake-tone.raw")" = 32000 ] && [ -e "$WORK/nz/READY" ] &&
   python3 -c "
import array, math, sys
x = array.array('h', open('$WORK/nz/raw/fake-tone.raw', 'rb').read()); x.byteswap()
# 440 Hz at 16 kHz: the peak near full scale, a zero crossing every 18.2 samples.
cross = sum(1 for a, b in zip(x, x[1:]) if (a < 0) != (b < 0))
sys.exit(not (20000 < max(x) < 32768 and 860 < cross < 900))"; then
  pass "make-noises"
else
  fail "make-noises: $(cat "$WORK/err"; cat "$WORK/nz/noises.tsv" 2>/dev/null)"
fi
printf 'fake-sounds\t../../etc/passwd\tx\tmachine\tCC0-1.0\n' >"$WORK/bad.tab"
ROOT=$WORK/noiseroot NOISE_TABLE=$WORK/bad.tab "$SRC/scripts/make-noises" "$WORK/nz2" 2>"$WORK/err" &&
  fail "make-noises took a path out of the package" ||
  { grep -q 'bad path "../../etc/passwd"' "$WORK/err" && pass "make-noises refuses a path out of the package" ||
    fail "make-noises message: $(cat "$WORK/err")"; }
"$MK" -root "$R" -copies 8 -seed 5 -noises "$WORK/nz" "$WORK/k3" 2>"$WORK/err" || fail "-noises: $(cat "$WORK/err")"
grep -q 'noise=ambient:fake-tone snr=' "$WORK/k3/cond.tsv" && pass "copies with a recorded noise" ||
  fail "no recorded noise in $(cat "$WORK/k3/cond.tsv")"

# Joined with another corpus: both tables' rows, links to every file.
mkdir -p "$WORK/s/raw" "$WORK/s/lab" "$WORK/s/phn"
printf 'id\tset\tvoice\tsentence\tframes\ttext\ntr00000\ttrain\tflite-slt\ts00001\t1\thi\n' > "$WORK/s/utts.tsv"
printf 'xx' > "$WORK/s/raw/tr00000.raw"
JOIN=$SRC/tools/corpus/joincorpus
if "$JOIN" "$WORK/j" "$WORK/s" "$WORK/a" && [ "$(awk 'END { print NR }' "$WORK/j/utts.tsv")" = 4 ] &&
   cmp -s "$WORK/j/raw/re00001.raw" "$WORK/a/raw/re00001.raw" &&
   [ "$(cat "$WORK/j/raw/tr00000.raw")" = xx ] && [ -L "$WORK/j/phn/re00000.phn" ]; then
  pass "joincorpus"
else
  fail "joincorpus"
fi
"$JOIN" "$WORK/j2" "$WORK/a" "$WORK/b" 2>"$WORK/err" && fail "joincorpus took equal ids" ||
  { grep -q "ids in more than one corpus: re00000 re00001" "$WORK/err" && [ ! -e "$WORK/j2" ] &&
    pass "joincorpus refuses equal ids" || fail "joincorpus message: $(cat "$WORK/err")"; }

# One package's recordings, copies and dropped rows included, all for
# training; a package the corpus lacks is refused.
PICK=$SRC/tools/corpus/pickcorpus
sed 's/^\(re00005\t\)train/\1drop-train/' "$WORK/k1/utts.tsv" > "$WORK/k1/utts.tmp" && mv "$WORK/k1/utts.tmp" "$WORK/k1/utts.tsv"
if "$PICK" "$WORK/p" "$WORK/k1" saytime tuxpaint 2>"$WORK/err" &&
   [ "$(cut -f1-3 "$WORK/p/utts.tsv" | tail -n +2 | paste -sd'|' -)" = "re00003	train	tuxpaint-desc|re00004	train	saytime-voice|re00005	drop-train	saytime-voice+copy|re00006	train	saytime-voice+copy" ] &&
   cmp -s "$WORK/p/raw/re00004.raw" "$WORK/k1/raw/re00004.raw"; then
  pass "pickcorpus"
else
  fail "pickcorpus: $(cat "$WORK/err" "$WORK/p/utts.tsv" 2>/dev/null)"
fi
"$PICK" "$WORK/p2" "$WORK/k1" saytime kajong 2>"$WORK/err" && fail "pickcorpus took a package with no recordings" ||
  { grep -q "no recordings of package kajong in $WORK/k1/utts.tsv" "$WORK/err" && [ ! -e "$WORK/p2" ] &&
    pass "pickcorpus refuses an unknown package" || fail "pickcorpus message: $(cat "$WORK/err")"; }

# Bad input: a message naming the problem and a non-zero status.
check_error() {  # what expected-message args...
  local what=$1 want=$2
  shift 2
  if "$MK" "$@" 2>"$WORK/err" >/dev/null; then
    fail "$what: accepted"
  elif ! grep -q -- "$want" "$WORK/err"; then
    fail "$what: message $(cat "$WORK/err")"
  else
    pass "$what"
  fi
}
check_error "no -root" "give the folder of unpacked packages with -root" "$WORK/d"
check_error "a noise folder without its table" "cannot read the noise table $WORK/none/noises.tsv" -root "$R" -noises "$WORK/none" "$WORK/d"
check_error "missing root" "no package folder $WORK/nosuch" -root "$WORK/nosuch" "$WORK/d"
check_error "unknown source" "unknown source nosuch" -root "$R" -sources nosuch "$WORK/d"
mkdir -p "$WORK/empty"
check_error "no recordings" "no recordings found under $WORK/empty" -root "$WORK/empty" "$WORK/d"
check_error "no t2p" "cannot run $WORK/not-t2p" -root "$R" -t2p "$WORK/not-t2p" "$WORK/d"

# The game sources on a fixture laid out like their packages: names to
# words, what is left out (grunts, calls whose words the name does not give),
# the tutorial as untranscribed speech, a member whose name leaves its folder.
G=$WORK/games
say() { espeak-ng -w "$WORK/say.wav" "$2" && sox -R "$WORK/say.wav" -r 22050 "$1"; }  # file words
mkdir -p "$WORK/pk3" "$G/nexuiz-data/usr/share/games/nexuiz/data"
say "$WORK/pk3/three.ogg" "three frags left"
say "$WORK/pk3/cover.ogg" "cover me"
say "$WORK/pk3/tutor.ogg" "welcome to the tutorial"
RD=$G/redeclipse-data/usr/share/games/redeclipse/data/sounds/voice
MS=$G/marsshooter-data/usr/share/games/marsshooter/audio/announcer
FD=$G/freedroidrpg-data/usr/share/freedroidrpg/data/sound/effects/tux_ingame_comments
MP=$G/micropolis-data/usr/share/games/micropolis/res/sounds
mkdir -p "$RD" "$MS" "$FD" "$MP"
say "$RD/gogogo2.ogg" "go go go"
say "$RD/argh.ogg" "argh"
say "$MS/thatWasGreat.wav" "that was great"
say "$FD/ICantCarryAnyMore_Sound_1.ogg" "I can't carry any more"
say "$MP/res.wav" "residential"
say "$MP/beep.wav" "beep"
# The archive: announcer, calls (one left out), a grunt, the tutorial, and
# members named out of their folder.
mkpk3() {  # archive, then name=file pairs
  python3 - "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for pair in sys.argv[2:]:
        name, path = pair.split("=", 1)
        z.writestr(zipfile.ZipInfo(name), open(path, "rb").read())
PY
}
PK3=$G/nexuiz-data/usr/share/games/nexuiz/data/data.pk3
mkpk3 "$PK3" sound/announcer/robotic/3fragsleft.ogg="$WORK/pk3/three.ogg" \
  sound/player/marine/coms/coverme.ogg="$WORK/pk3/cover.ogg" \
  sound/player/marine/coms/taunt1.ogg="$WORK/pk3/cover.ogg" \
  sound/player/marine/pain25.ogg="$WORK/pk3/cover.ogg" \
  sound/tutorial/1-welcome.ogg="$WORK/pk3/tutor.ogg" \
  sound/player/marine/coms/../../../../../../escaped/coms/coverme.ogg="$WORK/pk3/cover.ogg" \
  /sound/player/abs/coms/coverme.ogg="$WORK/pk3/cover.ogg"
if "$MK" -root "$G" -untranscribed "$WORK/g" 2>"$WORK/err"; then pass "game sources"; else fail "game sources: $(cat "$WORK/err")"; fi
got=$(cut -f2,3,4,6 "$WORK/g/utts.tsv" | tail -n +2)
want=$(printf '%s\n' "train-gpl	nexuiz-robotic	nexuiz:announcer/robotic/3fragsleft	three frags left" \
  "train-gpl	nexuiz-marine	nexuiz:player/marine/coms/coverme	cover me" \
  "untranscribed	nexuiz-tutor	nexuiz:tutorial/1-welcome	" \
  "train	redeclipse-voice	redeclipse:voice/gogogo2	go go go" \
  "train	marsshooter-announcer	marsshooter:thatWasGreat	that was great" \
  "train-gpl	freedroidrpg-tux	freedroidrpg:ICantCarryAnyMore_Sound_1	i can't carry any more" \
  "train-gpl	micropolis-voice	micropolis:res	residential")
[ "$got" = "$want" ] && pass "game sources: names to words and sets" || { fail "game sources' table:"; diff <(echo "$want") <(echo "$got"); }
got=$(tail -n +2 "$WORK/g/sources.tsv" | cut -f1-4 | paste -sd'|' -)
[ "$got" = "nexuiz	train-gpl	GPL-2+	2|nexuiz	untranscribed	GPL-2+	1|redeclipse	train	CC-BY-SA-3.0+	1|marsshooter	train	CC-BY-3.0	1|freedroidrpg	train-gpl	GPL-2+	1|micropolis	train-gpl	GPL-3+	1" ] &&
  pass "game sources' licences" || fail "game sources.tsv: $got"
# The untranscribed recording: samples, an empty phone string, no words.
[ -s "$WORK/g/raw/re00002.raw" ] && [ "$(cat "$WORK/g/phn/re00002.phn")" = "" ] && [ ! -e "$WORK/g/pron/re00002.pron" ] &&
  [ "$(cat "$WORK/g/pron/re00001.pron")" = "$(printf 'cover\tk ah v er\nme\tm iy')" ] &&
  pass "untranscribed speech" || fail "untranscribed: $(ls "$WORK/g/pron")"
# Named out of its folder: a note, nothing used or written there.
grep -q "member 'sound/player/marine/coms/../../../../../../escaped/coms/coverme.ogg', whose name leaves its folder" "$WORK/err" &&
  grep -q "member '/sound/player/abs/coms/coverme.ogg', whose name leaves its folder" "$WORK/err" &&
  ! grep -q 'escaped\|abs' "$WORK/g/utts.tsv" && [ ! -e /escaped ] && [ -z "$(find "$WORK" -name escaped)" ] &&
  pass "a member named out of its folder" || fail "member out of its folder: $(cat "$WORK/err")"
# Without -untranscribed the tutorial is left out.
"$MK" -root "$G" -sources nexuiz "$WORK/g2" 2>/dev/null
[ "$(cut -f2 "$WORK/g2/utts.tsv" | tail -n +2 | paste -sd' ' -)" = "train-gpl train-gpl" ] &&
  pass "untranscribed only when asked" || fail "without -untranscribed: $(cat "$WORK/g2/utts.tsv")"
# Damaged archives: one message naming the file, never a traceback.
mkdir -p "$WORK/bad/nexuiz-data/usr/share/games/nexuiz/data"
BAD=$WORK/bad/nexuiz-data/usr/share/games/nexuiz/data/data.pk3
printf 'PK\003\004 not really a zip' > "$BAD"
check_error "a malformed archive" "$BAD: not a readable zip archive" -root "$WORK/bad" "$WORK/d"
# A stored member with damaged bytes (its checksum no longer matches).
python3 - "$BAD" "$WORK/pk3/cover.ogg" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("sound/announcer/male/awesome.ogg", open(sys.argv[2], "rb").read())
data = bytearray(open(sys.argv[1], "rb").read())
data[200] ^= 0xff
open(sys.argv[1], "wb").write(data)
PY
check_error "a damaged member" "$BAD: cannot read sound/announcer/male/awesome.ogg" -root "$WORK/bad" "$WORK/d"
# A member that is not a recording.
mkpk3 "$BAD" sound/announcer/male/awesome.ogg="$WORK/ref"
check_error "a member that is not sound" "cannot decode sound/announcer/male/awesome.ogg ($BAD)" -root "$WORK/bad" "$WORK/d"
grep -q Traceback "$WORK/err" && fail "a traceback: $(cat "$WORK/err")"

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
