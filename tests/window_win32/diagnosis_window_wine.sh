#!/usr/bin/env bash
# diagnosis_window_wine.sh LINUX_BIN WINDOWS_BIN OUT_PNG
# The Windows window under Wine and Xvfb: Quenlar.exe, from a folder with a
# Quenlar.ini holding the kit's demo credentials, pointed at the Linux
# quenlar-homolog on loopback; Ctrl+Shift+D must open the diagnosis dialog.
# Its picture (the Wine desktop, the dialog over the window) goes to OUT_PNG.
# The prefix and loader are of the program's own kind (64-bit Wine for the
# 64-bit Quenlar.exe).
set -euo pipefail
linux_bin=$(realpath "$1")
win_bin=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../cmake/wine-loader.sh
. "$here/../../cmake/wine-loader.sh"
kind=$(wine_program_arch "$win_bin/Quenlar.exe")
wine_select "$kind"
export WINEARCH=$kind

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-diagnosis-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xvfb_pid= kit_pid=
cleanup() {
  "${WINESERVER:-wineserver}" -k 2>/dev/null || true
  for pid in "$kit_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

"$linux_bin/quenlar-homolog" --make-certs "$work/kit" >/dev/null
"$linux_bin/quenlar-homolog" --cert "$work/kit/server.pem" --key "$work/kit/server.key" \
  </dev/null >"$work/kit.out" 2>"$work/kit.err" &
kit_pid=$!
for _ in $(seq 1 100); do
  grep -q 'listening on' "$work/kit.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^quenlar-homolog: listening on //p' "$work/kit.out")
[ -n "$url" ] || { echo "diagnosis_window_wine: the kit did not start" >&2; exit 1; }

display=:$((500 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
sleep 1

wine_desktop_prefix

mkdir "$work/Quenlar"
cp "$win_bin/Quenlar.exe" "$win_bin/gbasmsb.exe" "$work/Quenlar/"
printf '[DadosSolicitacao]\r\nCNPJ=11.222.333/0001-81\r\nLoginFarmacia=farmacia.demo\r\nSenhaFarmacia=demo-farmacia\r\nLoginVendedor=123.456.789-09\r\nSenhaVendedor=demo-vendedor\r\n' \
  >"$work/Quenlar/Quenlar.ini"
ca=$("$WINELOADER" winepath -w "$work/kit/ca.pem" 2>/dev/null | tr -d '\r')
(cd "$work/Quenlar" && "$WINELOADER" explorer /desktop=Quenlar,1024x640 Quenlar.exe \
  --endpoint "$url" --cacert "$ca" >/dev/null 2>&1 &)

# The window is up when the desktop's picture holds something as wide as it
# and has stopped changing; then the keys go to the focused window.
desktop=
previous= current=x
for _ in $(seq 1 60); do
  sleep 1
  desktop=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -1 || true)
  [ -n "$desktop" ] || continue
  import -display "$display" -window root "$work/shot.png" 2>/dev/null || continue
  convert "$work/shot.png" -trim +repage "$work/window.png"
  [ "$(identify -format '%w' "$work/window.png")" -ge 565 ] || continue
  current=$(md5sum <"$work/window.png")
  [ "$current" = "$previous" ] && break
  previous=$current
done
[ "$current" = "$previous" ] || { echo "diagnosis_window_wine: the window did not show" >&2; exit 1; }
# The keys as typed (XTEST) into the focused desktop, which hands them to the window.
xdotool windowfocus --sync "$desktop" 2>/dev/null || true
xdotool key ctrl+shift+d
# Every layer is in when the picture stops changing.
previous= current=x
for _ in $(seq 1 60); do
  sleep 1
  import -display "$display" -window root "$work/shot.png" 2>/dev/null || continue
  convert "$work/shot.png" -trim +repage "$work/window.png"
  # The dialog is wider than the window.
  [ "$(identify -format '%w' "$work/window.png")" -ge 700 ] || continue
  current=$(md5sum <"$work/window.png")
  [ "$current" = "$previous" ] && break
  previous=$current
done
[ "$current" = "$previous" ] || { echo "diagnosis_window_wine: Ctrl+Shift+D opened no dialog" >&2; exit 1; }
convert "$work/shot.png" -trim +repage "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
