#!/usr/bin/env bash
# check_windows_zip.sh [--without-running] ZIP
# The zip for Windows holds the programs (the kit, quenlar-homolog.exe, too)
# and LEIA-ME.txt, the kit's example scenarios in cenarios/, and never a station
# tool; each program is a Windows program of the zip's kind (PE32 in
# Quenlar-win32.zip, PE32+ in Quenlar-win64.zip) whose headers let the oldest
# Windows the zip names load it; unpacked into an empty folder under a fresh
# Wine prefix, quenlar-check.exe --version prints the project's version. With
# --without-running, everything but that last run is checked.
set -euo pipefail
run=1
if [ "${1:-}" = --without-running ]; then
  run=0
  shift
fi
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)

listed=$(unzip -Z1 "$zip" | sort)
required=$'LEIA-ME.txt\nQuenlar.exe\nquenlar-check.exe\nquenlar-homolog.exe'
allowed=$required
for name in $required; do
  if ! grep -qx "$name" <<<"$listed"; then
    echo "FAIL: $name is missing from the zip; it holds: $listed" >&2
    exit 1
  fi
done
if ! grep -qx 'cenarios/patient-without-right.json' <<<"$listed"; then
  echo "FAIL: the kit's example scenarios are missing from the zip; it holds: $listed" >&2
  exit 1
fi
while read -r name; do
  if ! grep -qx "$name" <<<"$allowed" && ! [[ "$name" =~ ^cenarios/([a-z0-9-]+\.json)?$ ]]; then
    echo "FAIL: the zip holds $name; it may hold only: $allowed" >&2
    exit 1
  fi
done <<<"$listed"
if grep -qix '.*gbasmsb.*' <<<"$listed"; then
  echo "FAIL: the zip holds a station tool" >&2
  exit 1
fi
echo "ok: the zip holds $(tr '\n' ' ' <<<"$listed")"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-win-zip.XXXXXX")
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/Quenlar"
unzip -q "$zip" -d "$work/Quenlar"

# The headers: the kind of program, and the Windows version they ask for
# (operating system and subsystem, major.minor), which must not be newer than
# the oldest Windows the zip names (Windows 7, 6.1).
case "$(basename "$zip")" in
  *win32*) magic=010b kind=PE32 objdump=i686-w64-mingw32-objdump ;;
  *) magic=020b kind=PE32+ objdump=x86_64-w64-mingw32-objdump ;;
esac
oldest=6.1
for name in Quenlar.exe quenlar-check.exe quenlar-homolog.exe; do
  headers=$("$objdump" -p "$work/Quenlar/$name")
  if ! grep -qE "^Magic[[:space:]]+$magic" <<<"$headers"; then
    echo "FAIL: $name is not a $kind program: $(grep -E '^Magic' <<<"$headers")" >&2
    exit 1
  fi
  for field in OSystem Subsystem; do
    version=$(awk -v f="$field" '$1 == "Major" f "Version" { major = $2 }
      $1 == "Minor" f "Version" { minor = $2 } END { print major "." minor }' <<<"$headers")
    if ! awk -v v="$version" -v o="$oldest" 'BEGIN {
        split(v, a, "."); split(o, b, ".")
        exit !(a[1] != "" && (a[1] < b[1] || (a[1] == b[1] && a[2] <= b[2]))) }'; then
      echo "FAIL: $name asks for Windows $version ($field), newer than $oldest (Windows 7)" >&2
      exit 1
    fi
  done
done
echo "ok: the programs are $kind and load on Windows $oldest (Windows 7) or later"
if [ "$run" = 0 ]; then
  exit 0
fi
version=$("$here/../../cmake/wine-run.sh" "$work/prefix" "$work/Quenlar/quenlar-check.exe" --version |
  tr -d '\r')
expected="quenlar-check $(sed -n 's/^project(Quenlar VERSION \([0-9.]*\).*/\1/p' \
  "$here/../../CMakeLists.txt")"
if [ "$version" != "$expected" ]; then
  echo "FAIL: quenlar-check.exe --version printed '$version', not '$expected'" >&2
  exit 1
fi
echo "ok: unpacked under a fresh Wine prefix, quenlar-check.exe --version prints: $version"
