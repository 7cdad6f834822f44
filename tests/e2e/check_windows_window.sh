#!/usr/bin/env bash
# check_windows_window.sh ZIP WAIT_FOR_WINDOW_EXE
# Unpacked into an empty folder under a fresh Wine prefix (no display: Wine's
# null driver), Quenlar.exe from the zip for Windows opens its window; the
# window closes by its close button and the program then ends with status 0.
set -euo pipefail
zip=$(realpath "$1")
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../cmake/wine-run.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-win-window.XXXXXX")
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/Quenlar"
unzip -q "$zip" -d "$work/Quenlar"

(cd "$work/Quenlar" && exec "$run" "$work/prefix" "$work/Quenlar/Quenlar.exe") &
program=$!
if ! shown=$("$run" "$work/prefix" "$probe" 120 | tr -d '\r'); then
  echo "FAIL: Quenlar.exe from the zip showed no window: $shown" >&2
  kill "$program" 2>/dev/null || true
  exit 1
fi
status=0
wait "$program" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: Quenlar.exe ended with status $status after its window closed" >&2
  exit 1
fi
if [ -e "$work/Quenlar/Quenlar.ini" ]; then
  echo "FAIL: Quenlar.exe wrote Quenlar.ini without a run" >&2
  exit 1
fi
echo "ok: unpacked under a fresh Wine prefix, Quenlar.exe opened its window ($shown) and closed"
