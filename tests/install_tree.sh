#!/bin/bash
# cmake --install into a temporary prefix gives a tree that works on its own:
# the programs in bin/ answer -version and run the whole chain over the stored
# speech samples with the same bytes as the reference, the manual pages in
# share/man/man1 render without warnings and hold the program's own options
# and the hand-written example with the model folder under the prefix the
# build was configured for, the documentation sits in share/doc/tarno (with
# the pages in HTML where the programs' -info line points), the
# shipped models are in share/tarno (and in the build tree beside bin/), the
# build's bin/ holds programs only (each one installed), and the installed
# tarno-evaluate-model and tarno-batch run from the prefix.
set -u
build=$(cd "$TARNO_BIN_DIR/.." && pwd)
src=$TARNO_SOURCE_DIR
ref=$TARNO_DATA_DIR/ref
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1
fi
bin=$prefix/bin
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# The prefix the manual pages were made for: the build's install prefix.
built=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
models=$built/share/tarno

# Program, the version it reports, an option its help lists, a text of the
# hand-written part of its manual page.
programs="
wavstream 1.0 -headersize|wavstream one.raw two.raw
featplp   0.8 -nplp 13|featplp speech.raw speech.plp
featnorm  1.5 -nobuffer|featnorm speech.plp speech.norm
netrun    -   -probfloor|netrun $models/en40/net.wts
lnagrab   1.0 -ninp 23|lnagrab -ninp 40 grab.lna
lnamerge  1.0 -nphones 40|lnamerge fwd.lna back.lna -o both.lna
lnareverse 1.0 -width|lnareverse -ninp 13 | netrun back-model
xrecord   0.1 -buffer 180|xrecord | featplp -online | featnorm
lnascope  -   -phi|lnascope -phi $models/en40/phones.phi
lnadecode 1.0 -mindur|lnadecode -ctm \$M/phones.phi
phonescore 1.0 -keepsil|phonescore reference.txt recognised.txt
nettrain  1.1 -nstate|nettrain -resume corpus out/mymodel
textphones 1.0 -phonemap|textphones texts.txt reference.txt"

