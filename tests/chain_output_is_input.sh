#!/bin/bash
# A filter whose standard output is its own input file (`prog x >> x`, or
# `prog < x >> x`) would read its output back without end: every filter
# refuses, names the file, and leaves it as it was. The same filters writing
# to another file, or reading a copy, run.
set -uo pipefail
B=$TARNO_BIN_DIR
M=$TARNO_SOURCE_DIR/models/en40
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
cp "$TARNO_DATA_DIR/chain_seven.raw" speech.raw
"$B/featplp" speech.raw speech.plp &&
  "$B/featnorm" speech.plp speech.ftr &&
  "$B/netrun" "$M/net.wts" speech.ftr speech.lna || { echo "FAIL: making the inputs"; exit 1; }

fail=0
# name | input file | command, with IN for the input's name
cases=(
  "featplp|speech.raw|featplp IN"
  "featplp from standard input|speech.raw|featplp < IN"
  "featnorm|speech.plp|featnorm IN"
  "featnorm -fpout from standard input|speech.plp|featnorm -fpout - < IN"
  "netrun|speech.ftr|netrun $M/net.wts IN -"
  "lnagrab|speech.lna|lnagrab -ninp 40 grab.lna < IN"
  "lnadecode|speech.lna|lnadecode -model $M IN"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name input command <<<"$row"
  cp "$input" work
  before=$(cksum <work)
  command=${command//IN/work}
  timeout 20 bash -c "PATH=$B:\$PATH; $command >> work" 2>err
  status=$?
  if [ $status -eq 0 ] || [ $status -eq 124 ]; then
    echo "FAIL: $name: status $status with its output appended to its input"
    fail=1
  elif ! grep -q "standard output is the input file" err; then
    echo "FAIL: $name: $(cat err)"
    fail=1
  elif [ "$(cksum <work)" != "$before" ]; then
    echo "FAIL: $name: the input was changed"
    fail=1
  fi
  # Appending to another file works.
  : >other
  if ! timeout 20 bash -c "PATH=$B:\$PATH; $command >> other" 2>err || [ ! -s other ]; then
    echo "FAIL: $name into another file: $(cat err)"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "every filter refuses to append to its own input"
exit $fail
