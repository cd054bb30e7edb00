#!/bin/bash
# The build progress line of scripts/test, scripts/demo and scripts/fuzz
# (scripts/progress.sh) on this build tree: the total it announces for a set
# of targets is the number of targets make then reports built, its last line
# says they are up to date when nothing was compiled and that all of them were
# built when something was, the whole output is kept in build.log, and a
# failing build returns its failure.
set -u
build=$(cd "${TARNO_BIN_DIR:?}/.." && pwd)
. "${TARNO_SOURCE_DIR:?}/scripts/progress.sh"
tmp=$(mktemp -d)
saved=""
if [ -f "$build/build.log" ]; then saved=$tmp/build.log.saved; cp "$build/build.log" "$saved"; fi
cleanup() {
  if [ -n "$saved" ]; then cp "$saved" "$build/build.log"; else rm -f "$build/build.log"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
[ -f "$build/CMakeFiles/Makefile2" ] || { echo "skipped: not a Makefile build"; exit 77; }

# Targets already built here: make only checks them, and says "Built target"
# for each one and each library it needs; nothing is compiled.
for targets in "lnagrab" "featplp" "wavstream featnorm netrun"; do
  # shellcheck disable=SC2086
  total=$(count_targets "$build" $targets)
  # shellcheck disable=SC2086
  build_with_progress "$build" 1 $targets >"$tmp/out" 2>&1 || bad "$targets: build failed: $(cat "$tmp/out")"
  made=$(grep -c 'Built target' "$build/build.log")
  [ "$total" -gt 0 ] && [ "$total" = "$made" ] ||
    bad "$targets: announced $total targets, make built $made"
  head -n 1 "$tmp/out" | grep -qx "=== $build: build, $total targets for $targets (log in $build/build.log)" ||
    bad "$targets: first line $(head -n 1 "$tmp/out")"
  tail -n 1 "$tmp/out" | grep -qx "=== $build: up to date: nothing compiled, $total targets checked ([0-9]*s)" ||
    bad "$targets: last line $(tail -n 1 "$tmp/out")"
done

# The last line from make's own lines (not a terminal): "built" once make
# compiled or linked anything, with the last target; "up to date" otherwise.
made_lines='[ 33%] Built target slib_core
[ 50%] Building CXX object lnagrab/CMakeFiles/lnagrab.dir/lnagrab.cpp.o
[ 66%] Linking CXX executable ../bin/lnagrab
[100%] Built target lnagrab'
checked_lines='[ 33%] Built target slib_core
[100%] Built target lnagrab'
out=$(show_progress d 2 <<<"$made_lines")
[ "$out" = "=== d: built 2/2 targets (0s): lnagrab" ] || bad "after compiling: $out"
out=$(show_progress d 2 <<<"$checked_lines")
[ "$out" = "=== d: up to date: nothing compiled, 2 targets checked (0s)" ] || bad "nothing compiled: $out"
# featplp needs more than lnagrab (the analysis and the numerics libraries).
[ "$(count_targets "$build" featplp)" -gt "$(count_targets "$build" lnagrab)" ] ||
  bad "featplp counts no more targets than lnagrab"
[ "$(count_targets "$build" nosuchtarget)" = 0 ] || bad "an unknown target counts"

# A target make does not know: the build fails and says so.
if build_with_progress "$build" 1 nosuchtarget >"$tmp/out" 2>&1; then
  bad "a failing build returned success"
fi
grep -q "build failed" "$tmp/out" || bad "no failure line: $(cat "$tmp/out")"

[ $fail -eq 0 ] && echo "build progress as expected"
exit $fail
