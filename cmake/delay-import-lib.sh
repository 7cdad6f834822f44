#!/usr/bin/env bash
# delay-import-lib.sh TRIPLET DLL OUTPUT
# Writes OUTPUT, an import library for Windows' DLL (winhttp.dll, say) that
# loads the DLL on the first call of one of its functions instead of when the
# program starts, with every function of mingw-w64's own import library of
# that DLL.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: delay-import-lib.sh TRIPLET DLL OUTPUT" >&2
  exit 2
fi
triplet=$1 dll=$2 output=$3
name=${dll%.dll}
library=$("$triplet-gcc" -print-file-name="lib$name.a")
if [ ! -f "$library" ]; then
  echo "delay-import-lib.sh: mingw-w64 has no import library for $dll" >&2
  exit 1
fi
# 32-bit names carry a leading underscore, and the stdcall ones their
# arguments' size (@8), which the DLL's own names lack (dlltool -k).
case "$triplet" in
  i686-*) prefix=__imp__ kill_at=(-k) ;;
  *) prefix=__imp_ kill_at=() ;;
esac
mkdir -p "$(dirname "$output")"
def=$output.def
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$triplet-nm" "$library" | sed -n "s/^[0-9a-f]* I $prefix//p" | LC_ALL=C sort -u
} >"$def"
if [ "$(wc -l <"$def")" -le 2 ]; then
  echo "delay-import-lib.sh: no function found in $library" >&2
  exit 1
fi
"$triplet-dlltool" "${kill_at[@]}" -d "$def" -D "$dll" -y "$output"
