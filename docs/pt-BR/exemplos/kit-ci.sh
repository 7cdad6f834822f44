#!/usr/bin/env bash
# kit-ci.sh: runs a point-of-sale vendor's tests against the homologation kit.
#
#   kit-ci.sh COMMAND [ARGS...]
#
# Starts quenlar-homolog on a free port of 127.0.0.1, waits until
# /__quenlar/health answers, runs COMMAND with the kit's address in its
# environment, saves the kit's journal and log as build artefacts and stops the
# kit, however COMMAND ends (passed, failed, killed, or the job cancelled).
#
# COMMAND gets:
#   QUENLAR_KIT_URL   the service's address (give it to the client under test)
#   QUENLAR_KIT_BASE  scheme, host and port, for the admin API (/__quenlar/...)
#   QUENLAR_KIT_CA    the CA file the client must trust (HTTPS only)
#
# Settings (environment):
#   QUENLAR_HOMOLOG         the kit program (default: quenlar-homolog on PATH)
#   QUENLAR_KIT_HTTPS       1 serves HTTPS with certificates made for this run (default 1)
#   QUENLAR_KIT_SCENARIOS   a scenario file to load (default: none)
#   QUENLAR_KIT_ARTEFATOS   the folder of the artefacts (default: kit-artefatos)
#   QUENLAR_KIT_ESPERA      seconds to wait for the kit to be ready (default 30)
#
# Artefacts: journal.json (every call, passwords masked), kit.log (the kit's
# output) and, with HTTPS, ca.pem.
#
# Exit status: COMMAND's own; 3 when the kit did not become ready in time or
# stopped while COMMAND ran (its last log lines are printed first).
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "uso: $0 COMANDO [ARGUMENTOS...]" >&2
  exit 2
fi

homolog=${QUENLAR_HOMOLOG:-quenlar-homolog}
https=${QUENLAR_KIT_HTTPS:-1}
scenarios=${QUENLAR_KIT_SCENARIOS:-}
artefacts=${QUENLAR_KIT_ARTEFATOS:-kit-artefatos}
wait_seconds=${QUENLAR_KIT_ESPERA:-30}

mkdir -p "$artefacts" || exit 3
artefacts=$(cd "$artefacts" && pwd)
log=$artefacts/kit.log
work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-kit.XXXXXX") || exit 3
kit_pid=
tests_pid=

say() { echo "kit-ci: $*" >&2; }

show_log() {
  say "últimas linhas do registro do kit ($log):"
  tail -n 20 "$log" >&2
}

# Saves the journal while the kit still answers, then stops the kit: SIGTERM,
# and SIGKILL if it has not ended within 10 seconds.
stop_kit() {
  if [ -n "$kit_pid" ] && kill -0 "$kit_pid" 2>/dev/null; then
    if [ -n "${QUENLAR_KIT_BASE:-}" ]; then
      curl -sS --max-time 30 ${QUENLAR_KIT_CA:+--cacert "$QUENLAR_KIT_CA"} \
        -o "$artefacts/journal.json" "$QUENLAR_KIT_BASE/__quenlar/calls" ||
        say "não foi possível salvar o registro de chamadas"
    fi
    kill -TERM "$kit_pid" 2>/dev/null
    for _ in $(seq 1 100); do
      kill -0 "$kit_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$kit_pid" 2>/dev/null
  fi
  [ -n "$kit_pid" ] && wait "$kit_pid" 2>/dev/null
  kit_pid=
  rm -rf "$work"
}
# A cancelled job (SIGINT, SIGTERM) ends the tests first, then the kit.
cancel() {
  [ -n "$tests_pid" ] && kill -TERM "$tests_pid" 2>/dev/null
  exit "$1"
}
trap stop_kit EXIT
trap 'cancel 130' INT
trap 'cancel 143' TERM

kit_args=(--port 0)
if [ "$https" = 1 ]; then
  "$homolog" --make-certs "$work/pki" >"$log" 2>&1 || {
    say "o kit não conseguiu criar os certificados"
    show_log
    exit 3
  }
  cp "$work/pki/ca.pem" "$artefacts/ca.pem"
  kit_args+=(--cert "$work/pki/server.pem" --key "$work/pki/server.key")
  export QUENLAR_KIT_CA=$artefacts/ca.pem
fi
[ -n "$scenarios" ] && kit_args+=(--scenarios "$scenarios")

"$homolog" "${kit_args[@]}" >>"$log" 2>&1 &
kit_pid=$!

# The kit prints "quenlar-homolog: listening on URL" once it serves; then its
# health must answer 200.
deadline=$((SECONDS + wait_seconds))
url=
ready=0
while [ $SECONDS -lt $deadline ]; do
  if ! kill -0 "$kit_pid" 2>/dev/null; then
    say "o kit terminou antes de ficar pronto"
    show_log
    exit 3
  fi
  if [ -z "$url" ]; then
    url=$(sed -n 's/^quenlar-homolog: listening on //p' "$log" | head -n 1)
    [ -n "$url" ] && export QUENLAR_KIT_URL=$url QUENLAR_KIT_BASE=${url%%/farmaciapopular-autorizador/*}
  fi
  if [ -n "$url" ] && curl -sf --max-time 2 ${QUENLAR_KIT_CA:+--cacert "$QUENLAR_KIT_CA"} \
    -o /dev/null "$QUENLAR_KIT_BASE/__quenlar/health"; then
    ready=1
    break
  fi
  sleep 0.2
done
if [ "$ready" != 1 ]; then
  say "o kit não respondeu em /__quenlar/health em ${wait_seconds} s"
  show_log
  exit 3
fi
say "kit pronto em $QUENLAR_KIT_URL"

# The tests run in the background so that a cancelled job is heard at once.
"$@" &
tests_pid=$!
wait "$tests_pid"
status=$?
tests_pid=

if ! kill -0 "$kit_pid" 2>/dev/null; then
  say "o kit parou durante os testes"
  show_log
  [ "$status" = 0 ] && status=3
fi
say "testes terminaram com código $status; artefatos em $artefacts"
exit "$status"
