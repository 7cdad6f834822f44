#!/usr/bin/env bash
# check_man_pages.sh BUILD
# The man pages in BUILD/man hold every option that the program's --help
# lists, and the sections a reader looks for, and groff reads them without a
# warning but the one about the homologation address, which is one long word.
set -uo pipefail
build=$(realpath "$1")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for program in quenlar-check quenlar-homolog; do
  page=$build/man/$program.1.gz
  if [ ! -f "$page" ]; then
    fail "no man page $page (is help2man installed?)"
    continue
  fi
  text=$(MANWIDTH=200 man -l "$page" 2>"$build/man/$program.warnings")
  options=$("$build/bin/$program" --help | grep -oE '^ +(-h, )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
  [ -n "$options" ] || fail "$program --help lists no option"
  for option in $options; do
    grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$text" || fail "$program(1) lacks $option"
  done
  for section in NAME SYNOPSIS DESCRIPTION EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$program(1) lacks the section $section"
  done
  grep -q "^       $program \[options\]$" <<<"$text" || fail "$program(1): no synopsis line"
  grep -v 'cannot adjust line' "$build/man/$program.warnings" | grep . &&
    fail "$program(1): groff warns"
  echo "$program(1): $(wc -w <<<"$options") options, every section"
done
[ "$failures" = 0 ] || exit 1
