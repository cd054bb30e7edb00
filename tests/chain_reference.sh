#!/bin/bash
# The chain's outputs on real speech stay byte for byte what the stored
# references hold: featplp (file and online), featnorm (buffered, running,
# float), the fixture weights from mkweights and netrun (LNA, float output,
# float input). Once for every vector level TARNO_SIMD can name: a level
# above the processor's best runs as its best, so every path the machine
# offers is compared.
set -u
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
ref="$TARNO_DATA_DIR/ref"
fail=0
for level in scalar sse2 avx2 avx512; do
  out="$tmp/$level"
  mkdir "$out"
  if ! TARNO_SIMD=$level "$ref/remake" "$TARNO_BIN_DIR" "$out"; then
    echo "remake failed at TARNO_SIMD=$level"
    fail=1
    continue
  fi
  for f in "$ref"/*; do
    name=$(basename "$f")
    [ "$name" = remake ] && continue
    if ! cmp "$f" "$out/$name"; then
      echo "differs at TARNO_SIMD=$level: $name"
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "all reference outputs identical at every level"
exit $fail
