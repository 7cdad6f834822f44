#!/usr/bin/env bash
# check_windows_homolog.sh ZIP LINUX_BUILD
# quenlar-homolog.exe from the zip for Windows, under Wine, as a vendor runs
# it: --make-certs writes the CA, the certificate and the key; the kit serves
# HTTPS with them; the Linux quenlar-check passes all four phases against it
# and a wrong password is refused; ?wsdl names the address the client used;
# a malformed Host field is refused with 400. Then, with --data and a shipped
# scenario: the scenario refuses its patient, the journal lists every call, a
# form's POST to the admin API is refused, a second kit cannot take the data
# file, and a restarted kit still has the authorisations and the journal.
# Everything stays on 127.0.0.1.
set -euo pipefail
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
linux_bin=$(cd "$2" && pwd)/bin
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-win-kit.XXXXXX")
wine_run=("$here/../../cmake/wine-run.sh" "$work/prefix")
kit_pid=
stop_kit() {
  if [ -n "$kit_pid" ]; then
    kill "$kit_pid" 2>/dev/null || true
    wait "$kit_pid" 2>/dev/null || true
  fi
  kit_pid=
}
cleanup() {
  stop_kit
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../support/tally.sh
. "$here/../support/tally.sh"

mkdir "$work/kit"
unzip -q "$zip" -d "$work/kit"
# Makes the prefix, of the kit's own kind, before winepath uses it.
"${wine_run[@]}" "$work/kit/quenlar-homolog.exe" --version >/dev/null
win_path() { "${wine_run[@]}" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

"${wine_run[@]}" "$work/kit/quenlar-homolog.exe" --make-certs "$(win_path "$work/kit")\\pki" \
  >"$work/certs.out" 2>"$work/certs.err" || true
if [ -s "$work/kit/pki/ca.pem" ] && [ -s "$work/kit/pki/server.pem" ] &&
  [ -s "$work/kit/pki/server.key" ] &&
  openssl verify -CAfile "$work/kit/pki/ca.pem" "$work/kit/pki/server.pem" >/dev/null 2>&1; then
  pass "--make-certs writes a CA and a server certificate that it signed"
else
  fail "--make-certs: $(cat "$work/certs.err")"
fi

# Starts the kit with these options; sets kit_pid, and url once it listens.
start_kit() {
  : >"$work/kit.out"
  "${wine_run[@]}" "$work/kit/quenlar-homolog.exe" --listen 127.0.0.1:0 "$@" \
    >"$work/kit.out" 2>"$work/kit.err" &
  kit_pid=$!
  url=
  for _ in $(seq 1 600); do
    if [ -s "$work/kit.out" ]; then
      url=$(tr -d '\r' <"$work/kit.out" | sed -n '1s/^quenlar-homolog: listening on //p')
      break
    fi
    sleep 0.1
  done
}

pki=$(win_path "$work/kit/pki")
start_kit --cert "$pki\\server.pem" --key "$pki\\server.key"
if [[ "$url" =~ ^https://127\.0\.0\.1:[0-9]+/farmaciapopular-autorizador/services/ServicoSolicitacaoWS$ ]]; then
  pass "it serves HTTPS and names its address: $url"
else
  fail "no listening line: $(cat "$work/kit.out" "$work/kit.err")"
  echo "$passed passed, $failures failed"
  exit 1
fi

credentials=(--cnpj 11.222.333/0001-81 --login-farmacia farmacia.demo
  --senha-farmacia demo-farmacia --cpf-vendedor 123.456.789-09)
set +e
out=$("$linux_bin/quenlar-check" --endpoint "$url" --cacert "$work/kit/pki/ca.pem" --intervalo 0 \
  "${credentials[@]}" --senha-vendedor demo-vendedor 2>&1)
status=$?
set -e
if [ "$status" -eq 0 ] && [[ "$out" == *"Teste realizado com sucesso!!!"* ]]; then
  pass "quenlar-check passes all four phases against it"
else
  fail "four phases: status $status: $out"
fi

set +e
out=$("$linux_bin/quenlar-check" --endpoint "$url" --cacert "$work/kit/pki/ca.pem" --intervalo 0 \
  "${credentials[@]}" --senha-vendedor not-the-password 2>&1)
status=$?
set -e
if [ "$status" -eq 1 ] && [[ "$out" == *"Solicitação Reprovada"* ]]; then
  pass "a wrong password is refused"
else
  fail "wrong password: status $status: $out"
fi

port=${url#https://127.0.0.1:}
port=${port%%/*}
described=$(curl -s --cacert "$work/kit/pki/ca.pem" --resolve "localhost:$port:127.0.0.1" \
  "https://localhost:$port/farmaciapopular-autorizador/services/ServicoSolicitacaoWS?wsdl")
if [[ "$described" == *"location=\"https://localhost:$port/farmaciapopular-autorizador/"* ]]; then
  pass "?wsdl names the address the client used"
else
  fail "?wsdl: $(head -c 400 <<<"$described")"
fi

code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/kit/pki/ca.pem" -H 'Host: a b' \
  "$url?wsdl")
if [ "$code" = 400 ]; then
  pass "a malformed Host field is refused with 400"
else
  fail "malformed Host: status $code"
fi

stop_kit

# The kept state and the journal: SQLite on Windows.
data=$(win_path "$work/kit")\\kit.db
start_kit --data "$data" --scenarios "$(win_path "$work/kit/cenarios/patient-without-right.json")"
base=${url%%/farmaciapopular-autorizador/*}
if [[ "$url" == http://127.0.0.1:* ]]; then
  pass "it serves with a data file and a shipped scenario"
else
  fail "no listening line with --data: $(cat "$work/kit.out" "$work/kit.err")"
  echo "$passed passed, $failures failed"
  exit 1
fi
set +e
"$linux_bin/quenlar-check" --endpoint "$url" --intervalo 0 "${credentials[@]}" \
  --senha-vendedor demo-vendedor >"$work/check1.out" 2>&1
status=$?
out=$("$linux_bin/quenlar-check" --endpoint "$url" --intervalo 0 "${credentials[@]}" \
  --senha-vendedor demo-vendedor --paciente 2 2>&1)
refused=$?
set -e
if [ "$status" -eq 0 ] && [ "$refused" -eq 1 ] &&
  [[ "$out" == *"Paciente sem direito ao medicamento"* ]]; then
  pass "the scenario refuses its patient, and only it"
else
  fail "scenario: statuses $status and $refused: $(cat "$work/check1.out") $out"
fi

journal=$(curl -s "$base/__quenlar/calls")
count=$(python3 -c 'import json,sys; c=json.load(sys.stdin)["calls"]; print(len(c), c[0]["operation"], c[0]["code"], c[0]["scenario"], "demo-vendedor" in json.dumps(c))' <<<"$journal" 2>&1)
if [ "$count" = "5 executarSolicitacao 99S 0 False" ]; then
  pass "the journal lists the five calls, newest first, passwords masked"
else
  fail "journal: $count: $(head -c 400 <<<"$journal")"
fi

code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Origin: $base" \
  -H 'Content-Type: application/x-www-form-urlencoded' "$base/__quenlar/reset")
code2=$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: attacker.example' "$base/__quenlar/calls")
if [ "$code" = 403 ] && [ "$code2" = 403 ]; then
  pass "a form's POST and another site's name are refused by the admin API"
else
  fail "admin refusals: $code and $code2"
fi

set +e
"${wine_run[@]}" "$work/kit/quenlar-homolog.exe" --listen 127.0.0.1:0 --data "$data" \
  >"$work/second.out" 2>"$work/second.err"
second=$?
set -e
if [ "$second" -eq 1 ] && grep -q 'in use by another running quenlar-homolog' "$work/second.err"; then
  pass "a second kit cannot take the data file"
else
  fail "second kit on one data file: status $second: $(cat "$work/second.err")"
fi

stop_kit
start_kit --data "$data"
base=${url%%/farmaciapopular-autorizador/*}
health=$(curl -s "$base/__quenlar/health")
kept=$(python3 -c 'import json,sys; d=json.load(sys.stdin)["data"]; print(d["authorizations"], d["calls"])' <<<"$health" 2>&1)
if [ "$kept" = "1 5" ]; then
  pass "a restarted kit keeps the authorisation and the journal"
else
  fail "after a restart: $kept: $health"
fi
stop_kit

tally_end
