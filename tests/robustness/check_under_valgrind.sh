#!/usr/bin/env bash
# A whole run of quenlar-check against quenlar-homolog over HTTPS, with the
# check and the station tool it spawns under valgrind's memcheck: the run must
# pass (status 0) with no invalid access, no use of undefined values and no
# definite or indirect leak in either process.
# Usage: check_under_valgrind.sh BIN_DIR
set -euo pipefail

bin=${1:?usage: check_under_valgrind.sh BIN_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-valgrind.XXXXXX")
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The check reads the saved fields beside itself (it never writes them) and
# looks for its password key in the config folder: both are in the work folder,
# so that nothing of the user's own is read.
mkdir -p "$work/bin" "$work/valgrind"
cp "$bin/quenlar-check" "$bin/gbasmsb" "$work/bin/"
export XDG_CONFIG_HOME="$work/config"

"$bin/quenlar-homolog" --make-certs "$work/certs" >/dev/null
mkfifo "$work/out"
"$bin/quenlar-homolog" --port 0 --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  >"$work/out" 2>"$work/homolog.err" &
server=$!
exec 3<"$work/out"
if ! IFS= read -r -t 30 line <&3; then
  echo "quenlar-homolog did not start" >&2
  cat "$work/homolog.err" >&2
  exit 1
fi
url=${line#quenlar-homolog: listening on }
[[ $url == https://127.0.0.1:* ]] || { echo "unexpected line: $line" >&2; exit 1; }

status=0
valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --error-exitcode=97 --trace-children=yes --log-file="$work/valgrind/%p.log" \
  "$work/bin/quenlar-check" --endpoint "$url" --cacert "$work/certs/ca.pem" --intervalo 0 \
  --cnpj 11222333000181 --login-farmacia farmacia.demo --senha-farmacia demo-farmacia \
  --cpf-vendedor 12345678909 --senha-vendedor demo-vendedor >"$work/check.out" 2>&1 || status=$?

cat "$work/check.out"
logs=("$work"/valgrind/*.log)
echo "valgrind: ${#logs[@]} process(es) checked"
clean=1
for log in "${logs[@]}"; do
  if ! grep -q "ERROR SUMMARY: 0 errors" "$log"; then
    clean=0
    cat "$log"
  fi
done
if ((status != 0)); then
  echo "quenlar-check under valgrind ended with status $status (97: valgrind found errors)" >&2
  exit 1
fi
if ((clean == 0 || ${#logs[@]} < 2)); then
  echo "valgrind did not report a clean run of the check and the station tool" >&2
  exit 1
fi
echo "valgrind: no errors, no definite or indirect leaks"
