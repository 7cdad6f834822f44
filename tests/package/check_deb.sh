#!/usr/bin/env bash
# check_deb.sh PACKAGE.deb BUILD/bin
# The Debian package as a user meets it:
#  1. lintian finds no error in it;
#  2. it holds the three programs, the man pages, the guides, the unit and the
#     settings file, and the unit passes systemd-analyze verify;
#  3. in a throw-away Debian 12 root it installs (its system user, data folder
#     and settings file readable by root and that user only), every library
#     its programs need comes with it, and it upgrades over itself keeping the
#     settings and the data;
#  4. the unit's ExecStart line, run as the unit's user with its settings,
#     serves a whole quenlar-check (BUILD/bin's, with its station tool);
#  5. with the kit's port taken that line fails naming the port, and the
#     package still installs when the service cannot start;
#  6. it purges cleanly: no file, user, override or data left.
# A throw-away root has no systemd running: step 5 puts a stand-in systemctl
# into the root that runs the ExecStart line the same way.
# The Debian 12 root is made once per machine by make_debian_root.sh under
# QUENLAR_DEBROOT_CACHE (default /var/cache/quenlar-debroot); each run works
# on a copy of it. Needs root.
set -euo pipefail
deb=$(realpath "$1")
bindir=$(realpath "$2")
cache=${QUENLAR_DEBROOT_CACHE:-/var/cache/quenlar-debroot}
unit_name=quenlar-homolog.service

[ "$(id -u)" = 0 ] || { echo "FAIL: check_deb.sh needs root (chroot, dpkg)" >&2; exit 1; }
for tool in lintian debootstrap systemd-analyze dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done
for program in quenlar-check gbasmsb; do
  [ -x "$bindir/$program" ] || { echo "FAIL: $bindir/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-deb.XXXXXX")
