#!/usr/bin/env bash
# check_windows.sh LINUX_BUILD WINDOWS_BUILD
# quenlar-check.exe under Wine against the Linux quenlar-homolog over HTTPS:
# all four phases pass with --cacert; the credentials come from Quenlar.ini
# beside the .exe when not given; a wrong password is refused (exit 1); a
# self-signed server is refused before any request (exit 2); the table of
# passwords of the Linux build's check_passwords_test holds for the .exe.
set -euo pipefail
linux_bin=$(cd "$1" && pwd)/bin
win_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_run=("$here/../../cmake/wine-run.sh" "$win_build/wine-prefix")

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-win-e2e.XXXXXX")
pids=()
# Stops the servers this script started and waits for the Wine prefix's
# server to end, whatever road leaves the script.
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  WINEPREFIX="$win_build/wine-prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=../support/tally.sh
. "$here/../support/tally.sh"

# Starts quenlar-homolog with cert and key and sets started_url to its URL.
# Runs in this shell (never in a command substitution), so that the cleanup
# knows the server; the server holds none of the caller's descriptors.
start_homolog() {  # name cert key
  "$linux_bin/quenlar-homolog" --port 0 --cert "$2" --key "$3" </dev/null >"$work/$1.out" \
    2>"$work/$1.err" &
  pids+=($!)
  started_url=""
  for _ in $(seq 1 200); do
    if [ -s "$work/$1.out" ]; then
      started_url=$(sed -n '1s/^quenlar-homolog: listening on //p' "$work/$1.out")
      [ -n "$started_url" ] && return 0
    fi
    sleep 0.05
  done
  echo "quenlar-homolog did not start: $(cat "$work/$1.err")" >&2
  exit 1
}

# Makes the prefix, of the programs' own kind, before winepath uses it.
"${wine_run[@]}" "$win_build/bin/quenlar-check.exe" --version >/dev/null

# A Windows path for a Linux one.
win_path() { WINEPREFIX="$win_build/wine-prefix" WINEDEBUG=-all winepath -w "$1" 2>/dev/null; }

# Runs quenlar-check.exe from folder with arguments; sets out, err, status.
check() {  # folder args...
  local folder=$1
  shift
  set +e
  (cd "$work" && "${wine_run[@]}" "$folder/quenlar-check.exe" "$@" >"$work/check.out" \
    2>"$work/check.err")
  status=$?
  set -e
  out=$(tr -d '\r' <"$work/check.out")
  err=$(tr -d '\r' <"$work/check.err")
}

"$linux_bin/quenlar-homolog" --make-certs "$work/pki" >/dev/null
start_homolog good "$work/pki/server.pem" "$work/pki/server.key"
url=$started_url
ca=$(win_path "$work/pki/ca.pem")
installed="$work/programa com espaço"
mkdir -p "$installed"
cp "$win_build/bin/quenlar-check.exe" "$win_build/bin/gbasmsb.exe" "$installed/"

credentials=(--cnpj 11.222.333/0001-81 --login-farmacia farmacia.demo
  --senha-farmacia demo-farmacia --cpf-vendedor 123.456.789-09)
passed_run=$'Enviando Solicitação\nSolicitação Aprovada\nAutorização Aprovada
Confirmação da Autorização Aprovada\nExtorno Aprovado\nTeste realizado com sucesso!!!'

check "$installed" --endpoint "$url" --cacert "$ca" --intervalo 0 "${credentials[@]}" \
  --senha-vendedor demo-vendedor --report "$(win_path "$installed")\\relatório.json"
if [ "$status" -eq 0 ] && [ "$out" = "$passed_run" ] && [ -z "$err" ] &&
  [ -s "$installed/relatório.json" ]; then
  pass "all four phases pass over HTTPS with --cacert; the report goes to a non-ASCII path"
else
  fail "four phases: status $status, out: $out, err: $err"
fi

# Copies of Windows' own DLLs that the programs load on first use, planted
# beside quenlar-check.exe (as anyone can leave one in a Downloads folder), are
# never loaded, even with Wine told to prefer a DLL it finds there: the check
# takes them from System32 alone. The planted DLL exports nothing and, loaded,
# leaves a file naming the program that loaded it. No station tool is beside
# the check here (the station's own is not one of the zip's programs), so the
# service refuses the sale after a whole exchange over HTTPS.
planted_names=()
for def in "$win_build"/delay-load/lib*.a.def; do
  [ -f "$def" ] || continue
  name=$(basename "$def" .a.def)
  planted_names+=("${name#lib}")
