#!/usr/bin/env bash
# Installs every package the project needs on Debian 12, only what is missing.
set -euo pipefail

packages=(
  build-essential binutils g++ cmake pkg-config git ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libxml2-dev libsodium-dev libssl-dev openssl
  qt6-base-dev libgl-dev libcpp-httplib-dev libcli11-dev nlohmann-json3-dev libboost-dev libsqlite3-dev
  tzdata locales
  fonts-liberation fonts-dejavu-core
  xvfb xauth x11-apps imagemagick
  clang libclang-rt-14-dev llvm valgrind curl
  chromium chromium-driver python3-selenium
  g++-mingw-w64-x86-64-posix wine wine64 zip unzip dpkg-dev
  fonts-wine
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Locales the tests switch to (a dot date separator, a comma decimal separator).
if [ "$(id -u)" -eq 0 ]; then
  need_gen=0
  for l in de_DE.UTF-8 pt_BR.UTF-8 en_US.UTF-8; do
    if ! locale -a 2>/dev/null | grep -qi "^${l%%.*}\.utf8$"; then
      sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
      need_gen=1
    fi
  done
  [ "$need_gen" -eq 1 ] && locale-gen >/dev/null
fi

# The Windows build's libraries, built from Debian's source packages once.
if [ "$(id -u)" -eq 0 ]; then
  "$(dirname "$0")/win64-deps.sh"
fi
exit 0