checked=""
while IFS='|' read -r head example; do
  [ -z "$head" ] && continue
  read -r prog version option <<<"$head"; checked="$checked $prog"
  # The X programs exist only where the X development files were found.
  [ -x "$TARNO_BIN_DIR/$prog" ] || [[ $prog != @(xrecord|lnascope) ]] || continue
  [ -x "$bin/$prog" ] || { bad "$prog not installed in bin/"; continue; }

  # The version line; the X viewer may still want a display to print it.
  run=("$bin/$prog")
  if [ "$prog" = lnascope ] && ! env -u DISPLAY "$bin/$prog" -version >/dev/null 2>&1; then
    run=(xvfb-run -a "$bin/$prog")
  fi
  if [ "$version" != - ]; then
    got=$(env -u DISPLAY "${run[@]}" -version 2>&1)
    [ "$got" = "$prog: version $version (from release 1.4.1)" ] ||
      bad "$prog -version printed: $got"
  fi

  page=$prefix/share/man/man1/$prog.1
  if [ ! -f "$page" ]; then bad "no manual page $page"; continue; fi
  MANWIDTH=200 man --warnings -l "$page" >"$tmp/$prog.txt" 2>"$tmp/$prog.warn"
  [ -s "$tmp/$prog.warn" ] && bad "$prog.1 renders with warnings: $(cat "$tmp/$prog.warn")"
  grep -q "^NAME" "$tmp/$prog.txt" && grep -q "^ *$prog - " "$tmp/$prog.txt" ||
    bad "$prog.1 has no NAME line for $prog"
  grep -qF -- "$option" "$tmp/$prog.txt" || bad "$prog.1 lacks its option $option"
  grep -qF -- "$example" "$tmp/$prog.txt" || bad "$prog.1 lacks its example: $example"

  # -info without a text of its own names the manual's HTML page as a
  # file:// address; the page exists, installed (and in the build tree for
  # the build's own program), and is this program's page.
  for where in "$bin" "$TARNO_BIN_DIR"; do
    info=$(env -u DISPLAY "$where/$prog" -info 2>/dev/null </dev/null | head -n 1)
    [[ $info == "Please see "* ]] || continue
    root=$(cd "$where/.." && pwd)
    want="Please see file://$root/share/doc/tarno/tarnoDoc/Kwaro/$prog.html"
    [ "$info" = "$want" ] || bad "$where/$prog -info: $info (want $want)"
    html=${info#Please see file://}
    grep -q "<title>$prog(1) - tarno manual</title>" "$html" 2>/dev/null &&
      grep -qF -- "$option" "$html" || bad "$where/$prog -info names $html: no manual page there"
  done
done <<<"$programs"
echo "checked:$checked"
# No page names a model folder of another prefix.
others=$(grep -l "share/tarno" "$prefix"/share/man/man1/*.1 | xargs grep -L -F "$models/" || true)
[ -z "$others" ] || bad "pages naming another model folder than $models: $others"

# build/bin holds the programs only: everything in it is installed to bin/.
for f in "$TARNO_BIN_DIR"/*; do
  [ -e "$bin/$(basename "$f")" ] || bad "build/bin holds $(basename "$f"), which is no installed program"
done

# netrun: its usage text from the installed binary.
"$bin/netrun" -help | grep -q '^syntax: netrun {options} weights-file feature-file out-file$' ||
  bad "installed netrun -help"

# The chain of installed programs over three utterances gives the stored
# reference bytes; the grab file holds the last utterance, the tail of them.
cd "$tmp"
"$bin/wavstream" "$ref/speech1.raw" "$ref/speech2.raw" "$ref/speech3.raw" |
  "$bin/featplp" -online | "$bin/featnorm" | "$bin/netrun" "$ref/fixture.wts" - - |
  "$bin/lnagrab" -ninp 40 grab.lna >chain.lna
cmp chain.lna "$ref/stream.lna" || bad "installed chain differs from the reference"
grabBytes=$(stat -c %s grab.lna)
if [ "$grabBytes" -eq 0 ] || [ "$grabBytes" -ge "$(stat -c %s chain.lna)" ]; then
  bad "grab file holds $grabBytes bytes"
else
  tail -c "$grabBytes" chain.lna | cmp - grab.lna || bad "grab file is not the last utterance"
fi

# The installed scripts, run from outside the checkout with no build folder
# in sight: they take the programs beside them and the installed model.
# tarno-evaluate-model over a corpus of one utterance labelled all "sil".
for s in tarno-batch tarno-evaluate-model; do [ -x "$bin/$s" ] || bad "$s not installed in bin/"; done
mkdir -p "$tmp/corpus/raw" "$tmp/corpus/lab" "$tmp/corpus/phn" "$tmp/elsewhere"
cp "$ref/speech1.raw" "$tmp/corpus/raw/u1.raw"
bytes=$("$bin/wavstream" "$ref/speech1.raw" | "$bin/featplp" -online | "$bin/featnorm" |
  "$bin/netrun" "$prefix/share/tarno/en40/net.wts" - - | wc -c)
frames=$((bytes / 41))
printf 'id\tset\tvoice\tsentence\tframes\ttext\nu1\tvalid\tv\ts1\t%d\tx\n' "$frames" >"$tmp/corpus/utts.tsv"
echo "0 $frames sil" >"$tmp/corpus/lab/u1.lab"
echo "sil" >"$tmp/corpus/phn/u1.phn"
got=$(cd "$tmp/elsewhere" && env -u BUILD PATH=/usr/bin:/bin "$bin/tarno-evaluate-model" ../corpus valid 2>&1)
[[ $got =~ ^valid:\ 1\ utterances\;\ frames\ .*\;\ phones\  ]] ||
  bad "tarno-evaluate-model from the prefix: $got"
# tarno-batch with the prefix's bin/ on the search path, as after an install.
got=$(cd "$tmp/elsewhere" && env -u BUILD PATH="$bin:/usr/bin:/bin" "$bin/tarno-batch" -j 1 -o b \
  ../corpus/raw/u1.raw 2>&1)
"$bin/featplp" "$ref/speech1.raw" - | "$bin/featnorm" |
  "$bin/netrun" "$prefix/share/tarno/en40/net.wts" - "$tmp/u1.lna"
cmp -s "$tmp/u1.lna" "$tmp/elsewhere/b/u1.lna" || bad "tarno-batch from the prefix: $got"

# Documentation with the README's relative links intact.
for f in README.md docs/formats.md; do
  cmp -s "$src/$f" "$prefix/share/doc/tarno/$f" || bad "share/doc/tarno/$f missing or stale"
done

# Shipped models: mirrored under the prefix and in the build tree, beside
# the corpus maker's phone map.
if [ -d "$src/models" ]; then
  diff -r -x phonemap.tab "$src/models" "$prefix/share/tarno" || bad "share/tarno differs from models/"
  diff -r -x phonemap.tab "$src/models" "$build/share/tarno" ||
    bad "build tree share/tarno differs from models/"
  cmp -s "$src/tools/corpus/phonemap.tab" "$prefix/share/tarno/phonemap.tab" ||
    bad "share/tarno/phonemap.tab missing or stale"
fi

[ $fail -eq 0 ] && echo "installed tree works"
exit $fail
