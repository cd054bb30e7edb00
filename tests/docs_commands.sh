#!/bin/bash
# Every command of the README, the manual pages (docs/man/*.h2m, their
# EXAMPLES) and docs/*.md runs as written. The commands are taken from the
# documents themselves: each code block (an indented block of the README and
# of docs/*.md, the .nf/.fi block of a manual page's EXAMPLES) must have an
# entry below, found by its first line, which says how it is checked:
#
#   run        the block runs as a bash script (errexit, pipefail) in a
#              folder holding the files it names, the programs on the PATH;
#              it must exit 0
#   transcript docs/*.md "$ command" lines run from a folder holding the
#              files they show; the output must be the lines that follow
#   reduced    run in a reduced form, for the reason given (a display, a
#              cluster, a download or long work), or checked by another test
#
# A new code block without an entry fails the test, and so does an entry
# whose block is gone. The Python examples are run by tests/python/test_docs.py.
set -u
BIN=${TARNO_BIN_DIR:?}
SRC=${TARNO_SOURCE_DIR:?}
DATA=${TARNO_DATA_DIR:?}
BUILD=$(cd "$BIN/.." && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/support/xtest.sh"   # pass, fail, need, start_xvfb, finish
need "$BIN/featplp" "$BIN/lnadecode" "$BIN/phonescore" "$BIN/textphones" sox flite od
WORK=$(mktemp -d /tmp/docs_commands.XXXXXX)
APP=""
cleanup() {
  if [ -n "$APP" ]; then kill "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; fi
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
export PATH=$BIN:$PATH ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} MANPAGER=cat PAGER=cat
PY_PRELOAD=""
if ldd "$BUILD"/python/tarno*.so 2>/dev/null | grep -q libasan; then
  PY_PRELOAD=$(${CXX:-g++} -print-file-name=libasan.so):$(${CXX:-g++} -print-file-name=libubsan.so)
fi

# ---------------------------------------------------------------- the blocks

# Prints the code blocks of the documents: "FILE", the block's lines, then a
# line holding only a form feed.
blocks() {
  local f
  for f in "$SRC/README.md" "$SRC"/docs/*.md; do
    awk -v name="${f#"$SRC"/}" '
      /^```/ { fenced = !fenced; next }
      fenced { next }
      /^    / && (prev == "" || inblock) {
        if (!inblock) { print name; inblock = 1 }
        print substr($0, 5); prev = $0; next
      }
      { if (inblock) { print "\f"; inblock = 0 } prev = $0 }
      END { if (inblock) print "\f" }' "$f"
  done
  for f in "$SRC"/docs/man/*.h2m; do
    awk -v name="${f#"$SRC"/}" '
      /^\[EXAMPLES\]/ { examples = 1; next }
      /^\[/ { examples = 0 }
      examples && /^\.nf/ { print name; inblock = 1; next }
      inblock && /^\.fi/ { print "\f"; inblock = 0; next }
      inblock { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print }' "$f"
  done
}

# How each block is checked: FILE|FIRST LINE|HOW.
table='
README.md|scripts/evaluate-model out/corpus-real test models/en40|reduced: needs the corpora of scripts/train (synthesis and package downloads, about ten minutes); here its syntax
README.md|SET=test VOICE=wims- scripts/evaluate-words out/corpus-real out/wer/wims|reduced: needs the real corpus of scripts/make-real-corpus; here its syntax
README.md|scripts/demo|reduced: minutes of work and a package download; the lead runs it, here its syntax
README.md|scripts/test|reduced: the whole suite, this test among it; here its syntax
README.md|scripts/install-deps|reduced: installs into /usr/local; tests/install_tree.sh installs the same build into a temporary prefix
README.md|man -l build/share/man/man1/featplp.1|run
README.md|mkdir -p out/live \&\& cd out/live      # xrecord'"'"'s timeData and grab.lna land here|reduced: xrecord records a person; here stored speech goes through the same chain and lnascope opens under Xvfb where the block places it
README.md|scripts/batch -j 2 -o out/batch -l wavs.txt                     # this machine, 2 threads|reduced: the first line runs as written; the others need hosts over ssh or a Slurm cluster (tests/batch_slurm.sh starts one)
README.md|B=build/bin M=models/en40|run
README.md|build/tools/wordlm -test test.txt /dev/null            # the corpus'"'"'s test sentences|reduced: synthesises and decodes hundreds of sentences (minutes); tests/lnawords_cli.cpp and tests/python/test_words.py run the word decoder
README.md|scripts/slurm-local start|reduced: starts daemons as root; tests/batch_engine.sh and tests/batch_slurm.sh run a one-node cluster; here the syntax
README.md|PYTHONPATH=build/python /usr/bin/python3 -c "|reduced: tests/python/test_docs.py runs it as written
README.md|cmake --build build --target fft_fftw feat_frontend netrun_frame chain_throughput nettrain_speed featplp_stream lnadecode_speed|reduced: each benchmark runs for minutes; here each one built lists its cases
docs/corpus.md|scripts/install-deps              # flite, libespeak-ng-dev, sox, fortunes, fortunes-min, dict-devil|reduced: synthesises hours of speech (tests/corpus_make.sh makes a small corpus with mkcorpus); here the syntax
docs/corpus.md|mkcorpus: 1991/5700 utterances, 1.84 h of speech, 5.1x real time (31.1x per core), 40m48s left|reduced: a progress line shown, not a command
docs/corpus.md|scripts/make-noises [DIR]   # DIR defaults to out/noises|reduced: downloads Debian packages; here the syntax
docs/corpus.md|scripts/make-real-corpus [DIR] [MODEL]   # DIR defaults to out/corpus-real|reduced: downloads Debian packages; here the syntax
docs/python.md|cmake -S . -B build -DCMAKE_BUILD_TYPE=Release|reduced: the build is made already; here its last line runs as written
docs/python.md|sil sh iy f eh z s iy k sh eh z b ay dh ah s iy k sh ao sil|reduced: the output of the worked example, which tests/python/test_docs.py compares
docs/man/featnorm.h2m|featnorm speech.plp speech.norm|run
docs/man/featplp.h2m|featplp speech.raw speech.plp|run
docs/man/lnadecode.h2m|M=@TARNO_DATADIR@/en40|run
docs/man/lnawords.h2m|M=@TARNO_DATADIR@/en40|run
docs/man/lnagrab.h2m|featplp -online \| featnorm \| netrun net.wts - - \| lnagrab -ninp 40 grab.lna > decoder.lna|run
docs/man/lnamerge.h2m|netrun my-model speech.norm fwd.lna|run
README.md|netrun my-model speech.norm fwd.lna|run
docs/man/lnareverse.h2m|featplp speech.raw \| featnorm \| lnareverse -ninp 13 \| netrun back-model - - \| lnareverse > back.lna|run
docs/man/lnascope.h2m|lnascope -phi @TARNO_DATADIR@/en40/phones.phi grab.lna|reduced: a window; run as written under Xvfb
docs/man/netrun.h2m|netrun @TARNO_DATADIR@/en40/net.wts speech.norm speech.lna|run
docs/man/nettrain.h2m|nettrain corpus out/mymodel|reduced: training takes minutes (tests/nettrain_cli.cpp trains tiny models); here the model folder the last line reads
docs/man/phonescore.h2m|lnadecode speech.lna > recognised.txt|run
docs/man/textphones.h2m|echo "the birch canoe slid on the smooth planks" \| textphones|run
docs/man/wavstream.h2m|wavstream one.raw two.raw \| featplp -online > both.plp|run
docs/man/xrecord.h2m|xrecord \| featplp -online \| featnorm \| netrun net.wts - - \| lnagrab -ninp 40 grab.lna > out.lna|reduced: records from a sound card; tests/xrecord_chain.sh runs this chain from xrecord under Xvfb
'
# The table as FILE<tab>FIRST LINE<tab>HOW ("\|" and "\&" in a first line
# stand for "|" and "&").
entries=$(sed 's/\\|/\x01/g; s/\\&/\&/g' <<<"$table" |
  awk -F'|' 'NF >= 3 { for (i = 1; i <= 3; i++) gsub(/\x01/, "|", $i); print $1 "\t" $2 "\t" $3 }')

# ---------------------------------------------------------------- fixtures

# The files the examples name, in a fresh folder $1.
fixture() {
  local d=$1
  mkdir -p "$d"
  cp "$DATA/ref/speech1.raw" "$d/a.raw"
  cp "$DATA/ref/speech2.raw" "$d/b.raw"
  cp "$d/a.raw" "$d/one.raw"; cp "$d/b.raw" "$d/two.raw"; cp "$d/b.raw" "$d/speech.raw"
  cp "$SRC/models/en40/net.wts" "$SRC/models/en40/phones.phi" "$d/"
  cp -r "$SRC/models/en40" "$d/my-model"
  # A model folder marked as trained on reversed utterances (the same weights).
  cp -r "$SRC/models/en40" "$d/back-model" && echo "reverse 1" >>"$d/back-model/network.txt"
  cp "$SRC/models/en40/commands.gram" "$d/"
  printf 'what time is it /1e-3/\n' >"$d/phrases.txt"
  (cd "$d" &&
    wavstream a.raw b.raw >stream.raw &&
    featplp speech.raw speech.plp && featnorm speech.plp speech.norm &&
    featplp -online <stream.raw | featnorm | netrun net.wts - - >speech.lna &&
    # One label file per utterance of speech.lna: "0 FRAMES sil".
    od -An -v -tu1 -w41 speech.lna | awk '{ n++ } $1 >= 128 { print "0 " n " sil" > (++u == 1 ? "a.lab" : "b.lab"); n = 0 }' &&
    printf 'the birch canoe\nshe sells sea shells\n' | textphones >reference.txt &&
    printf 'a: dh ah t ay m ih z\n' >recognised.txt &&
    cp speech.lna grab.lna && cp speech.lna frames.lna)
}

# ---------------------------------------------------------------- the checks

runs=0 reduced=0 seen=""
check_block() {  # file, block text
  local file=$1 block=$2 first how
  first=$(head -n 1 <<<"$block")
  how=$(FILE=$file FIRST=$first awk -F'\t' '$1 == ENVIRON["FILE"] && $2 == ENVIRON["FIRST"] { print $3; exit }' <<<"$entries")
  seen="$seen$file"$'\t'"$first"$'\n'
  if [ -z "$how" ]; then
    fail "$file: a code block without an entry in tests/docs_commands.sh: $first"
    return
  fi
  case $how in
    run) run_block "$file" "$block" ;;
    reduced:*) reduced=$((reduced + 1)); reduced_block "$file" "$first" "$block" "${how#reduced: }" ;;
  esac
}

run_block() {  # file, block
  local d=$WORK/run$((++runs))
  fixture "$d" || { fail "$1: fixture"; return; }
  local script=${2//@TARNO_DATADIR@/$BUILD/share/tarno}
  # README blocks name the checkout's folders.
  ln -s "$BUILD" "$d/build"
  ln -s "$SRC/models" "$d/models"
  # In a sanitizer build the Python module needs the sanitizer runtime loaded
  # before the interpreter (leaks off: the interpreter keeps its objects).
  local preload=""
  if [[ $script == *python3* ]] && [ -n "$PY_PRELOAD" ]; then preload=$PY_PRELOAD; fi
  # Examples that read standard input get an utterance sample stream.
  if (cd "$d" && if [ -n "$preload" ]; then export LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0; fi &&
      timeout 300 bash -e -o pipefail -c "$script") <"$d/stream.raw" >"$d/out" 2>"$d/err"; then
    pass "$1: runs as written: $(head -n 1 <<<"$2")"
  else
    fail "$1: $(head -n 1 <<<"$2"): $(tail -n 5 "$d/err")"
  fi
}

reduced_block() {  # file, first line, block, reason
  local d=$WORK/reduced$((++runs))
  case $2 in
    "scripts/batch -j 2"*)
      fixture "$d"
      mkdir -p "$d/scripts" && ln -s "$BUILD" "$d/build"
      cp "$SRC/scripts/batch" "$d/scripts/batch"
      printf '%s\n' a.raw b.raw >"$d/wavs.txt"
      local first
      first=$(head -n 1 <<<"$3" | sed 's/ *#.*//')
      if (cd "$d" && timeout 300 bash -c "$first") >"$d/batch.out" 2>"$d/batch.err" &&
         [ -s "$d/out/batch/a.lna" ] && [ -s "$d/out/batch/b.lna" ]; then
        pass "$1: runs as written: $first"
      else
        fail "$1: $first: $(tail -n 5 "$d/batch.err" "$d/batch.out")"
      fi ;;
    scripts/*|mkcorpus:*)
      if [[ $2 != mkcorpus:* ]]; then
        local s
        for s in $(grep -o '^scripts/[a-z-]*' <<<"$3"); do
          bash -n "$SRC/$s" || fail "$1: $s does not parse"
        done
      fi ;;
    "mkdir -p out/live"*)
      # The block with wavstream in place of xrecord; lnascope under Xvfb at
      # the place the block gives it, to the right of xrecord's window.
      fixture "$d"
      mkdir -p "$d/src/out" && ln -s "$BUILD" "$d/src/build" && ln -s "$SRC/models" "$d/src/models"
      cp "$d/speech.raw" "$d/src/speech.raw"
      local script
      script=$(sed 's|\$B/xrecord -geometry +0+0|$B/wavstream ../../speech.raw|; s|&$||; /lnascope/d' <<<"$3")
      grep -q 'lnadecode -model \$M' <<<"$3" || fail "README live example: lnadecode without -model"
      if (cd "$d/src" && timeout 120 bash -e -o pipefail -c "$script") >"$d/out" 2>"$d/err" &&
         [ "$(wc -w <"$d/out")" -gt 10 ] && [ -s "$d/src/out/live/grab.lna" ]; then
        pass "README live example: the chain decodes stored speech: $(head -c 60 "$d/out")"
      else
        fail "README live example chain: $(tail -n 3 "$d/err")"
      fi
      start_xvfb 24
      local lnascope x
      lnascope=$(grep 'lnascope' <<<"$3" | sed 's|^ *||')
      (cd "$d/src/out/live" && B=../../build/bin M=../../models/en40 &&
        exec timeout 60 bash -c "B=$B M=$M; $lnascope") 2>"$d/scope.err" &
      APP=$!
      x=""
      for _ in $(seq 100); do
        x=$(xwininfo -root -tree 2>/dev/null | awk '/"lnascope: grab.lna"/ { print $NF; exit }')
        [ -n "$x" ] && break
        sleep 0.1
      done
      [ "${x%+*}" = "+730" ] && pass "README live example: lnascope opens at x 730, beside xrecord" ||
        fail "README live example: lnascope window at '$x': $(cat "$d/scope.err")"
      kill "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; APP=""
      stop_xvfb ;;
    "lnascope -phi"*)
      fixture "$d"
      start_xvfb 24
      (cd "$d" && exec timeout 60 bash -c "${3//@TARNO_DATADIR@/$BUILD/share/tarno}") 2>"$d/scope.err" &
      APP=$!
      local found=""
      for _ in $(seq 100); do
        found=$(xdotool search --name '^lnascope: grab.lna$' 2>/dev/null | head -n 1)
        [ -n "$found" ] && break
        sleep 0.1
      done
      [ -n "$found" ] && kill -0 "$APP" 2>/dev/null && pass "$1: the window opens: $2" ||
        fail "$1: no window: $(cat "$d/scope.err")"
      kill "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; APP=""
      stop_xvfb ;;
    "cmake --build build --target"*)
      local b
      for b in $(grep -o 'build/bench/[a-z_]*' <<<"$3"); do
        [ -x "$BUILD/bench/${b#build/bench/}" ] || continue   # benchmarks are built with the tests where Google Benchmark is
        timeout 60 "$BUILD/bench/${b#build/bench/}" --benchmark_list_tests >/dev/null 2>&1 ||
          fail "$1: $b does not start"
      done ;;
    "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release")
      if [ -d "$BUILD/python" ] && ls "$BUILD"/python/tarno*.so >/dev/null 2>&1; then
        mkdir -p "$d" && ln -s "$BUILD" "$d/build"
        (cd "$d" && if [ -n "$PY_PRELOAD" ]; then export LD_PRELOAD=$PY_PRELOAD ASAN_OPTIONS=detect_leaks=0; fi &&
          timeout 120 bash -c "$(tail -n 1 <<<"$3")") >"$d/out" 2>&1 &&
          grep -q "read_audio" "$d/out" || fail "$1: $(tail -n 1 <<<"$3"): $(tail -n 3 "$d/out")"
      fi ;;
    "nettrain corpus"*)
      # The folder names of the block: what training makes is what
      # lnadecode -model reads.
      grep -q 'lnadecode -model out/mymodel' <<<"$3" || fail "$1: the model folder is not read back" ;;
  esac
  pass "$1: reduced ($4): $2"
}

while IFS= read -r -d $'\f' chunk; do
  chunk=${chunk#$'\n'}
  [ -z "$chunk" ] && continue
  file=$(head -n 1 <<<"$chunk")
  block=$(tail -n +2 <<<"$chunk")
  check_block "$file" "$block"
done < <(blocks)

# Every entry still has its block.
while IFS=$'\t' read -r file first how; do
  grep -qxF -- "$file"$'\t'"$first" <<<"$seen" || fail "$file: no code block begins with: $first"
done <<<"$entries"

# ---------------------------------------------------------------- transcripts

# docs/formats.md shows od dumps of files: "$ command" and the first lines of
# its output, up to the next "$" or the end of the fence. The files come from the test data
# or, for those the page makes, from the commands it gives (speech1.wav with
# the sox line, stream.raw with wavstream); cd.txt and utt.lab are remade
# from their full dumps. Files the page made without a command (identity.lin,
# phones.phi, dict.txt, the corpus and model of mkcorpus -seed 3) are not
# checked here.
T=$WORK/transcripts
mkdir -p "$T" && ln -s "$SRC/tests" "$T/tests"
(cd "$T" && cp "$DATA/ref/speech1.raw" "$DATA/ref/speech2.raw" . &&
  sox -R -t raw -r 16000 -e signed-integer -b 16 -B -c 1 speech1.raw speech1.wav &&
  wavstream speech1.raw speech2.raw >stream.raw &&
  printf 'aa_b\naa_z\nb\nz\n' >cd.txt && printf '0 2560 sil\n2560 4160 hh\n4160 5440 ah\n' >utt.lab)
grep -q 'sox -R -t raw -r 16000 -e signed-integer -b 16 -B -c 1 speech1.raw speech1.wav' "$SRC/docs/formats.md" ||
  fail "docs/formats.md no longer makes speech1.wav with the sox line this test uses"
checked=0 skipped=0
while IFS= read -r -d $'\f' item; do
  cmd=${item%%$'\n'*}
  want=${item#*$'\n'}
  files=$(grep -oE '[A-Za-z0-9_./-]+\.(raw|wav|plp|norm|normfp|lna|fplna|wts|lin|txt|phi|lab|tsv|rnn|bin)' <<<"$cmd")
  missing=0
  for f in $files; do [ -e "$T/$f" ] || missing=1; done
  if [ $missing = 1 ]; then skipped=$((skipped + 1)); continue; fi
  # The comments after "#" on the shown lines are the page's, not od's; the
  # page shows the first lines of the output (without od's closing offset).
  want=$(sed 's/ *#.*$//; s/ *$//' <<<"$want")
  got=$(cd "$T" && bash -c "${cmd%%   #*}" 2>/dev/null | sed 's/ *$//' | head -n "$(wc -l <<<"$want")")
  if [ "$got" = "$want" ]; then
    checked=$((checked + 1))
  else
    fail "docs/formats.md: \$ $cmd: got $(head -n 3 <<<"$got")"
  fi
done < <(awk '
  /^```/ { if (cmd != "") printf "%s\n%s\f", cmd, out; fenced = !fenced; cmd = ""; next }
  fenced && /^\$ / { if (cmd != "") printf "%s\n%s\f", cmd, out; cmd = substr($0, 3); out = ""; n = 0; next }
  fenced && cmd != "" { out = out (n++ ? "\n" : "") $0 }' "$SRC/docs/formats.md")
[ "$checked" -ge 15 ] && pass "docs/formats.md: $checked shown commands give the output shown ($skipped on files made for the page)" ||
  fail "docs/formats.md: only $checked shown commands checked"
echo "$runs blocks run or reduced, $reduced of them reduced"
finish