root=$work/root
kit_pid=
holder_pid=
cleanup() {
  [ -n "$kit_pid" ] && kill -KILL "$kit_pid" 2>/dev/null
  [ -n "$holder_pid" ] && kill -KILL "$holder_pid" 2>/dev/null
  if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc" || umount -l "$root/proc"; fi
  if mountpoint -q "$root/proc" 2>/dev/null; then
    echo "check_deb: $root/proc is still mounted; $work is left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# The same, in place of this shell: for a program whose pid must be the one
# started in the background.
in_root_exec() {
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 "$@"
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# 1. lintian
step "lintian"
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then
  fail "lintian reports errors:"
  cat "$work/lintian.txt" >&2
else
  echo "lintian: no error ($(grep -c '^[WI]:' "$work/lintian.txt" || true) warnings and notes)"
  cat "$work/lintian.txt"
fi

# 2. what the package holds
step "contents"
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's#^\./#/#' >"$work/contents.txt"
for path in /usr/bin/Quenlar /usr/bin/quenlar-check /usr/bin/quenlar-homolog \
  /usr/share/man/man1/quenlar-check.1.gz /usr/share/man/man1/quenlar-homolog.1.gz \
  /usr/share/doc/quenlar/README.md /usr/share/doc/quenlar/copyright \
  /usr/share/doc/quenlar/pt-BR/farmacia.md /usr/share/doc/quenlar/pt-BR/fornecedor.md \
  /usr/share/doc/quenlar/pt-BR/exemplos/kit-ci.sh /usr/share/doc/quenlar/kit.md \
  /lib/systemd/system/$unit_name /etc/default/quenlar-homolog; do
  grep -qx -- "$path" "$work/contents.txt" || fail "the package lacks $path"
done
grep -q '/usr/bin/gbasmsb$' "$work/contents.txt" && fail "the package ships the test station tool"
dpkg-deb --field "$deb" Depends | tee "$work/depends.txt"
grep -q 'libcurl' "$work/depends.txt" || fail "the dependencies were not found by dpkg-shlibdeps"


# 3. the throw-away root: made once per machine, copied for each run
step "the Debian 12 root"
"$(dirname "$0")/make_debian_root.sh" "$cache"
cp -a "$cache/base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/quenlar.deb"
cp "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

install_package() {
  in_root apt-get install -y -q --no-install-recommends /tmp/quenlar.deb >"$work/install.txt" 2>&1 ||
    { in_root apt-get update -q >/dev/null 2>&1 &&
      in_root apt-get install -y -q --no-install-recommends /tmp/quenlar.deb >"$work/install.txt" 2>&1; }
}

step "install"
if ! install_package; then
  fail "the package did not install: $(tail -n 30 "$work/install.txt")"
  exit 1
fi
cp "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
in_root getent passwd quenlar-homolog | grep -q ':/var/lib/quenlar-homolog:/usr/sbin/nologin$' ||
  fail "no system user quenlar-homolog with its home and no shell"
uid=$(in_root id -u quenlar-homolog)
[ "$uid" -lt 1000 ] || fail "quenlar-homolog is not a system user (uid $uid)"
[ "$(in_root stat -c '%U:%G %a' "/var/lib/quenlar-homolog")" = "quenlar-homolog:quenlar-homolog 750" ] ||
  fail "the data folder is $(in_root stat -c '%U:%G %a' "/var/lib/quenlar-homolog")"
[ "$(in_root stat -c '%U:%G %a' "/etc/default/quenlar-homolog")" = "root:quenlar-homolog 640" ] ||
  fail "the settings file is $(in_root stat -c '%U:%G %a' "/etc/default/quenlar-homolog")"
[ -L "$root/etc/systemd/system/multi-user.target.wants/$unit_name" ] ||
  fail "the service is not enabled"
for program in Quenlar quenlar-check quenlar-homolog; do
  missing=$(in_root ldd "/usr/bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program lacks libraries in a fresh Debian 12: $missing"
done
in_root quenlar-homolog --version | grep -q '^quenlar-homolog ' || fail "quenlar-homolog --version"
in_root man -w quenlar-check >/dev/null 2>&1 || [ -f "$root/usr/share/man/man1/quenlar-check.1.gz" ] ||
  fail "no man page quenlar-check(1)"

# The unit, as systemd reads it, in the root where the package is installed.
step "systemd-analyze verify"
in_root apt-get install -y -q --no-install-recommends systemd >"$work/systemd.txt" 2>&1 ||
  fail "systemd did not install in the root: $(tail -n 5 "$work/systemd.txt")"
cp "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
if ! in_root systemd-analyze verify --man=no "/lib/systemd/system/$unit_name" >"$work/verify.txt" 2>&1; then
  fail "systemd-analyze verify: $(cat "$work/verify.txt")"
elif grep -q "$unit_name" "$work/verify.txt"; then
  fail "systemd-analyze verify has remarks on the unit: $(cat "$work/verify.txt")"
else
  echo "the unit verifies"
  in_root systemd-analyze security --offline=yes "/lib/systemd/system/$unit_name" 2>/dev/null | tail -n 1 || true
fi

# The settings for this run: a free port, the data file kept.
port=$(free_port)
sed -i "s#^QUENLAR_HOMOLOG_OPTIONS=.*#QUENLAR_HOMOLOG_OPTIONS=\"--listen 127.0.0.1:$port --data /var/lib/quenlar-homolog/kit.db\"#" \
  "$root/etc/default/quenlar-homolog"
echo kept >"$root/var/lib/quenlar-homolog/marker"

step "upgrade over itself"
if ! in_root dpkg -i /tmp/quenlar.deb >"$work/upgrade.txt" 2>&1; then
  fail "the package did not upgrade over itself: $(tail -n 30 "$work/upgrade.txt")"
fi
grep -q -- "--listen 127.0.0.1:$port" "$root/etc/default/quenlar-homolog" ||
  fail "the upgrade replaced the settings"
[ -f "$root/var/lib/quenlar-homolog/marker" ] || fail "the upgrade lost the data folder"
[ "$(in_root stat -c '%U:%G %a' "/etc/default/quenlar-homolog")" = "root:quenlar-homolog 640" ] ||
  fail "after the upgrade the settings file is $(in_root stat -c '%U:%G %a' "/etc/default/quenlar-homolog")"

# 4. the ExecStart line, as the unit runs it: its user and group, no new
# privileges, its working folder, the settings file's variables.
exec_start=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/$unit_name")
user=$(sed -n 's/^User=//p' "$root/lib/systemd/system/$unit_name")
workdir=$(sed -n 's/^WorkingDirectory=//p' "$root/lib/systemd/system/$unit_name")
environment_file=$(sed -n 's/^EnvironmentFile=//p' "$root/lib/systemd/system/$unit_name")
run_line=". $environment_file; cd $workdir && \
exec setpriv --reuid=$user --regid=$user --init-groups --no-new-privs $exec_start"
cat >"$root/usr/local/sbin/quenlar-exec-start" <<EOF
#!/bin/sh
# The unit's ExecStart line, as systemd runs it.
set -a
$run_line
EOF
chmod 755 "$root/usr/local/sbin/quenlar-exec-start"

step "ExecStart serves a whole check"
(in_root_exec quenlar-exec-start >"$work/kit.txt" 2>&1) &
kit_pid=$!
url=
for _ in $(seq 1 100); do
  url=$(sed -n 's/^quenlar-homolog: listening on //p' "$work/kit.txt")
  [ -n "$url" ] && break
  kill -0 "$kit_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  fail "the ExecStart line did not serve: $(cat "$work/kit.txt")"
else
  echo "serving at $url"
  kit_uid=$(ps -o uid= -p "$kit_pid" | tr -d ' ')
  [ "$kit_uid" = "$uid" ] || fail "the kit runs as uid $kit_uid, not quenlar-homolog's $uid"
  status=0
  "$bindir/quenlar-check" --endpoint "$url" --intervalo 0 --cnpj 11222333000181 \
    --login-farmacia farmacia.demo --senha-farmacia demo-farmacia --cpf-vendedor 12345678909 \
    --senha-vendedor demo-vendedor >"$work/check.txt" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "quenlar-check ended with $status: $(cat "$work/check.txt")"
  tail -n 1 "$work/check.txt" | grep -qx 'Teste realizado com sucesso!!!' ||
    fail "the check did not pass: $(cat "$work/check.txt")"
  [ "$(in_root stat -c '%U' /var/lib/quenlar-homolog/kit.db 2>/dev/null)" = quenlar-homolog ] ||
    fail "the kit kept no data file of its user in its data folder"
fi
kill -TERM "$kit_pid" 2>/dev/null
wait "$kit_pid" 2>/dev/null || true
kit_pid=

# 5. the port taken
step "the port taken"
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(600)' "$port" &
holder_pid=$!
for _ in $(seq 1 50); do
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
    "$port" 2>/dev/null && break
  sleep 0.1
done
status=0
(in_root_exec timeout 20 quenlar-exec-start) >"$work/taken.txt" 2>&1 || status=$?
if [ "$status" = 0 ] || [ "$status" = 124 ]; then
  fail "the kit did not fail on a taken port (status $status): $(cat "$work/taken.txt")"
fi
grep -q "127.0.0.1:$port" "$work/taken.txt" ||
  fail "the failure does not name the port $port: $(cat "$work/taken.txt")"
echo "the kit says: $(cat "$work/taken.txt")"

# The package installs while the service cannot start: a stand-in systemctl
# runs the ExecStart line for start and restart and fails as it fails.
cat >"$root/usr/local/bin/systemctl" <<'EOF'
#!/bin/sh
# A stand-in for systemctl in a root without systemd.
for argument; do
  case "$argument" in
    --version) echo "systemd 252 (252)"; exit 0 ;;
    is-enabled) echo enabled; exit 0 ;;
    is-active) exit 3 ;;
    start | restart)
      timeout 5 quenlar-exec-start >>/var/log/quenlar-start.log 2>&1
      status=$?
      [ "$status" = 124 ] && exit 0
      echo "Job for quenlar-homolog.service failed" >&2
      exit 1 ;;
  esac
