#!/usr/bin/env bash
# Builds the libraries of the Windows programs from Debian's own source
# packages: OpenSSL, libxml2, libcurl, SQLite and RE2, static, for one Windows target, into
# a prefix of its own outside the work tree. Run by install-deps.sh as root;
# skips what is already built at the expected versions with the same recipe.
# Nothing is downloaded but Debian's source packages.
#   scripts/windows-deps.sh x86_64|i686           builds what is missing
#   scripts/windows-deps.sh x86_64|i686 --check   exit status 0 when all is built
# QUENLAR_WIN64_PREFIX or QUENLAR_WIN32_PREFIX (default /opt/quenlar-win64 or
# /opt/quenlar-win32) is where the target's libraries go, QUENLAR_WIN64_WORK or
# QUENLAR_WIN32_WORK (default /var/cache/quenlar-win64-src or
# /var/cache/quenlar-win32-src) where the sources are unpacked and built.
set -euo pipefail

# The upstream versions the Windows build expects, the only place they are named.
OPENSSL_VERSION=3.0
LIBXML2_VERSION=2.9.14
CURL_VERSION=7.88.1
HTTPLIB_VERSION=0.11.4
BOOST_VERSION=1.74
SQLITE_VERSION=3.40.1
RE2_VERSION=20220601
# Raised whenever the way the libraries are built changes.
RECIPE=4
# The oldest Windows the libraries are built for (Windows 7), as the
# programs are: cmake/QuenlarWindows.cmake names the same value.
WINDOWS_VERSION=0x0601

case "${1:-}" in
  x86_64) target=win64 openssl_target=mingw64 ;;
  i686) target=win32 openssl_target=mingw ;;
  *)
    echo "usage: scripts/windows-deps.sh x86_64|i686 [--check]" >&2
    exit 2
    ;;
esac
arch=$1
shift
triplet=$arch-w64-mingw32
prefix_variable=QUENLAR_${target^^}_PREFIX
work_variable=QUENLAR_${target^^}_WORK
prefix=${!prefix_variable:-/opt/quenlar-$target}
work=${!work_variable:-/var/cache/quenlar-$target-src}
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64-$arch.cmake
jobs=2
me="windows-deps ($arch)"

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
  built boost-headers "$BOOST_VERSION" && built sqlite3 "$SQLITE_VERSION" &&
  built re2 "$RE2_VERSION"; then
  exit 0
fi
if [ "${1:-}" = --check ]; then
  exit 1
fi

mkdir -p "$work"

# Debian's source packages are fetched through an apt set-up of this script's
# own, beside the sources: its deb-src entries mirror the machine's Debian
# entries as apt reports them, and the machine's own apt set-up is left as it is.
apt_dir=$work/apt
apt_source=(apt-get -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User=root)
update_log=$apt_dir/update.log

# Writes the entries and fetches their lists when the entries changed.
prepare_sources() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  local entries
  entries=$("$here/scripts/deb-src-entries.sh") || {
    echo "$me: 'apt-get indextargets' failed; cannot tell the machine's Debian entries" >&2
    exit 2
  }
  if [ -z "$entries" ]; then
    echo "$me: apt reports no Debian entry on this machine, so no source package" \
      "can be fetched" >&2
    exit 2
  fi
  if [ "$entries" != "$(cat "$apt_dir/sources.list" 2>/dev/null)" ] || [ ! -s "$update_log" ]; then
    echo "$entries" >"$apt_dir/sources.list"
    # An entry whose sources cannot be had (a mirror without the security
    # archive's sources) leaves the others: the source packages are looked up
    # in what came, and the failure is shown if one is then missing.
    "${apt_source[@]}" update >"$update_log" 2>&1 || true
  fi
}

