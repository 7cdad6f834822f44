#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the substitute
# homologation service on a free loopback port over HTTPS with a CA made for
# it, runs the headless check against it with the service's demo credentials,
# stops the service and exits with the check's status.
#   ./run.sh            the headless check (exit 0 passed, 1 refused, 2 error)
#   ./run.sh --janela   the window instead, where a display exists
set -euo pipefail
cd "$(dirname "$0")"

mode=check
case "${1:-}" in
  "") ;;
  --janela) mode=window ;;
  -h | --help)
    sed -n '2,7s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "run.sh: unknown argument '$1' (usage: ./run.sh [--janela])" >&2
    exit 2
    ;;
esac
if [ "$#" -gt 1 ]; then
  echo "run.sh: too many arguments (usage: ./run.sh [--janela])" >&2
  exit 2
fi

if [ "$mode" = window ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window" >&2
  echo "cannot open; run ./run.sh without --janela for the headless check." >&2
  exit 2
fi

# Only what this job needs: the check, the substitute service and the station
# tool, and the window with --janela. A build folder that ./test.sh made keeps
# its settings. A failed set-up is an error (2), never taken for a refusal (1).
targets=(quenlar-check quenlar-homolog gbasmsb)
if [ "$mode" = window ]; then
  ./scripts/install-deps.sh window || exit 2
else
  ./scripts/install-deps.sh check || exit 2
fi
. ./scripts/build-settings.sh
settings=()
if [ ! -f build/CMakeCache.txt ]; then
  settings=(-DQUENLAR_BUILD_TESTS=OFF -DQUENLAR_BUILD_BENCH=OFF -DQUENLAR_BUILD_GUI=OFF
    "${line_tables[@]}")
fi
if [ "$mode" = window ]; then
  settings+=(-DQUENLAR_BUILD_GUI=ON)
  targets+=(Quenlar)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${settings[@]}" >/dev/null || exit 2
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" || exit 2

# The substitute service's documented demo credentials.
demo_cnpj="11.222.333/0001-81"
demo_login_farmacia="farmacia.demo"
demo_senha_farmacia="demo-farmacia"
demo_cpf_vendedor="12345678909"
demo_senha_vendedor="demo-vendedor"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-run.XXXXXX")
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

build/bin/quenlar-homolog --make-certs "$work" >/dev/null || exit 2
build/bin/quenlar-homolog --port 0 --cert "$work/server.pem" --key "$work/server.key" \
  >"$work/homolog.out" 2>"$work/homolog.err" &
service_pid=$!

# The service names its address on its first line once it listens.
prefix="quenlar-homolog: listening on "
url=""
for _ in $(seq 1 200); do
  if [ "$(wc -l <"$work/homolog.out")" -ge 1 ]; then
    line=$(head -n 1 "$work/homolog.out")
    case "$line" in
      "$prefix"*) url=${line#"$prefix"} ;;
    esac
    break
  fi
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "run.sh: the substitute service did not start:" >&2
  cat "$work/homolog.err" >&2
  exit 2
fi
echo "Substitute homologation service at $url"

if [ "$mode" = window ]; then
  echo "Type the substitute service's demo credentials: CNPJ $demo_cnpj," \
    "login $demo_login_farmacia, seller CPF $demo_cpf_vendedor, and the two demo" \
    "passwords given in README.md."
  set +e
  build/bin/Quenlar --endpoint "$url" --cacert "$work/ca.pem"
  status=$?
  set -e
  exit "$status"
fi

set +e
build/bin/quenlar-check --endpoint "$url" --cacert "$work/ca.pem" \
  --cnpj "$demo_cnpj" --login-farmacia "$demo_login_farmacia" \
  --senha-farmacia "$demo_senha_farmacia" --cpf-vendedor "$demo_cpf_vendedor" \
  --senha-vendedor "$demo_senha_vendedor"
status=$?
set -e
exit "$status"
