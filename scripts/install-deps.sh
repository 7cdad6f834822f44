#!/usr/bin/env bash
# Installs the Debian 12 packages one command needs, only those missing.
#   scripts/install-deps.sh check    building and running quenlar-check,
#                                    quenlar-homolog and gbasmsb (./run.sh)
#   scripts/install-deps.sh window   the same and the Qt window (./run.sh --janela)
#   scripts/install-deps.sh test     everything ./test.sh uses (the default): test
#                                    frameworks, sanitizers, valgrind, Xvfb and fonts,
#                                    mingw-w64, Wine (32 and 64 bits) and the
#                                    Windows libraries of both targets
# Installing needs root. As another user, missing packages are named and
# nothing is installed. Outside Debian 12 the packages are listed for
# installing by hand; QUENLAR_SKIP_INSTALL=1 then lets ./run.sh and ./test.sh
# build with what is there.
# Exit status: 0 ready, 2 not ready (the message says what is missing or what failed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# One list per purpose.
# Compiling and linking the programs (Ninja keeps both cores busy across targets).
build_packages=(build-essential cmake ninja-build pkg-config)
# The libraries of quenlar-check, quenlar-homolog and gbasmsb.
check_packages=(libcurl4-openssl-dev libxml2-dev libsodium-dev libssl-dev openssl libcli11-dev
  nlohmann-json3-dev libcpp-httplib-dev libboost-dev libsqlite3-dev libre2-dev tzdata)
# The Qt window and the fonts it is laid out for.
window_packages=(qt6-base-dev libgl-dev fonts-liberation)
# The test suite, the benchmarks, the screenshots and the locales the tests switch to.
test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev locales fonts-dejavu-core
  xvfb xauth x11-apps xdotool imagemagick curl git ca-certificates gsoap libgsoap-dev
  chromium chromium-driver python3-selenium)
# The man pages, the Debian package and its checks (lintian, a throw-away
# Debian 12 root, the unit's verification), the guides' pictures (xdotool)
# and the CI examples' YAML.
packaging_packages=(help2man lintian debootstrap systemd xdotool python3-yaml)
# The sanitizer build, the fuzz targets and the valgrind run.
sanitizer_packages=(clang libclang-rt-14-dev llvm valgrind)
# The Windows builds: the cross compilers, Wine (wine32 from the i386
# architecture, which is added for it, runs the 32-bit programs), the zip, and
# what fetches and unpacks Debian's source packages of the Windows libraries.
windows_packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386
  fonts-wine zip unzip dpkg-dev)
# SQLite's one-file source for Windows is made by its Tcl scripts; RE2's
# character tables by its Python scripts from the Unicode data.
windows_packages+=(tcl python3-six unicode-data)
# The Windows targets whose libraries scripts/windows-deps.sh builds.
windows_targets=(x86_64 i686)
# Locales the tests switch to (a dot date separator, a comma decimal separator).
test_locales=(de_DE.UTF-8 pt_BR.UTF-8 en_US.UTF-8)

purpose=${1:-test}
case "$purpose" in
  check) wanted=("${build_packages[@]}" "${check_packages[@]}") ;;
  window) wanted=("${build_packages[@]}" "${check_packages[@]}" "${window_packages[@]}") ;;
  test)
    wanted=("${build_packages[@]}" "${check_packages[@]}" "${window_packages[@]}"
      "${test_packages[@]}" "${packaging_packages[@]}" "${sanitizer_packages[@]}"
      "${windows_packages[@]}")
    ;;
  *)
    echo "install-deps: unknown purpose '$purpose' (check, window or test)" >&2
    exit 2
    ;;
esac

if [ "${QUENLAR_SKIP_INSTALL:-}" = 1 ]; then
  exit 0
fi

# Debian 12 only: elsewhere the names and versions differ, so say so now
# rather than fail later inside apt.
os_release=${QUENLAR_OS_RELEASE:-/etc/os-release}
os_id=""
os_version=""
os_name=""
if [ -r "$os_release" ]; then
  os_id=$(. "$os_release" && echo "${ID:-}")
  os_version=$(. "$os_release" && echo "${VERSION_ID:-}")
  os_name=$(. "$os_release" && echo "${PRETTY_NAME:-${NAME:-}}")
