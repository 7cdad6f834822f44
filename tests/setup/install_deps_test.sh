#!/usr/bin/env bash
# The set-up scripts against apt layouts and systems made up in throw-away
# roots; nothing here reads or changes the machine's own apt set-up.
#  - deb-src-entries.sh: the entries written for each apt layout of a table;
#  - install-deps.sh outside Debian 12: the system named, the packages listed,
#    exit 2 before any apt command;
#  - install-deps.sh as a user other than root with packages missing: they are
#    named, nothing is installed, exit 2;
#  - install-deps.sh with an apt source that cannot be reached: the failing
#    command and apt's message are named; the i386 architecture that wine32
#    needs is added first, once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlar-setup-test.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# shellcheck source=../support/tally.sh
. "$here/../support/tally.sh"

# Makes an empty apt root named name and prints its apt configuration file.
apt_root() {  # name
  local root=$work/$1
  mkdir -p "$root/etc/apt/sources.list.d" "$root/etc/apt/apt.conf.d" \
    "$root/var/lib/apt/lists/partial" "$root/var/cache/apt/archives/partial" "$root/var/lib/dpkg"
  touch "$root/var/lib/dpkg/status"
  cat >"$root/apt.conf" <<CONF
Dir "$root/";
Dir::State::status "$root/var/lib/dpkg/status";
APT::Architecture "amd64";
APT::Sandbox::User "root";
CONF
  echo "$root/apt.conf"
}

# --- The deb-src entries for each apt layout --------------------------------
# Each row: a name, the files of the layout (path|contents, several), and the
# entries expected, one a line.
check_layout() {  # name expected files...
  local name=$1 expected=$2
  shift 2
  local conf root
  conf=$(apt_root "layout-$name")
  root=$(dirname "$conf")
  for file in "$@"; do
    printf '%b' "${file#*|}" >"$root/etc/apt/${file%%|*}"
  done
  local got
  got=$(APT_CONFIG=$conf "$scripts/deb-src-entries.sh" 2>&1) || true
  if [ "$got" = "$expected" ]; then
    pass "layout $name gives:"
    sed 's/^/      /' <<<"$got"
  else
    fail "layout $name: expected"$'\n'"$expected"$'\n'"got"$'\n'"$got"
  fi
}

# The installer's one-line sources.list, its deb-src lines commented out.
check_layout one-line-sources-list \
  "deb-src http://deb.debian.org/debian/ bookworm main
deb-src http://deb.debian.org/debian/ bookworm non-free-firmware
deb-src http://security.debian.org/debian-security/ bookworm-security main
deb-src http://security.debian.org/debian-security/ bookworm-security non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm-updates main
deb-src http://deb.debian.org/debian/ bookworm-updates non-free-firmware" \
  "sources.list|# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_]/ bookworm main\n\ndeb http://deb.debian.org/debian/ bookworm main non-free-firmware\n# deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware\n\ndeb http://security.debian.org/debian-security bookworm-security main non-free-firmware\n# deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware\n\ndeb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware\n"

# A *.list file of its own, with options, beside an empty sources.list.
check_layout one-line-list-file \
  "deb-src http://ftp.br.debian.org/debian/ bookworm main
deb-src http://ftp.br.debian.org/debian/ bookworm contrib" \
  "sources.list|" \
  "sources.list.d/mirror.list|deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://ftp.br.debian.org/debian bookworm main contrib\n"

# The deb822 file that container images ship.
check_layout deb822-debian-sources \
  "deb-src http://deb.debian.org/debian/ bookworm main
deb-src http://deb.debian.org/debian/ bookworm-updates main
deb-src http://deb.debian.org/debian-security/ bookworm-security main" \
  "sources.list.d/debian.sources|Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"

# deb822 files of other names, one of them disabled.
check_layout deb822-other-names \
  "deb-src http://mirror.example.br/debian/ bookworm main
deb-src http://mirror.example.br/debian/ bookworm contrib" \
  "sources.list.d/espelho.sources|Types: deb\nURIs: http://mirror.example.br/debian\nSuites: bookworm\nComponents: main contrib\n" \
  "sources.list.d/old.sources|Enabled: no\nTypes: deb\nURIs: http://old.example/debian\nSuites: bullseye\nComponents: main\n"

# deb-src entries already there, one of them for an archive without a deb
# entry (sources from another mirror than the packages): each is kept once.
check_layout deb-src-already-there \
  "deb-src http://deb.debian.org/debian/ bookworm main
