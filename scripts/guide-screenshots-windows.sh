#!/usr/bin/env bash
# guide-screenshots-windows.sh BUILD/bin BUILD-WIN64/bin OUT_DIR
# Takes the pictures of the pharmacy's guide (docs/pt-BR/imagens/) from the
# Windows window, Quenlar.exe with its gbasmsb.exe, under 64-bit Wine in a
# Wine desktop of its own on Xvfb, driven with xdotool,
# against the Linux homologation kit of BUILD/bin:
#   janela-preenchida.png   the window with the demo credentials filled in
#   janela-em-andamento.png a run between two phases (the status bar's countdown)
#   janela-sucesso.png      the message after the four phases passed
#   janela-recusa.png       the service's refusal of the second test patient
# The credentials come from a Quenlar.ini beside the window, as the window
# saves them (the passwords in clear, which it reads as typed). Wine's own
# fonts go into a fresh prefix, and Liberation Sans stands in for Arial.
set -euo pipefail
bindir=$(realpath "$1")
winbin=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-guide-win.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# shellcheck source=../cmake/wine-loader.sh
. "$here/cmake/wine-loader.sh"
wine_select win64
xvfb_pid=
kit_pid=
desktop_pid=
cleanup() {
  [ -n "$desktop_pid" ] && kill "$desktop_pid" 2>/dev/null
  "$WINESERVER" -k 2>/dev/null || true
  for pid in $kit_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((500 + RANDOM % 400))
Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
sleep 1

wine_desktop_prefix

"$bindir/quenlar-homolog" --port 0 --scenarios "$here/sim/scenarios/patient-without-right.json" \
  >"$work/kit.log" 2>&1 &
kit_pid=$!
url=
for _ in $(seq 1 50); do
  url=$(sed -n 's/^quenlar-homolog: listening on //p' "$work/kit.log")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "guide-screenshots-windows: the kit did not start" >&2; exit 1; }

mkdir "$work/Quenlar"
cp "$winbin/Quenlar.exe" "$winbin/gbasmsb.exe" "$work/Quenlar/"

# The desktop cut to the window and the boxes on it (the desktop is one colour).
shoot() {
  sleep "${2:-0.5}"
  import -display "$display" -window root "$work/screen.png"
  convert "$work/screen.png" -trim +repage "$out/$1"
  echo "wrote $out/$1 ($(identify -format '%wx%h' "$out/$1"))"
}

# Waits until the window shows (something as wide as it on the desktop) and
# the screen has stopped changing for a second; then the window's client area
# starts at client_x, client_y on the screen (the frame's border and title bar
# are 3 and 22 pixels under Wine's default theme).
settle() {
  local previous= current=x box
  for _ in $(seq 1 60); do
    sleep 1
    import -display "$display" -window root "$work/settle.png" 2>/dev/null || continue
    box=$(convert "$work/settle.png" -format '%@' info: 2>/dev/null)
    [ "${box%%x*}" -ge 565 ] 2>/dev/null || continue
    current=$(md5sum <"$work/settle.png")
    if [ "$current" = "$previous" ]; then
      box=${box#*+}
      client_x=$((${box%+*} + 3))
      client_y=$((${box#*+} + 22))
      return 0
    fi
    previous=$current
  done
  echo "guide-screenshots-windows: the window did not show" >&2
  exit 1
}

# A left click at the window's client coordinates.
click() {
  xdotool mousemove "$((client_x + $1))" "$((client_y + $2))" click 1
  sleep 0.3
}

start_window() {
  printf '[DadosSolicitacao]\r\nCNPJ=11.222.333/0001-81\r\nLoginFarmacia=farmacia.demo\r\nSenhaFarmacia=demo-farmacia\r\nLoginVendedor=123.456.789-09\r\nSenhaVendedor=demo-vendedor\r\n' \
    >"$work/Quenlar/Quenlar.ini"
  (cd "$work/Quenlar" && exec "$WINELOADER" explorer /desktop=Quenlar,800x500 Quenlar.exe \
    --endpoint "$url") >/dev/null 2>&1 &
  desktop_pid=$!
  # The pointer away from the controls, which light up under it.
  xdotool mousemove 799 499
  settle
}

stop_window() {
  "$WINESERVER" -k 2>/dev/null || true
  wait "$desktop_pid" 2>/dev/null || true
  desktop_pid=
  sleep 1
}

press() {
  xdotool key --clearmodifiers "$@"
  sleep 0.3
}

# The button "Executar o Teste": 392, 216, 169 x 33.
run_button=(476 232)

# A passing run.
start_window
shoot janela-preenchida.png
click "${run_button[@]}"
shoot janela-em-andamento.png 3
sleep 20
settle
shoot janela-sucesso.png
press Return
stop_window

# A refusal: the second test patient (RadioButton2 at 8, 43 in GroupBox1 at 8, 0).
start_window
click 40 51
click "${run_button[@]}"
sleep 3
settle
shoot janela-recusa.png
press Return
stop_window
