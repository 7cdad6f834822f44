#!/usr/bin/env bash
# kit_ci_test.sh BUILD/bin SOURCE
# The vendor guide's CI script, docs/pt-BR/exemplos/kit-ci.sh, against the
# built kit: the tests' status comes back and the journal is saved whether they
# pass or fail; a kit that never becomes healthy or stops at start gets its
# last log lines printed, is stopped and fails the script; a cancelled job
# stops the tests and the kit. After every case no kit is left running.
set -uo pipefail
bindir=$(realpath "$1")
script=$(realpath "$2")/docs/pt-BR/exemplos/kit-ci.sh
for program in quenlar-homolog quenlar-check gbasmsb; do
  [ -x "$bindir/$program" ] || { echo "FAIL: $bindir/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-kit-ci.XXXXXX")
background=
cleanup() {
  [ -n "$background" ] && kill -KILL "$background" 2>/dev/null
  # Any kit a failed case left behind: each wrapper wrote its pid.
  for pidfile in "$work"/*/kit.pid; do
    [ -f "$pidfile" ] && kill -KILL "$(cat "$pidfile")" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL ($case): $*" >&2
  failures=$((failures + 1))
}

# A kit program that writes its pid, then becomes the real kit (or the fake).
wrapper() {
  local dir=$1 program=$2
  cat >"$dir/kit" <<EOF
#!/bin/sh
echo \$\$ > "$dir/kit.pid"
exec $program "\$@"
EOF
  chmod +x "$dir/kit"
}

# Whether the kit of a case is still running, a second after the script ended.
kit_left() {
  local pidfile=$1/kit.pid
  [ -f "$pidfile" ] || return 1
  sleep 0.5
  kill -0 "$(cat "$pidfile")" 2>/dev/null
}

# case: name | tests' command | expected status | expected in the output | journal saved
while IFS='|' read -r case command expected message journal; do
  [ -z "$case" ] && continue
  dir=$work/$case
  mkdir -p "$dir"
  wrapper "$dir" "$bindir/quenlar-homolog"
  (cd "$dir" && QUENLAR_HOMOLOG=$dir/kit PATH=$bindir:$PATH "$script" sh -c "$command" >out 2>&1)
  status=$?
  [ "$status" = "$expected" ] || fail "exit status $status, expected $expected: $(cat "$dir/out")"
  grep -qF -- "$message" "$dir/out" || fail "no '$message' in: $(cat "$dir/out")"
  if [ "$journal" = yes ]; then
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["calls"], "no calls"' \
      "$dir/kit-artefatos/journal.json" || fail "no journal with calls"
    [ -s "$dir/kit-artefatos/kit.log" ] || fail "no kit.log"
    [ -s "$dir/kit-artefatos/ca.pem" ] || fail "no ca.pem"
  fi
  kit_left "$dir" && fail "the kit is still running"
done <<'EOF'
passing|quenlar-check --endpoint "$QUENLAR_KIT_URL" --cacert "$QUENLAR_KIT_CA" --intervalo 0 --cnpj 11222333000181 --login-farmacia farmacia.demo --senha-farmacia demo-farmacia --cpf-vendedor 12345678909 --senha-vendedor demo-vendedor|0|Teste realizado com sucesso!!!|yes
refused|quenlar-check --endpoint "$QUENLAR_KIT_URL" --cacert "$QUENLAR_KIT_CA" --intervalo 0 --cnpj 11222333000181 --login-farmacia farmacia.demo --senha-farmacia errada --cpf-vendedor 12345678909 --senha-vendedor demo-vendedor|1|testes terminaram com código 1|yes
killed|quenlar-check --endpoint "$QUENLAR_KIT_URL" --cacert "$QUENLAR_KIT_CA" --intervalo 0 --cnpj 11222333000181 --login-farmacia farmacia.demo --senha-farmacia demo-farmacia --cpf-vendedor 12345678909 --senha-vendedor demo-vendedor; kill -KILL $$|137|testes terminaram com código 137|yes
EOF

# A kit that never answers its health: its last log lines, then status 3.
case=no-health
dir=$work/$case
mkdir -p "$dir"
cat >"$dir/fake-kit" <<'EOF'
#!/bin/sh
echo "fake kit: starting up, slowly"
exec sleep 600
EOF
chmod +x "$dir/fake-kit"
wrapper "$dir" "$dir/fake-kit"
started=$SECONDS
(cd "$dir" && QUENLAR_HOMOLOG=$dir/kit QUENLAR_KIT_HTTPS=0 QUENLAR_KIT_ESPERA=2 PATH=$bindir:$PATH \
  "$script" sh -c 'echo THE TESTS RAN' >out 2>&1)
status=$?
[ "$status" = 3 ] || fail "exit status $status, expected 3: $(cat "$dir/out")"
grep -qF "não respondeu em /__quenlar/health em 2 s" "$dir/out" || fail "no timeout message: $(cat "$dir/out")"
grep -qF "fake kit: starting up, slowly" "$dir/out" || fail "the kit's log is not shown: $(cat "$dir/out")"
grep -qF "THE TESTS RAN" "$dir/out" && fail "the tests ran without a kit"
[ $((SECONDS - started)) -lt 30 ] || fail "took $((SECONDS - started)) s"
kit_left "$dir" && fail "the kit is still running"

# A kit that stops at start (a broken scenario file): its message, status 3.
case=bad-scenarios
dir=$work/$case
mkdir -p "$dir"
echo '{"rules": [{"refuse": {}}]}' >"$dir/broken.json"
wrapper "$dir" "$bindir/quenlar-homolog"
(cd "$dir" && QUENLAR_HOMOLOG=$dir/kit QUENLAR_KIT_SCENARIOS=$dir/broken.json PATH=$bindir:$PATH \
  "$script" true >out 2>&1)
status=$?
[ "$status" = 3 ] || fail "exit status $status, expected 3: $(cat "$dir/out")"
grep -qF "o kit terminou antes de ficar pronto" "$dir/out" || fail "no message: $(cat "$dir/out")"
grep -qF "broken.json" "$dir/out" || fail "the kit's own message is not shown: $(cat "$dir/out")"

# A cancelled job: SIGTERM to the script while the tests run.
case=cancelled
dir=$work/$case
mkdir -p "$dir"
wrapper "$dir" "$bindir/quenlar-homolog"
(cd "$dir" && exec env QUENLAR_HOMOLOG=$dir/kit PATH=$bindir:$PATH "$script" \
  sh -c 'echo $$ > tests.pid; exec sleep 600' >out 2>&1) &
background=$!
for _ in $(seq 1 100); do
  [ -s "$dir/tests.pid" ] && break
  sleep 0.1
done
started=$SECONDS
kill -TERM "$background"
wait "$background"
status=$?
background=
[ "$status" = 143 ] || fail "exit status $status, expected 143: $(cat "$dir/out")"
[ $((SECONDS - started)) -lt 15 ] || fail "the script took $((SECONDS - started)) s to stop"
kill -0 "$(cat "$dir/tests.pid")" 2>/dev/null && {
  fail "the tests are still running"
  kill -KILL "$(cat "$dir/tests.pid")"
}
kit_left "$dir" && fail "the kit is still running"
[ -f "$dir/kit-artefatos/journal.json" ] || fail "no journal saved"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "kit-ci.sh: every case held"
