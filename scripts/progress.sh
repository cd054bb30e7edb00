# shellcheck shell=bash
# Build progress for the scripts (sourced, not run: scripts/test,
# scripts/demo, scripts/fuzz).
#
#   build_with_progress DIR JOBS [TARGET...]
#
# builds TARGETs (default: all) in the configured build folder DIR, keeps the
# whole output in DIR/build.log, passes compiler diagnostics on and shows
# "targets built out of the total" with the time so far: rewritten in place
# on a terminal, otherwise a line at most every 15 seconds and at the end.
# When make compiled and linked nothing (everything was built already), the
# last line says "up to date" instead. Returns the build's status.

# Number of "Built target" lines that building TARGETs (default: all) gives
# with the Makefile generator, dependencies included: the rules of
# CMakeFiles/Makefile2 say which target's "all" needs which. Prints 0 when
# there is no such file (another generator).
count_targets() {
  local dir=$1
  shift
  [ -f "$dir/CMakeFiles/Makefile2" ] || { echo 0; return; }
  awk -v want="$*" '
    # "sub/CMakeFiles/NAME.dir/all: other/CMakeFiles/DEP.dir/all": target NAME
    # needs DEP; "all: sub/all", "sub/all: sub/CMakeFiles/NAME.dir/all": what
    # building "all" of a folder makes (folders left out of "all" are not
    # reached from the top).
    function tname(s) { sub(/.*CMakeFiles\//, "", s); sub(/\.dir\/all$/, "", s); return s }
    /^[^ \t#]*: [^ ]*all$/ {
      lhs = $1; sub(/:$/, "", lhs); rhs = $2
      if (lhs ~ /CMakeFiles\/[^\/]+\.dir\/all$/) {
        t = tname(lhs); seen[t] = 1
        if (rhs ~ /CMakeFiles\/[^\/]+\.dir\/all$/) deps[t] = deps[t] " " tname(rhs)
      } else if (lhs ~ /(^|\/)all$/) {
        parts[lhs] = parts[lhs] " " rhs
      }
    }
    function visitFolder(f,   n, i, p) {
      if (f in folderDone) return
      folderDone[f] = 1
      n = split(parts[f], p, " ")
      for (i = 1; i <= n; i++)
        if (p[i] ~ /CMakeFiles\/[^\/]+\.dir\/all$/) visit(tname(p[i])); else visitFolder(p[i])
    }
    function visit(t,   n, i, d) {
      if (t in done) return
      done[t] = 1; count++
      n = split(deps[t], d, " ")
      for (i = 1; i <= n; i++) visit(d[i])
    }
    END {
      if (want == "") visitFolder("all")
      else {
        # make builds each named target in a make of its own, which reports
        # every target it needs again: the counts add up.
        n = split(want, w, " ")
        for (i = 1; i <= n; i++) if (w[i] in seen) { delete done; visit(w[i]) }
      }
      print count + 0
    }' "$dir/CMakeFiles/Makefile2"
}

# Reads a build's output on standard input and shows its progress (see above).
show_progress() {
  local dir=$1 total=$2 done=0 last=0 line name now compiled=0 verb
  local tty=0
  [ -t 1 ] && tty=1
  local start=$SECONDS
  while IFS= read -r line; do
    if [[ $line =~ \]\ Built\ target\ ([^ ]+) ]] || [[ $line =~ ^Built\ target\ ([^ ]+) ]]; then
      done=$((done + 1))
      name=${BASH_REMATCH[1]}
      now=$((SECONDS - start))
      # Until make compiles something it only checks targets built before.
      verb=checked
      [ $compiled -gt 0 ] && verb=built
      if [ $tty -eq 1 ]; then
        printf '\r\033[K=== %s: %s %d/%s targets (%ds): %s' "$dir" $verb "$done" "$total" "$now" "$name"
      elif [ $((now - last)) -ge 15 ] || { [ $compiled -gt 0 ] && [ "$done" = "$total" ]; }; then
        printf '=== %s: %s %d/%s targets (%ds): %s\n' "$dir" $verb "$done" "$total" "$now" "$name"
        last=$now
      fi
    elif [[ $line =~ \]\ (Building|Linking)\  ]] || [[ $line =~ ^(Building|Linking)\  ]]; then
      compiled=$((compiled + 1))
    elif [[ $line =~ warning:|error:|Error\ [0-9] ]]; then
      [ $tty -eq 1 ] && printf '\r\033[K'
      printf '%s\n' "$line"
    fi
  done
  [ $tty -eq 1 ] && printf '\r\033[K'
  if [ $compiled -eq 0 ]; then
    printf '=== %s: up to date: nothing compiled, %d targets checked (%ds)\n' "$dir" "$done" \
      $((SECONDS - start))
  elif [ $tty -eq 1 ] || [ "$done" != "$total" ]; then
    printf '=== %s: built %d/%s targets (%ds)\n' "$dir" "$done" "$total" $((SECONDS - start))
  fi
  return 0
}

build_with_progress() {
  local dir=$1 jobs=$2
  shift 2
  local total
  total=$(count_targets "$dir" "$@")
  [ "$total" -gt 0 ] || total="?"
  local what="$total targets"
  [ $# -gt 0 ] && what="$what for $*"
  echo "=== $dir: build, $what (log in $dir/build.log)"
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$dir" -j"$jobs" "${targets[@]}" 2>&1 | tee "$dir/build.log" | show_progress "$dir" "$total"
  local rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || echo "=== $dir: build failed (see $dir/build.log)"
  return "$rc"
}
