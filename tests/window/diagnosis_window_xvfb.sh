#!/usr/bin/env bash
# diagnosis_window_xvfb.sh BIN_DIR OUT_PNG
# The real Qt window under Xvfb: Quenlar, from a folder of its own with the
# station tool and a Quenlar.ini holding the kit's demo credentials, pointed at
# quenlar-homolog on loopback; Ctrl+Shift+D must open the diagnosis dialog,
# whose layers all pass. The dialog's picture goes to OUT_PNG.
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-diagnosis-window.XXXXXX")
xvfb_pid= kit_pid= window_pid=
cleanup() {
  for pid in "$window_pid" "$kit_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/app"
cp "$bin/Quenlar" "$bin/gbasmsb" "$work/app/"
printf '[DadosSolicitacao]\r\nCNPJ=11.222.333/0001-81\r\nLoginFarmacia=farmacia.demo\r\nSenhaFarmacia=demo-farmacia\r\nLoginVendedor=123.456.789-09\r\nSenhaVendedor=demo-vendedor\r\n' \
  >"$work/app/Quenlar.ini"
chmod 600 "$work/app/Quenlar.ini"

"$bin/quenlar-homolog" --make-certs "$work/kit" >/dev/null
"$bin/quenlar-homolog" --cert "$work/kit/server.pem" --key "$work/kit/server.key" \
  >"$work/kit.out" 2>"$work/kit.err" &
kit_pid=$!
for _ in $(seq 1 100); do
  grep -q 'listening on' "$work/kit.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^quenlar-homolog: listening on //p' "$work/kit.out")
[ -n "$url" ] || { echo "diagnosis_window_xvfb: the kit did not start" >&2; exit 1; }

display=:$((500 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM https_proxy HTTPS_PROXY all_proxy ALL_PROXY
sleep 1

"$work/app/Quenlar" --endpoint "$url" --cacert "$work/kit/ca.pem" >"$work/window.out" 2>&1 &
window_pid=$!
main=$(xdotool search --sync --onlyvisible --pid "$window_pid" 2>/dev/null | head -1)
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key --window "$main" ctrl+shift+d
dialog=
for _ in $(seq 1 50); do
  dialog=$(xdotool search --onlyvisible --name 'Diagnóstico da conexão' 2>/dev/null | head -1 || true)
  [ -n "$dialog" ] && break
  sleep 0.2
done
[ -n "$dialog" ] || { echo "diagnosis_window_xvfb: Ctrl+Shift+D opened no dialog" >&2; exit 1; }
# Every layer is in when the picture stops changing.
previous= current=x
for _ in $(seq 1 60); do
  sleep 0.5
  import -display "$display" -window "$dialog" "$work/dialog.png" 2>/dev/null || continue
  current=$(md5sum <"$work/dialog.png")
  [ "$current" = "$previous" ] && break
  previous=$current
done
[ "$current" = "$previous" ] || { echo "diagnosis_window_xvfb: the dialog kept changing" >&2; exit 1; }
cp "$work/dialog.png" "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