done
planted="$work/Downloads"
mkdir -p "$planted"
cp "$win_build/bin/quenlar-check.exe" "$planted/"
for name in "${planted_names[@]}"; do
  cp "$win_build/tests/planted.dll" "$planted/$name.dll"
done
overrides="$(IFS=,; echo "${planted_names[*]}")=n,b"
rm -f "$work/planted-dll-loaded"
WINEDLLOVERRIDES=$overrides check "$planted" --endpoint "$url" --cacert "$ca" --intervalo 0 \
  "${credentials[@]}" --senha-vendedor demo-vendedor
loaded_by=""
[ -f "$work/planted-dll-loaded" ] && loaded_by=$(tr -d '\r' <"$work/planted-dll-loaded")
if [ "${#planted_names[@]}" -ge 5 ] && [ "$status" -eq 1 ] &&
  [[ "$out" == *"DNA da estação não informado"* ]] && [ -z "$loaded_by" ]; then
  pass "DLLs planted beside quenlar-check.exe ($overrides) are never loaded"
else
  fail "planted DLLs (${overrides}): status $status, loaded by: ${loaded_by:-none}, out: $out, err: $err"
fi

check "$installed" --endpoint "$url" --cacert "$ca" --intervalo 0 "${credentials[@]}" \
  --senha-vendedor not-the-password
if [ "$status" -eq 1 ] && [ "$(head -n 1 <<<"$out")" = "Enviando Solicitação" ] &&
  [ "$(tail -n 1 <<<"$out")" = "Solicitação Reprovada" ] && [[ "$out" != *not-the-password* ]]; then
  pass "a wrong password is refused with exit 1"
else
  fail "wrong password: status $status, out: $out, err: $err"
fi

# Without the station tool beside the program the DNA goes empty, and the
# service refuses the sale.
bare="$work/sem ferramenta"
mkdir -p "$bare"
cp "$win_build/bin/quenlar-check.exe" "$bare/"
check "$bare" --endpoint "$url" --cacert "$ca" --intervalo 0 "${credentials[@]}" \
  --senha-vendedor demo-vendedor
if [ "$status" -eq 1 ] && [[ "$out" == *"DNA da estação não informado"* ]]; then
  pass "a missing station tool gives an empty DNA, which the service refuses"
else
  fail "missing tool: status $status, out: $out, err: $err"
fi

printf '[DadosSolicitacao]\r\nCNPJ=11.222.333/0001-81\r\nLoginFarmacia=farmacia.demo\r\nSenhaFarmacia=demo-farmacia\r\nLoginVendedor=123.456.789-09\r\nSenhaVendedor=demo-vendedor\r\n' \
  >"$installed/Quenlar.ini"
check "$installed" --endpoint "$url" --cacert "$ca" --intervalo 0
if [ "$status" -eq 0 ] && [ "$out" = "$passed_run" ]; then
  pass "credentials not given come from Quenlar.ini beside the .exe"
else
  fail "Quenlar.ini: status $status, out: $out, err: $err"
fi
rm -f "$installed/Quenlar.ini"

# A server whose certificate signs itself: trusted neither by the Windows
# store nor by the CA given.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/self.key" -out "$work/self.pem" 2>/dev/null
start_homolog self "$work/self.pem" "$work/self.key"
self_url=$started_url
for trust in store ca; do
  extra=()
  [ "$trust" = ca ] && extra=(--cacert "$ca")
  check "$installed" --endpoint "$self_url" "${extra[@]}" --intervalo 0 "${credentials[@]}" \
    --senha-vendedor demo-vendedor --trace "$(win_path "$work/trace-$trust.txt")"
  if [ "$status" -eq 2 ] && [[ "$out$err" == *"Server Certificate not accepted"* ]] &&
    [ ! -s "$work/trace-$trust.txt" ] && [ ! -s "$work/self.err" ]; then
    pass "a self-signed server is refused before any request (trust: $trust)"
  else
    fail "self-signed ($trust): status $status, out: $out, err: $err," \
      "trace: $(cat "$work/trace-$trust.txt" 2>/dev/null | head -c 300)"
  fi
done

# The passwords in every output: the Linux test's table, run with the .exe.
if QUENLAR_BIN_DIR="$linux_bin" QUENLAR_CHECK_UNDER_WINE="$win_build" \
  "$linux_bin/../tests/check_passwords_test" >"$work/passwords.log" 2>&1; then
  pass "passwords are masked where they can be, and own texts stay as they are"
else
  fail "passwords: $(tail -n 40 "$work/passwords.log")"
fi

tally_end