# Unpacks Debian's source of package into $work/package and prints its folder.
# The newest source first; a mirror that lists the security archive's sources
# but lacks their files still has the release's own, which come second.
fetch_source() {  # package upstream-version
  local dir=$work/$1
  if [ ! -d "$dir" ] || ! ls -d "$dir/$1"-"$2"* >/dev/null 2>&1; then
    prepare_sources
    local release
    release=$(. "${QUENLAR_OS_RELEASE:-/etc/os-release}" && echo "${VERSION_CODENAME:-}")
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && "${apt_source[@]}" source -qq "$1" >"$dir.log" 2>&1) &&
      ! (cd "$dir" && rm -rf ./* && "${apt_source[@]}" source -qq "$1/$release" \
        >"$dir-release.log" 2>&1); then
      {
        echo "$me: 'apt-get source $1' failed:"
        grep -E '^(E|W|Err):' "$dir.log" || tail -n 20 "$dir.log"
        echo "and 'apt-get source $1/$release' failed:"
        grep -E '^(E|W|Err):' "$dir-release.log" || tail -n 20 "$dir-release.log"
        if grep -qE '^(E|W|Err):' "$update_log"; then
          echo "after 'apt-get update' of the entries"
          sed 's/^/  /' "$apt_dir/sources.list"
          echo "said:"
          grep -E '^(E|W|Err):' "$update_log"
        fi
      } >&2
      exit 2
    fi
  fi
  local src
  src=$(ls -d "$dir/$1"-"$2"* 2>/dev/null | head -n 1)
  if [ -z "$src" ]; then
    echo "$me: Debian's $1 source is not version $2 ($(ls "$dir"))" >&2
    exit 2
  fi
  echo "$src"
}

timed() {  # name command...
  local start=$SECONDS
  "${@:2}"
  echo "$me: $1 built in $((SECONDS - start)) s"
}

# The two libraries only: no programs, tests, manuals, engines or loadable
# modules, and none of the algorithms that TLS with today's certificates never
# uses (legacy ciphers and digests, binary curves, the SM and GOST families),
# nor DTLS, SSL 3, SRP, CMS, CT or time stamps.
build_openssl() {
  local src
  src=$(fetch_source openssl "$OPENSSL_VERSION")
  (
    cd "$src"
    make distclean >/dev/null 2>&1 || true
    # Debian's pic.patch marks the CPU flags .hidden in the 32-bit x86 code
    # for every assembler, and Windows' COFF has no such directive: as the
    # rest of the patch does, only for ELF. (The 64-bit code is another file.)
    sed -i 's/^\(push(@out, "\.hidden OPENSSL_ia32cap_P\\n")\);$/\1 if ($::elf);/' crypto/x86cpuid.pl
    nice -n 10 ./Configure "$openssl_target" --cross-compile-prefix="$triplet-" \
      --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
      no-shared no-tests no-module no-legacy no-engine no-dso no-makedepend \
      no-aria no-bf no-blake2 no-camellia no-cast no-cms no-comp no-ct no-des no-dsa \
      no-dtls no-ec2m no-idea no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rc5 no-rmd160 \
      no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ssl3 \
      no-ts no-whirlpool -D_WIN32_WINNT="$WINDOWS_VERSION" >/dev/null
    nice -n 10 make -j"$jobs" build_libs >/dev/null
    # Headers, libraries and pkg-config files; the manuals are another target.
    make install_dev >/dev/null
  )
  mark_built openssl "$OPENSSL_VERSION"
}

# The tree, the parser, the writer and XPath, without the Python bindings, the
# programs, the tests, the manuals and the parts the programs never call
# (schemas, catalogs, XInclude, FTP and HTTP, dynamic modules).
build_libxml2() {
  local src
  src=$(fetch_source libxml2 "$LIBXML2_VERSION")
  rm -rf "$src/build-$target"
  nice -n 10 cmake -S "$src" -B "$src/build-$target" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DQUENLAR_WINDOWS_PREFIX="$prefix" -DCMAKE_C_FLAGS="-D_WIN32_WINNT=$WINDOWS_VERSION" \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_CATALOG=OFF -DLIBXML2_WITH_C14N=OFF \
    -DLIBXML2_WITH_DEBUG=OFF -DLIBXML2_WITH_DOCB=OFF -DLIBXML2_WITH_LEGACY=OFF \
    -DLIBXML2_WITH_SCHEMAS=OFF -DLIBXML2_WITH_SCHEMATRON=OFF -DLIBXML2_WITH_XINCLUDE=OFF \
    -DLIBXML2_WITH_XPTR=OFF >/dev/null
  nice -n 10 cmake --build "$src/build-$target" -j "$jobs" >/dev/null
  # The headers and the library; the manuals are another component.
  for component in development runtime; do
    cmake --install "$src/build-$target" --component "$component" >/dev/null
  done
  mark_built libxml2 "$LIBXML2_VERSION"
}

# HTTP and HTTPS only, over OpenSSL (whose verification really runs under
# Wine); the Windows store is reached through CURLSSLOPT_NATIVE_CA. Only what
# the programs use: cookies, proxies and Basic authentication stay; the rest
# (other protocols and authentications, alt-svc, HSTS, DNS over HTTPS, MIME,
# netrc) and the libraries that would bring more are left out. The picky
# warning flags, each a compiler probe of its own, are not tried, and the
# library compiles as one unit, which takes a fifth of the time.
build_curl() {
  local src
  src=$(fetch_source curl "$CURL_VERSION")
  rm -rf "$src/build-$target"
  nice -n 10 cmake -S "$src" -B "$src/build-$target" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DQUENLAR_WINDOWS_PREFIX="$prefix" -DCURL_TARGET_WINDOWS_VERSION="$WINDOWS_VERSION" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON \
    -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF -DOPENSSL_ROOT_DIR="$prefix" \
    -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_ALTSVC=ON \
    -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON \
    -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_CRYPTO_AUTH=ON \
    -DCURL_DISABLE_GETOPTIONS=ON -DCURL_DISABLE_LIBCURL_OPTION=ON \
    -DCURL_DISABLE_PROGRESS_METER=ON -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCMAKE_UNITY_BUILD=ON >/dev/null
  nice -n 10 cmake --build "$src/build-$target" -j "$jobs" >/dev/null
  cmake --install "$src/build-$target" >/dev/null
  mark_built curl "$CURL_VERSION"
}

# The test servers' HTTP library: Debian builds it as a shared library, so
# its source package's single header, which holds everything, serves here.
# The header names cryptui for MSVC's linker only and calls none of it;
# 32-bit mingw-w64 has no such library.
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
Libs: -L\${libdir} -lssl -lcrypto -lcrypt32 -lws2_32 -lgdi32 -lbcrypt
PC
  mark_built cpp-httplib "$HTTPLIB_VERSION"
}

# Boost's header-only libraries (the substitute service's HTTP server): the
# headers of Debian's libboost-dev serve the Windows build as they are.
install_boost_headers() {
  if [ ! -f /usr/include/boost/version.hpp ]; then
    echo "$me: /usr/include/boost is missing; install libboost-dev" >&2
    exit 1
  fi
  mkdir -p "$prefix/include"
  ln -sfn /usr/include/boost "$prefix/include/boost"
  mark_built boost-headers "$BOOST_VERSION"
}

# The kit's kept state: SQLite's one-file amalgamation, made from Debian's
# source tree by its own makefile (which needs tclsh on this machine), then
# compiled for the target. Threads are safe; extensions are never loaded.
build_sqlite() {
  local src
  src=$(fetch_source sqlite3 "$SQLITE_VERSION")
  local bld=$src/build-$target
  rm -rf "$bld"
  mkdir -p "$bld"
  if ! (cd "$bld" && nice -n 10 ../configure --disable-tcl >configure.log 2>&1 &&
    nice -n 10 make sqlite3.c >amalgamation.log 2>&1); then
    echo "$me: SQLite's amalgamation could not be made; see $bld/*.log" >&2
    exit 2
  fi
  nice -n 10 "$triplet-gcc" -O2 -c "$bld/sqlite3.c" -o "$bld/sqlite3.o" \
    -D_WIN32_WINNT="$WINDOWS_VERSION" -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION=1 \
    -DSQLITE_DQS=0 -DSQLITE_DEFAULT_MEMSTATUS=0
  "$triplet-ar" rcs "$bld/libsqlite3.a" "$bld/sqlite3.o"
  install -D -m 644 "$bld/sqlite3.h" "$prefix/include/sqlite3.h"
  install -D -m 644 "$bld/libsqlite3.a" "$prefix/lib/libsqlite3.a"
  mark_built sqlite3 "$SQLITE_VERSION"
}

# The kit's scenario patterns: RE2, whose matching takes time linear in the
# text. This release needs no Abseil; only the library is built, without its
# tests and benchmarks. Debian's source leaves out the generated character
# tables: they are made here as Debian makes them (REBUILD_TABLES), from the
# Unicode data of the unicode-data package. Its CMake build writes no pkg-config file, so one is
# written here, as the kit's build looks RE2 up by pkg-config on both systems.
build_re2() {
  local src
  src=$(fetch_source re2 "$RE2_VERSION")
  rm -rf "$src/build-$target"
  (
    cd "$src"
    [ -s re2/perl_groups.cc ] || perl re2/make_perl_groups.pl >re2/perl_groups.cc
    for table in casefold groups; do
      [ -s "re2/unicode_$table.cc" ] ||
        python3 "re2/make_unicode_$table.py" >"re2/unicode_$table.cc"
    done
  )
  nice -n 10 cmake -S "$src" -B "$src/build-$target" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DQUENLAR_WINDOWS_PREFIX="$prefix" -DCMAKE_CXX_FLAGS="-D_WIN32_WINNT=$WINDOWS_VERSION" \
    -DRE2_BUILD_TESTING=OFF >/dev/null
  nice -n 10 cmake --build "$src/build-$target" -j "$jobs" --target re2 >/dev/null
  install -D -m 644 "$src/build-$target/libre2.a" "$prefix/lib/libre2.a"
  mkdir -p "$prefix/include/re2"
  install -m 644 "$src"/re2/{filtered_re2,re2,set,stringpiece}.h "$prefix/include/re2/"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/re2.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: re2
Description: RE2, regular expressions matched in linear time
Version: $RE2_VERSION
Cflags: -I\${includedir}
Libs: -L\${libdir} -lre2
PC
  mark_built re2 "$RE2_VERSION"
}

total_start=$SECONDS
mkdir -p "$prefix"
# The source lists are fetched once, before the builds that run side by side.
prepare_sources
built openssl "$OPENSSL_VERSION" || timed openssl build_openssl
# curl's configure spends more than a minute on one core probing the compiler:
# the other libraries are built beside it, on the other.
build_curl_side() {
  built curl "$CURL_VERSION" || timed curl build_curl
}
build_other_side() {
  built libxml2 "$LIBXML2_VERSION" || timed libxml2 build_libxml2
  built cpp-httplib "$HTTPLIB_VERSION" || timed cpp-httplib install_httplib
  built boost-headers "$BOOST_VERSION" || timed boost-headers install_boost_headers
  built sqlite3 "$SQLITE_VERSION" || timed sqlite3 build_sqlite
  built re2 "$RE2_VERSION" || timed re2 build_re2
}
build_curl_side &
curl_side=$!
build_other_side &
other_side=$!
trap 'kill "$curl_side" "$other_side" 2>/dev/null || true' EXIT
status=0
wait "$curl_side" || status=$?
wait "$other_side" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || exit "$status"
echo "$me: the libraries are in $prefix (this run: $((SECONDS - total_start)) s)"
