#!/usr/bin/env bash
# Builds the libraries of the Windows programs from Debian's own source
# packages: OpenSSL, libxml2 and libcurl, static, for x86_64-w64-mingw32, into
# one prefix outside the work tree. Run by install-deps.sh as root; skips what
# is already built at the expected versions. Nothing is downloaded but
# Debian's source packages.
set -euo pipefail

# The upstream versions the Windows build expects, the only place they are named.
OPENSSL_VERSION=3.0
LIBXML2_VERSION=2.9.14
CURL_VERSION=7.88.1
HTTPLIB_VERSION=0.11.4
BOOST_VERSION=1.74
# Raised whenever the way the libraries are built changes.
RECIPE=1

prefix=${QUENLAR_WIN64_PREFIX:-/opt/quenlar-win64}
work=${QUENLAR_WIN64_WORK:-/var/cache/quenlar-win64-src}
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=2

stamp_line() { echo "$1 $2 recipe $RECIPE"; }

built() {  # name version
  [ -f "$prefix/stamps/$1" ] && [ "$(cat "$prefix/stamps/$1")" = "$(stamp_line "$1" "$2")" ]
}

mark_built() {
  mkdir -p "$prefix/stamps"
  stamp_line "$1" "$2" >"$prefix/stamps/$1"
}

if built openssl "$OPENSSL_VERSION" && built libxml2 "$LIBXML2_VERSION" &&
  built curl "$CURL_VERSION" && built cpp-httplib "$HTTPLIB_VERSION" &&
  built boost-headers "$BOOST_VERSION"; then
  exit 0
fi

# A deb-src entry that mirrors the machine's Debian entry, in a file of its own.
sources=/etc/apt/sources.list.d/debian.sources
src_entry=/etc/apt/sources.list.d/quenlar-deb-src.sources
if [ ! -f "$src_entry" ]; then
  if [ ! -f "$sources" ]; then
    echo "win64-deps: $sources is missing; cannot add the source entry" >&2
    exit 1
  fi
  sed 's/^Types:.*/Types: deb-src/' "$sources" >"$src_entry"
  apt-get update -qq
fi

mkdir -p "$work"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Unpacks Debian's source of package into $work/package and prints its folder.
fetch_source() {  # package upstream-version
  local dir=$work/$1
  if [ ! -d "$dir" ] || ! ls -d "$dir/$1"-"$2"* >/dev/null 2>&1; then
    rm -rf "$dir"
    mkdir -p "$dir"
    # The newest source first; a mirror that lacks the security archive's
    # sources still has the release's own.
    (cd "$dir" && apt-get source -qq "$1" >/dev/null 2>&1) ||
      (cd "$dir" && rm -rf ./* && apt-get source -qq -t "$codename" "$1" >/dev/null 2>&1) || {
      echo "win64-deps: apt-get source $1 failed" >&2
      exit 1
    }
  fi
  local src
  src=$(ls -d "$dir/$1"-"$2"* 2>/dev/null | head -n 1)
  if [ -z "$src" ]; then
    echo "win64-deps: Debian's $1 source is not version $2 ($(ls "$dir"))" >&2
    exit 1
  fi
  echo "$src"
}

timed() {  # name command...
  local start=$SECONDS
  "${@:2}"
  echo "win64-deps: $1 built in $((SECONDS - start)) s"
}

build_openssl() {
  local src
  src=$(fetch_source openssl "$OPENSSL_VERSION")
  (
    cd "$src"
    make distclean >/dev/null 2>&1 || true
    nice -n 10 ./Configure mingw64 --cross-compile-prefix=$triplet- \
      --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
      no-shared no-tests no-module no-legacy no-engine no-dso no-apps \
      no-docs >/dev/null 2>&1 ||
      nice -n 10 ./Configure mingw64 --cross-compile-prefix=$triplet- \
        --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
        no-shared no-tests no-module no-legacy no-engine no-dso >/dev/null
    nice -n 10 make -j"$jobs" build_libs >/dev/null
    make install_dev >/dev/null
  )
  mark_built openssl "$OPENSSL_VERSION"
}

build_libxml2() {
  local src
  src=$(fetch_source libxml2 "$LIBXML2_VERSION")
  rm -rf "$src/build-win64"
  nice -n 10 cmake -S "$src" -B "$src/build-win64" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
    -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_MODULES=OFF >/dev/null
  nice -n 10 cmake --build "$src/build-win64" -j "$jobs" >/dev/null
  cmake --install "$src/build-win64" >/dev/null
  mark_built libxml2 "$LIBXML2_VERSION"
}

build_curl() {
  local src
  src=$(fetch_source curl "$CURL_VERSION")
  rm -rf "$src/build-win64"
  # HTTP and HTTPS only, over OpenSSL (whose verification really runs under
  # Wine); the Windows store is reached through CURLSSLOPT_NATIVE_CA.
  nice -n 10 cmake -S "$src" -B "$src/build-win64" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON \
    -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF >/dev/null
  nice -n 10 cmake --build "$src/build-win64" -j "$jobs" >/dev/null
  cmake --install "$src/build-win64" >/dev/null
  mark_built curl "$CURL_VERSION"
}

# The test servers' HTTP library: Debian builds it as a shared library, so
# its source package's single header, which holds everything, serves here.
install_httplib() {
  local src
  src=$(fetch_source cpp-httplib "$HTTPLIB_VERSION")
  install -D -m 644 "$src/httplib.h" "$prefix/include/httplib.h"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only)
Version: $HTTPLIB_VERSION
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT
Libs: -L\${libdir} -lssl -lcrypto -lcryptui -lcrypt32 -lws2_32 -lgdi32 -lbcrypt
PC
  mark_built cpp-httplib "$HTTPLIB_VERSION"
}

# Boost's header-only libraries (the substitute service's HTTP server): the
# headers of Debian's libboost-dev serve the Windows build as they are.
install_boost_headers() {
  if [ ! -f /usr/include/boost/version.hpp ]; then
    echo "win64-deps: /usr/include/boost is missing; install libboost-dev" >&2
    exit 1
  fi
  mkdir -p "$prefix/include"
  ln -sfn /usr/include/boost "$prefix/include/boost"
  mark_built boost-headers "$BOOST_VERSION"
}

mkdir -p "$prefix"
built openssl "$OPENSSL_VERSION" || timed openssl build_openssl
built libxml2 "$LIBXML2_VERSION" || timed libxml2 build_libxml2
built curl "$CURL_VERSION" || timed curl build_curl
built cpp-httplib "$HTTPLIB_VERSION" || timed cpp-httplib install_httplib
built boost-headers "$BOOST_VERSION" || timed boost-headers install_boost_headers
