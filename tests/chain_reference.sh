#!/bin/bash
# The chain's outputs on real speech stay byte for byte what the stored
# references hold: featplp (file and online), featnorm (buffered, running,
# float), the fixture weights from mkweights and netrun (LNA, float output,
# float input).
set -u
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
ref="$TARNO_DATA_DIR/ref"
"$ref/remake" "$TARNO_BIN_DIR" "$tmp" || { echo "remake failed"; exit 1; }
fail=0
for f in "$ref"/*; do
  name=$(basename "$f")
  [ "$name" = remake ] && continue
  if ! cmp "$f" "$tmp/$name"; then fail=1; fi
done
[ $fail -eq 0 ] && echo "all reference outputs identical"
exit $fail
