#!/usr/bin/env bash
# Shows with readelf that each program named is built hardened: a
# position-independent executable, relocations read-only after start (RELRO)
# and all bound at start (BIND_NOW), the stack protector in use and, with
# "fortified", the C library's checked calls. A program that is missing fails.
# Usage: hardened_binaries.sh fortified|plain PROGRAM...
set -euo pipefail

fortified=$1
shift
failed=0

fail() {
  echo "FAIL $1: $2" >&2
  failed=1
  this_failed=1
}

if [ "$#" -eq 0 ]; then
  echo "FAIL no program named" >&2
  exit 1
fi
for program in "$@"; do
  name=$(basename "$program")
  this_failed=0
  if [ ! -f "$program" ]; then
    fail "$name" "missing: $program"
    continue
  fi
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

exit "$failed"