fi
if [ "$os_id" != debian ] || [ "$os_version" != 12 ]; then
  {
    echo "install-deps: this system is ${os_name:-unknown (no $os_release)}; this script installs"
    echo "packages on Debian 12 (bookworm) only. Install these packages (their Debian 12 names)"
    echo "by hand, then run again with QUENLAR_SKIP_INSTALL=1:"
    printf '  %s\n' "${wanted[@]}"
    if [ "$purpose" = test ]; then
      echo "and the Windows libraries: scripts/windows-deps.sh x86_64 and" \
        "scripts/windows-deps.sh i686 (they need apt-get source)."
    fi
  } >&2
  exit 2
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
missing_locales=()
if [ "$purpose" = test ]; then
  for l in "${test_locales[@]}"; do
    if ! locale -a 2>/dev/null | grep -qix "${l%%.*}\.utf-\{0,1\}8"; then
      missing_locales+=("$l")
    fi
  done
fi

# The tests reach the servers they start, and Selenium its browser driver, by
# the name localhost. Debian's installer writes /etc/hosts; a bare debootstrap
# root has none, and then the name does not resolve.
missing_hosts=0
if [ "$purpose" = test ] && ! getent hosts localhost >/dev/null; then
  missing_hosts=1
fi

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ] || [ ${#missing_locales[@]} -gt 0 ] || [ "$missing_hosts" = 1 ]; then
    {
      [ ${#missing[@]} -gt 0 ] && echo "install-deps: missing packages: ${missing[*]}"
      [ ${#missing_locales[@]} -gt 0 ] && echo "install-deps: missing locales: ${missing_locales[*]}"
      [ "$missing_hosts" = 1 ] && echo "install-deps: the name localhost does not resolve (no entry in /etc/hosts)"
      echo "Nothing was installed: run as root (sudo $0 $purpose) to install them."
    } >&2
    exit 2
  fi
  if [ "$purpose" = test ]; then
    for target in "${windows_targets[@]}"; do
      if ! "$here/windows-deps.sh" "$target" --check; then
        echo "install-deps: the $target Windows libraries are not built; run as root: sudo $0 test" >&2
        exit 2
      fi
    done
  fi
  exit 0
fi

# Runs an apt command. On failure it names the command, shows apt's own
# message and ends the script; a source it could not reach is named even when
# apt goes on without it.
apt_run() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "install-deps: '$*' failed (status $status):" >&2
    grep -E '^(E|W|Err):' "$log" >&2 || tail -n 20 "$log" >&2
    rm -f "$log"
    exit 2
  fi
  if grep -qE '^(W|Err):' "$log"; then
    echo "install-deps: '$*' warned:" >&2
    grep -E '^(W|Err):' "$log" >&2
  fi
  rm -f "$log"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # wine32 is the i386 architecture's.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt_run apt-get update
  apt_run apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ ${#missing_locales[@]} -gt 0 ]; then
  for l in "${missing_locales[@]}"; do
    sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
  done
  locale-gen >/dev/null
fi

if [ "$missing_hosts" = 1 ]; then
  if [ -e /etc/hosts ]; then
    echo "install-deps: the name localhost does not resolve, and /etc/hosts has no entry for it;" \
      "add '127.0.0.1 localhost' to it" >&2
    exit 2
  fi
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >/etc/hosts
  echo "install-deps: wrote /etc/hosts with the loopback names, as Debian's installer does"
fi

# The Windows builds' libraries, built from Debian's source packages once.
# The two targets build side by side: each leaves a core idle for a third of
# its time (configure runs, archives, the one-file SQLite), which the other's
# compiler then takes. The 64-bit one, the main Windows build, goes first and
# the 32-bit one yields to it, so that the first is done about as soon as if
# it were built alone.
if [ "$purpose" = test ]; then
  builders=()
  trap 'kill "${builders[@]}" 2>/dev/null || true' EXIT
  niceness=0
  for target in "${windows_targets[@]}"; do
    nice -n "$niceness" "$here/windows-deps.sh" "$target" &
    builders+=($!)
    niceness=9
  done
  status=0
  for pid in "${builders[@]}"; do
    wait "$pid" || status=$?
  done
  trap - EXIT
  exit "$status"
fi
exit 0
