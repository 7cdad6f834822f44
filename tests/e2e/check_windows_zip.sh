#!/usr/bin/env bash
# check_windows_zip.sh ZIP
# The zip for Windows holds the programs (the kit, quenlar-homolog.exe, too)
# and LEIA-ME.txt, the kit's example scenarios in cenarios/, and never a station
# tool; unpacked into an empty folder under a fresh Wine prefix,
# quenlar-check.exe --version prints the project's version.
set -euo pipefail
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
version=$("$here/../../cmake/wine-run.sh" "$work/prefix" "$work/Quenlar/quenlar-check.exe" --version |
  tr -d '\r')
expected="quenlar-check $(sed -n 's/^project(Quenlar VERSION \([0-9.]*\).*/\1/p' \
  "$here/../../CMakeLists.txt")"
if [ "$version" != "$expected" ]; then
  echo "FAIL: quenlar-check.exe --version printed '$version', not '$expected'" >&2
  exit 1
fi
echo "ok: unpacked under a fresh Wine prefix, quenlar-check.exe --version prints: $version"
