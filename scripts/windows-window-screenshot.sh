#!/usr/bin/env bash
# windows-window-screenshot.sh QUENLAR_EXE OUT_PNG
# Takes a picture of the Windows window at start-up: Quenlar.exe from an empty
# folder (no Quenlar.ini) under Wine, in a Wine desktop of its own on Xvfb, in
# a fresh Wine prefix. Wine's own fonts (MS Sans Serif, and Marlett for the
# title bar's buttons) are put into the prefix, and Liberation Sans stands in
# for Arial, which Wine does not have. The prefix and the loader are of the
# program's own kind: a 64-bit Quenlar.exe needs no 32-bit code, a 32-bit one
# runs under 32-bit Wine.
set -euo pipefail
exe=$(realpath "$1")
out=$(realpath -m "$2")
# shellcheck source=../cmake/wine-loader.sh
. "$(dirname "$0")/../cmake/wine-loader.sh"
kind=$(wine_program_arch "$exe")
if [ -z "$kind" ]; then
  echo "windows-window-screenshot: $exe is not a Windows program" >&2
  exit 2
fi
wine_select "$kind"
export WINEARCH=$kind

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-shot.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xvfb_pid=
cleanup() {
  "${WINESERVER:-wineserver}" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
sleep 1

wine_desktop_prefix

mkdir "$work/Quenlar"
cp "$exe" "$work/Quenlar/Quenlar.exe"
(cd "$work/Quenlar" && "$WINELOADER" explorer /desktop=Quenlar,800x500 Quenlar.exe >/dev/null 2>&1 &)
# The window is up when something as wide as it shows on the desktop, which is
# one colour around it, and the picture has stopped changing.
previous=
current=x
for _ in $(seq 1 40); do
  sleep 1
  import -display "$display" -window root "$work/shot.png" 2>/dev/null || continue
  convert "$work/shot.png" -trim +repage "$work/window.png"
  [ "$(identify -format '%w' "$work/window.png")" -ge 565 ] || continue
  current=$(md5sum <"$work/window.png")
  [ "$current" = "$previous" ] && break
  previous=$current
done
if [ "$current" != "$previous" ]; then
  echo "windows-window-screenshot: the window did not show" >&2
  exit 1
fi
cp "$work/window.png" "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
