#!/usr/bin/env bash
# Shows with readelf that each program in BIN_DIR is built hardened: a
# position-independent executable, relocations read-only after start (RELRO)
# and all bound at start (BIND_NOW), the stack protector in use and, with
# "fortified" as second argument, the C library's checked calls.
# Usage: hardened_binaries.sh BIN_DIR [fortified]
set -euo pipefail

bin_dir=$1
fortified=${2:-}
failed=0
checked=0

fail() {
  echo "FAIL $1: $2" >&2
  failed=1
  this_failed=1
}

for name in quenlar-check Quenlar quenlar-homolog gbasmsb; do
  program=$bin_dir/$name
  [ -f "$program" ] || continue
  checked=$((checked + 1))
  this_failed=0
  header=$(readelf -hW "$program")
  segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  symbols=$(readelf --dyn-syms -W "$program")

  grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$name" "not a position-independent executable"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$name" "no RELRO segment"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$name" "not bound at start (BIND_NOW)"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name" "no stack protector"
  if [ "$fortified" = fortified ]; then
    grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || fail "$name" "no checked C library call (_FORTIFY_SOURCE)"
  fi
  if [ "$this_failed" -eq 0 ]; then echo "ok   $name"; fi
done

if [ "$checked" -eq 0 ]; then
  echo "FAIL no program found in $bin_dir" >&2
  exit 1
fi
exit "$failed"
