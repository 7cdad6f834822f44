#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded run of
# each fuzz target, and the Windows build under Wine (its suite, quenlar-check.exe
# end to end against the Linux substitute service, and the zip for Windows),
# for 64-bit Windows and, checked under 32-bit Wine, for 32-bit Windows.
set -euo pipefail
cd "$(dirname "$0")"

stage_start=$SECONDS
stage_done() { echo "   ($1: $((SECONDS - stage_start)) s)"; stage_start=$SECONDS; }

# Every program this run starts carries this mark in its environment (a
# process's /proc/PID/environ keeps what it was started with), so that the
# last check tells them from the rest of the machine.
QUENLAR_TEST_RUN="$$.$(date +%s%N)"
export QUENLAR_TEST_RUN

# Prints "PID COMMAND" for each process of this run that still runs.
still_running() {
  local dir
  for dir in /proc/[0-9]*; do
    if grep -qzx "QUENLAR_TEST_RUN=$QUENLAR_TEST_RUN" "$dir/environ" 2>/dev/null; then
      echo "${dir#/proc/} $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"
    fi
  done
}

# The last check, whatever road leaves the run: nothing the run started may
# outlive it. Wine's server ends a few seconds after its last program, so the
# check waits a little before it names what is left, ends it and fails.
last_check() {
  local status=$? left=""
  export -n QUENLAR_TEST_RUN
  for _ in $(seq 1 30); do
    left=$(still_running)
    [ -z "$left" ] && break
    sleep 0.5
  done
  if [ -n "$left" ]; then
    echo "test.sh: these processes that the run started still run:" >&2
    echo "$left" >&2
    while read -r pid _; do kill -9 "$pid" 2>/dev/null || true; done <<<"$left"
    [ "$status" -eq 0 ] && status=1
  fi
  exit "$status"
}
trap last_check EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

./scripts/install-deps.sh test
stage_done "dependencies"

. ./scripts/build-settings.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== test suite"
# A generated gSOAP client is part of the suite here: without gSOAP the build fails.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" -DQUENLAR_BUILD_TESTS=ON \
  -DQUENLAR_BUILD_GUI=ON -DQUENLAR_BUILD_BENCH=ON -DCMAKE_REQUIRE_FIND_PACKAGE_GSOAP=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
stage_done "test suite"

echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}" -DQUENLAR_SANITIZE=ON \
  -DQUENLAR_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
stage_done "sanitizers"

echo "== fuzz targets, bounded runs"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" -DCMAKE_CXX_COMPILER=clang++ \
  -DQUENLAR_FUZZ=ON -DQUENLAR_BUILD_GUI=OFF -DQUENLAR_BUILD_BENCH=OFF \
  -DQUENLAR_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target quenlar_fuzzers
ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j "$jobs"
stage_done "fuzz targets"

echo "== 64-bit Windows build, its test suite under Wine"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win64 -j "$jobs"
ctest --test-dir build-win64 --output-on-failure --no-tests=error -j "$jobs"
stage_done "64-bit Windows suite"

echo "== quenlar-check.exe (64-bit) under Wine against the Linux substitute service"
tests/e2e/check_windows.sh build build-win64
stage_done "64-bit Windows end to end"

echo "== the zip for 64-bit Windows"
rm -f dist/Quenlar-win64.zip
(cd build-win64 && cpack -G ZIP >/dev/null)
tests/e2e/check_windows_zip.sh dist/Quenlar-win64.zip
tests/e2e/check_windows_homolog.sh dist/Quenlar-win64.zip build
tests/e2e/check_windows_window.sh dist/Quenlar-win64.zip build-win64/tests/wait_for_window.exe
stage_done "64-bit Windows zip"

echo "== 32-bit Windows build; its platform files, imports, window and numbers tested under 32-bit Wine"
# The programs and what the 32-bit checks run; the rest of the suite is the
# 64-bit build's. The zip then takes the programs as they are built.
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build-win32 -j "$jobs" --target Quenlar quenlar-check quenlar-homolog gbasmsb \
  win32_platform_test win32_process_edges_test fake_tool win32_local_time_test \
  win32_system_proxy_test window_win32_test \
  shared_types_test wait_for_window run_in_window planted_dll
ctest --test-dir build-win32 --output-on-failure --no-tests=error -j "$jobs" \
  -L 'platform|imports|window|numbers'
stage_done "32-bit Windows build and tests"

echo "== quenlar-check.exe (32-bit) under 32-bit Wine against the Linux substitute service"
tests/e2e/check_windows.sh build build-win32
stage_done "32-bit Windows end to end"

echo "== the zip for 32-bit Windows; a password saved by one target's window, read by the other's check"
rm -f dist/Quenlar-win32.zip
(cd build-win32 && cpack -G ZIP >/dev/null)
tests/e2e/check_windows_zip.sh dist/Quenlar-win32.zip
tests/e2e/check_windows_homolog.sh dist/Quenlar-win32.zip build
tests/e2e/check_windows_window.sh dist/Quenlar-win32.zip build-win32/tests/wait_for_window.exe
tests/e2e/check_windows_saved_password.sh build dist/Quenlar-win32.zip \
  build-win32 dist/Quenlar-win64.zip build-win64
stage_done "32-bit Windows zip"
