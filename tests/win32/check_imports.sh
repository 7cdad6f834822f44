#!/usr/bin/env bash
# check_imports.sh OBJDUMP LIST PROGRAM...
# Every function the programs import from Windows' own DLLs, one line each
# ("program dll function", the DLL's name in lower case, sorted), must be
# exactly the lines of LIST. LIST is the checked statement that each of those
# functions exists in the oldest Windows the programs are said to run on: an
# import that is not in it fails until someone has checked it against that
# version and added it (or raised the version: QUENLAR_WINDOWS_MINIMUM in
# cmake/QuenlarWindows.cmake, LEIA-ME.txt, docs/development.md and
# docs/pt-BR/farmacia.md).
# The functions of DLLs loaded on first use are counted too: with
# --delay-load FOLDER, the .def files there (one per such DLL, written by
# cmake/delay-import-lib.sh) say which DLL each of the programs' import
# symbols comes from.
#   check_imports.sh --update OBJDUMP LIST PROGRAM...   rewrites LIST's lines
# Exit status: 0 the same, 1 different, 2 a program could not be read.
set -euo pipefail
update=0
delay_folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --update) update=1 ;;
    --delay-load)
      delay_folder=${2:?--delay-load needs a folder}
      shift
      ;;
    *) break ;;
  esac
  shift
done
if [ $# -lt 3 ]; then
  echo "usage: check_imports.sh [--update] [--delay-load FOLDER] OBJDUMP LIST PROGRAM..." >&2
  exit 2
fi
objdump=$1
list=$2
shift 2

# The import lines of one program, from objdump's interpreted import tables.
# A function imported by ordinal only is written as #ORDINAL.
imports_of() {  # program
  local dump
  if ! dump=$("$objdump" -p "$1" 2>&1); then
    echo "check_imports.sh: $objdump -p $1 failed: $dump" >&2
    return 2
  fi
  awk -v program="$(basename "$1")" '
    /^\tDLL Name: / { dll = tolower($3); next }
    /^\tvma:/ { next }
    /^$/ { dll = "" ; next }
    dll != "" && /^\t[0-9a-f]+\t/ {
      name = (NF >= 3) ? $3 : "#" $2
      print program, dll, name
    }' <<<"$dump"
  [ -n "$delay_folder" ] || return 0
  # Delay-loaded functions appear in no import table the tools read; their
  # symbols (__imp_NAME, with 32-bit decorations: __imp__NAME@8) are looked
  # up in the .def files instead.
  local defs symbols
  defs=("$delay_folder"/*.def)
  if [ ! -f "${defs[0]}" ]; then
    echo "check_imports.sh: no .def file in $delay_folder" >&2
    return 2
  fi
  if ! symbols=$("$objdump" -t "$1" 2>&1); then
    echo "check_imports.sh: $objdump -t $1 failed: $symbols" >&2
    return 2
  fi
  awk -v program="$(basename "$1")" '
    FNR == 1 && /^LIBRARY / { dll = tolower($2); in_def = 1; next }
    in_def && FILENAME != "-" { if ($1 != "EXPORTS") from[$1] = dll; next }
    FILENAME == "-" && $NF ~ /^__imp_/ {
      name = substr($NF, 7)
      if (!(name in from) && substr(name, 1, 1) == "_") name = substr(name, 2)
      if (name in from) {
        dll = from[name]
        sub(/@[0-9]+$/, "", name)
        print program, dll, name
      }
    }' "${defs[@]}" - <<<"$symbols"
}

actual=$(for program in "$@"; do imports_of "$program" || exit 2; done | LC_ALL=C sort -u)
if [ -z "$actual" ]; then
  echo "check_imports.sh: no imports found in $*" >&2
  exit 2
fi

if [ "$update" -eq 1 ]; then
  header=$(grep '^#' "$list" 2>/dev/null || true)
  { [ -n "$header" ] && echo "$header"; echo "$actual"; } >"$list"
  echo "check_imports.sh: wrote $(wc -l <<<"$actual") imports to $list"
  exit 0
fi

expected=$(grep -v '^#' "$list" | grep -v '^$' | LC_ALL=C sort -u)
added=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$actual"))
gone=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$actual"))
if [ -z "$added" ] && [ -z "$gone" ]; then
  echo "ok: the $(wc -l <<<"$actual") imports of $(for p in "$@"; do basename "$p"; done |
    tr '\n' ' ')are those of $list"
  exit 0
fi
if [ -n "$added" ]; then
  echo "FAIL: imports that $list does not hold; check that each exists in the oldest" \
    "Windows stated there before adding it:"
  sed 's/^/  + /' <<<"$added"
fi
if [ -n "$gone" ]; then
  echo "FAIL: imports in $list that the programs no longer have:"
  sed 's/^/  - /' <<<"$gone"
fi
echo "(after checking: tests/win32/check_imports.sh --update $objdump $list PROGRAM...)"
exit 1
