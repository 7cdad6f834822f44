#!/usr/bin/env bash
# guide-screenshots.sh BUILD/bin OUT_DIR
# Takes the pictures of the pharmacy's guide (docs/pt-BR/imagens/) from the
# real Qt window, driven with xdotool on Xvfb against the homologation kit:
#   janela-preenchida.png   the window with the demo credentials filled in
#   janela-em-andamento.png a run between two phases (the status bar's countdown)
#   janela-sucesso.png      the message after the four phases passed
#   janela-recusa.png       the service's refusal of the second test patient
# The credentials come from a Quenlar.ini written beside a copy of the window,
# as the window itself saves them; HOME is a folder of the script's own.
set -euo pipefail
bindir=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-guide-shots.XXXXXX")
xvfb_pid=
kit_pid=
window_pid=
cleanup() {
  for pid in $window_pid $kit_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((500 + RANDOM % 400))
Xvfb "$display" -screen 0 760x420x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display HOME=$work/home QT_QPA_PLATFORM=xcb
mkdir -p "$HOME"
sleep 1

"$bindir/quenlar-homolog" --port 0 --scenarios "$here/sim/scenarios/patient-without-right.json" \
  >"$work/kit.log" 2>&1 &
kit_pid=$!
url=
for _ in $(seq 1 50); do
  url=$(sed -n 's/^quenlar-homolog: listening on //p' "$work/kit.log")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "guide-screenshots: the kit did not start: $(cat "$work/kit.log")" >&2; exit 1; }

mkdir "$work/app"
cp "$bindir/Quenlar" "$bindir/gbasmsb" "$work/app/"

# The whole screen cut to what is drawn on it (the screen is black around).
shoot() {
  sleep "${2:-0.5}"
  import -display "$display" -window root "$work/screen.png"
  convert "$work/screen.png" -trim +repage "$out/$1"
  echo "wrote $out/$1 ($(identify -format '%wx%h' "$out/$1"))"
}

start_window() {
  cat >"$work/app/Quenlar.ini" <<'EOF'
[DadosSolicitacao]
CNPJ=11.222.333/0001-81
LoginFarmacia=farmacia.demo
SenhaFarmacia=demo-farmacia
LoginVendedor=123.456.789-09
SenhaVendedor=demo-vendedor
EOF
  (cd "$work/app" && exec ./Quenlar --endpoint "$url") >"$work/window.log" 2>&1 &
  window_pid=$!
  window=$(xdotool search --sync --onlyvisible --pid "$window_pid" --name '^Quenlar$' | head -n 1)
  xdotool windowmove "$window" 0 0
}

# A left click at the window's own coordinates.
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

# The button "Executar o Teste": 392, 216, 169 x 33.
run_button=(476 232)

# A passing run: filled, between phases, the success message.
start_window
shoot janela-preenchida.png 1
click "${run_button[@]}"
shoot janela-em-andamento.png 3
for _ in $(seq 1 60); do
  [ "$(xdotool search --onlyvisible --pid "$window_pid" --name '^Quenlar$' | wc -l)" -ge 2 ] && break
  sleep 0.5
done
shoot janela-sucesso.png 1
xdotool key --clearmodifiers Return
wait "$window_pid" || true
window_pid=

# A refusal: the second test patient (RadioButton2 at 8, 43 in GroupBox1 at 8, 0).
start_window
click 40 51
click "${run_button[@]}"
for _ in $(seq 1 60); do
  [ "$(xdotool search --onlyvisible --pid "$window_pid" --name '^Quenlar$' | wc -l)" -ge 2 ] && break
  sleep 0.5
done
shoot janela-recusa.png 1
xdotool key --clearmodifiers Return
sleep 0.5
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
window_pid=