done
exit 0
EOF
chmod 755 "$root/usr/local/bin/systemctl"
mkdir -p "$root/run/systemd/system"
if ! in_root dpkg -i /tmp/quenlar.deb >"$work/taken-install.txt" 2>&1; then
  fail "the package did not install with the port taken: $(tail -n 30 "$work/taken-install.txt")"
fi
grep -q "127.0.0.1:$port" "$root/var/log/quenlar-start.log" 2>/dev/null ||
  fail "the service's start was not tried, or its failure names no port: $(cat "$root/var/log/quenlar-start.log" 2>/dev/null)"
rm -rf "$root/run/systemd/system" "$root/usr/local/bin/systemctl" "$root/var/log/quenlar-start.log"
{ kill -KILL "$holder_pid"; wait "$holder_pid"; } 2>/dev/null || true
holder_pid=

# 6. purge
step "purge"
rm -f "$root/usr/local/sbin/quenlar-exec-start"
if ! in_root apt-get purge -y -q quenlar >"$work/purge.txt" 2>&1; then
  fail "the package did not purge: $(tail -n 30 "$work/purge.txt")"
fi
for path in /etc/default/quenlar-homolog /var/lib/quenlar-homolog /lib/systemd/system/$unit_name \
  /etc/systemd/system/multi-user.target.wants/$unit_name /usr/bin/quenlar-homolog \
  /usr/share/doc/quenlar /var/lib/systemd/deb-systemd-helper-enabled/$unit_name.dsh-also; do
  [ -e "$root$path" ] || [ -L "$root$path" ] && fail "the purge left $path"
done
in_root getent passwd quenlar-homolog >/dev/null && fail "the purge left the user quenlar-homolog"
in_root getent group quenlar-homolog >/dev/null && fail "the purge left the group quenlar-homolog"
in_root dpkg-statoverride --list | grep -q quenlar && fail "the purge left a dpkg-statoverride"
in_root dpkg -s quenlar >/dev/null 2>&1 && fail "dpkg still knows the package"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "the package holds: lintian, contents, the unit, install, upgrade, ExecStart, the taken port, purge"