deb-src http://sources.example/debian/ bookworm-security main
deb-src http://local.example/debian-security/ bookworm-security main" \
  "sources.list|deb http://deb.debian.org/debian bookworm main\ndeb-src http://deb.debian.org/debian bookworm main\ndeb-src http://sources.example/debian bookworm-security main\n" \
  "sources.list.d/local.sources|Types: deb deb-src\nURIs: http://local.example/debian-security\nSuites: bookworm-security\nComponents: main\n"

# No entry at all: nothing to write (windows-deps.sh then says so).
check_layout no-entries "" "sources.list|"

# --- Outside Debian 12 -------------------------------------------------------
printf 'PRETTY_NAME="Ubuntu 22.04.4 LTS"\nNAME="Ubuntu"\nVERSION_ID="22.04"\nID=ubuntu\nID_LIKE=debian\n' \
  >"$work/os-release"
status=0
out=$(QUENLAR_OS_RELEASE=$work/os-release APT_CONFIG=/nonexistent "$scripts/install-deps.sh" window 2>&1) ||
  status=$?
if [ "$status" -eq 2 ] && [[ "$out" == *"Ubuntu 22.04.4 LTS"* ]] && [[ "$out" == *"Debian 12"* ]] &&
  [[ "$out" == *"  qt6-base-dev"* ]] && [[ "$out" == *"  libcurl4-openssl-dev"* ]] &&
  [[ "$out" != *"E:"* ]]; then
  pass "outside Debian 12 the system is named and the packages are listed (exit 2)"
else
  fail "outside Debian 12: status $status, output: $out"
fi

# --- Another user than root, packages missing ---------------------------------
# An empty package database stands for a machine without the packages.
mkdir -p "$work/dpkg/updates"
touch "$work/dpkg/status"
chmod -R a+rX "$work/dpkg"
# The other user runs a copy of the scripts: the clone may sit in a folder
# that only root can enter (/root, say).
as_user=()
user_scripts=$scripts
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  user_scripts=$work/scripts
  cp -r "$scripts" "$user_scripts"
  chmod -R a+rX "$user_scripts"
fi
status=0
out=$(cd / && "${as_user[@]}" env DPKG_ADMINDIR="$work/dpkg" "$user_scripts/install-deps.sh" check \
  2>&1) || status=$?
if [ "$status" -eq 2 ] && [[ "$out" == *"missing packages: build-essential cmake ninja-build pkg-config"* ]] &&
  [[ "$out" == *"libcurl4-openssl-dev"* ]] && [[ "$out" == *"Nothing was installed"* ]] &&
  [[ "$out" != *qt6-base-dev* ]]; then
  pass "without root the missing packages are named, nothing is installed (exit 2)"
else
  fail "without root: status $status, output: $out"
fi

# --- An apt source that cannot be reached ------------------------------------
# Port 9 of the loopback: nothing listens there. The throw-away root has no
# package lists, so nothing can be installed from it either.
if [ "$(id -u)" -eq 0 ]; then
  conf=$(apt_root unreachable)
  echo "deb http://127.0.0.1:9/debian bookworm main" >"$(dirname "$conf")/etc/apt/sources.list"
  status=0
  out=$(APT_CONFIG=$conf DPKG_ADMINDIR="$work/dpkg" "$scripts/install-deps.sh" check 2>&1) ||
    status=$?
  if [ "$status" -eq 2 ] && [[ "$out" == *"'apt-get update'"* ]] &&
    [[ "$out" == *"127.0.0.1:9"* ]] && [[ "$out" == *"'apt-get install"* ]]; then
    pass "an unreachable source is named with the failing command and apt's message (exit 2)"
    sed 's/^/      /' <<<"$out"
  else
    fail "unreachable source: status $status, output: $out"
  fi

  # A fresh Debian 12 knows only its own architecture: for wine32 the test
  # set-up adds i386 (to the throw-away package database), and a second run
  # adds nothing more.
  mkdir -p "$work/dpkg-amd64/updates"
  touch "$work/dpkg-amd64/status"
  for run in first second; do
    status=0
    out=$(APT_CONFIG=$conf DPKG_ADMINDIR="$work/dpkg-amd64" "$scripts/install-deps.sh" test 2>&1) ||
      status=$?
    archs=$(DPKG_ADMINDIR="$work/dpkg-amd64" dpkg --print-foreign-architectures)
    if [ "$status" -eq 2 ] && [ "$archs" = i386 ] && [[ "$out" == *"wine32:i386"* ]] &&
      [[ "$out" == *"'apt-get update'"* ]]; then
      pass "the $run test set-up on a machine without i386 leaves it added, once"
    else
      fail "i386 ($run run): status $status, foreign architectures: '$archs', output: $out"
    fi
  done
else
  echo "SKIPPED: the unreachable-source rows run apt-get, which needs root"
fi

tally_end
