#!/usr/bin/env bash
# delay-link.sh NM FOLDER LINK-COMMAND...
# Runs the link of a 32-bit Windows program whose DLLs in FOLDER (the import
# libraries of cmake/delay-import-lib.sh, with their .def files) are loaded on
# first use. The 32-bit linker keeps a function's import slot but drops the
# stub that loads it when the code calls only through the slot (__imp__NAME@8,
# as Windows' headers declare the functions), and the slot then holds 0: the
# first call jumps to address 0. So the program is linked, the stubs it lost
# are read from its symbols, and it is linked again with each of those asked
# for by name (-u), which keeps them. A program that still lacks one fails.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: delay-link.sh NM FOLDER LINK-COMMAND..." >&2
  exit 2
fi
nm=$1 folder=$2
shift 2

"$@"

output=""
previous=""
for argument in "$@"; do
  [ "$previous" = "-o" ] && output=$argument
  previous=$argument
done
case "$output" in
  *.exe | *.dll) ;;
  *) exit 0 ;;
esac

# NAME@N of each function in FOLDER's .def files, one per line.
delay_names() {
  local def
  for def in "$folder"/*.def; do
    [ -f "$def" ] || continue
    sed -n '3,$p' "$def"
  done
}

# The functions of FOLDER's DLLs whose slot is in the program but whose stub is
# not: the stub's symbol (_NAME@N) is then absolute, at 0.
lost_stubs() {
  local symbols
  symbols=$("$nm" "$output") || {
    echo "delay-link.sh: $nm $output failed" >&2
    return 2
  }
  awk '
    FNR == NR { delayed[$0] = 1; next }
    $2 == "I" && substr($3, 1, 7) == "__imp__" { name = substr($3, 8); if (name in delayed) slot[name] = 1 }
    $2 == "A" && substr($3, 1, 1) == "_" { absolute[substr($3, 2)] = 1 }
    END { for (name in slot) if (name in absolute) print name }
  ' <(delay_names) - <<<"$symbols" | LC_ALL=C sort
}

lost=$(lost_stubs)
[ -n "$lost" ] || exit 0
keep=()
while read -r name; do
  keep+=("-Wl,-u,_$name")
done <<<"$lost"
"$@" "${keep[@]}"
still=$(lost_stubs)
if [ -n "$still" ]; then
  echo "delay-link.sh: $output still lacks the loading stubs of:" $still >&2
  rm -f "$output"
  exit 1
fi
