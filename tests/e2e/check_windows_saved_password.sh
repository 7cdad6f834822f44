#!/usr/bin/env bash
# check_windows_saved_password.sh LINUX_BUILD ZIP_A BUILD_A ZIP_B BUILD_B
# A password saved by one zip's window is read by the other zip's check, for
# the same Windows user, both ways (the 64-bit and the 32-bit programs, on a
# 64-bit Windows that runs both). Both zips are unpacked into folders of one
# fresh 64-bit Wine prefix. In each direction Quenlar.exe from the first zip
# runs against the Linux quenlar-homolog over HTTPS, with the replacement
# station tool of BUILD (the Windows build folder of that zip's target) beside
# it, and BUILD's tests/run_in_window.exe types the two passwords into it,
# presses "Executar o Teste" and answers the success box. Quenlar.ini must then hold
# the passwords protected, never in the clear; moved beside quenlar-check.exe
# of the other zip, it gives that check its credentials: all four phases pass.
set -euo pipefail
linux_bin=$(cd "$1" && pwd)/bin
here=$(cd "$(dirname "$0")" && pwd)
zips=("$(realpath "$2")" "$(realpath "$4")")
builds=("$(realpath "$3")" "$(realpath "$5")")

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-win-saved.XXXXXX")
# A 64-bit prefix runs the 32-bit programs too, as 64-bit Windows does.
export WINEARCH=win64
wine_run=("$here/../../cmake/wine-run.sh" "$work/prefix")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=../support/tally.sh
. "$here/../support/tally.sh"

names=()
folders=()
for i in 0 1; do
  names+=("$(basename "${zips[$i]}" .zip)")
  folders+=("$work/$((i + 1)) ${names[$i]}")
  mkdir -p "${folders[$i]}"
  unzip -q "${zips[$i]}" -d "${folders[$i]}"
  cp "${builds[$i]}/bin/gbasmsb.exe" "${folders[$i]}/"
done
# Makes the prefix (64-bit, as WINEARCH says) before winepath needs it.
"${wine_run[@]}" "${folders[0]}/quenlar-check.exe" --version >/dev/null
win_path() { "${wine_run[@]}" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

"$linux_bin/quenlar-homolog" --make-certs "$work/pki" >/dev/null
"$linux_bin/quenlar-homolog" --port 0 --cert "$work/pki/server.pem" --key "$work/pki/server.key" \
  </dev/null >"$work/homolog.out" 2>"$work/homolog.err" &
pids+=($!)
url=""
for _ in $(seq 1 200); do
  url=$(sed -n '1s/^quenlar-homolog: listening on //p' "$work/homolog.out" 2>/dev/null)
  [ -n "$url" ] && break
  sleep 0.05
done
if [ -z "$url" ]; then
  echo "quenlar-homolog did not start: $(cat "$work/homolog.err")" >&2
  exit 1
fi
ca=$(win_path "$work/pki/ca.pem")
passed_run=$'Enviando Solicitação\nSolicitação Aprovada\nAutorização Aprovada
Confirmação da Autorização Aprovada\nExtorno Aprovado\nTeste realizado com sucesso!!!'

for saver in 0 1; do
  reader=$((1 - saver))
  from=${folders[$saver]}
  to=${folders[$reader]}
  rm -f "$from/Quenlar.ini" "$to/Quenlar.ini"
  # What the window keeps from an earlier run; the passwords are typed.
  printf '[DadosSolicitacao]\r\nCNPJ=11.222.333/0001-81\r\nLoginFarmacia=farmacia.demo\r\nLoginVendedor=123.456.789-09\r\n' \
    >"$from/Quenlar.ini"
  (cd "$from" && exec "${wine_run[@]}" "$from/Quenlar.exe" --endpoint "$url" --cacert "$ca") \
    >"$work/window.out" 2>&1 &
  window_pid=$!
  pids+=("$window_pid")
  driven=$("${wine_run[@]}" "${builds[$saver]}/tests/run_in_window.exe" 120 demo-farmacia demo-vendedor 2>&1 |
    tr -d '\r') || true
  window_status=0
  wait "$window_pid" || window_status=$?
  ini=$(tr -d '\r' <"$from/Quenlar.ini")
  if [ "$window_status" -eq 0 ] && [[ "$driven" == *"message: Teste realizado com sucesso!!!"* ]] &&
    grep -q '^SenhaFarmacia=QNLRW1:' <<<"$ini" && grep -q '^SenhaVendedor=QNLRW1:' <<<"$ini" &&
    [[ "$ini" != *demo-farmacia* ]] && [[ "$ini" != *demo-vendedor* ]]; then
    pass "${names[$saver]}'s window ran the test and saved both passwords protected"
  else
    fail "${names[$saver]}'s window: status $window_status, $driven, Quenlar.ini: $ini"
    continue
  fi

  mv "$from/Quenlar.ini" "$to/Quenlar.ini"
  set +e
  (cd "$work" && "${wine_run[@]}" "$to/quenlar-check.exe" --endpoint "$url" --cacert "$ca" \
    --intervalo 0 >"$work/check.out" 2>"$work/check.err")
  status=$?
  set -e
  out=$(tr -d '\r' <"$work/check.out")
  if [ "$status" -eq 0 ] && [ "$out" = "$passed_run" ]; then
    pass "${names[$reader]}'s check reads the passwords that ${names[$saver]}'s window saved"
  else
    fail "${names[$reader]}'s check with ${names[$saver]}'s Quenlar.ini: status $status," \
      "out: $out, err: $(tr -d '\r' <"$work/check.err")"
  fi
done

tally_end
