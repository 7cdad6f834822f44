#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded run of
# each fuzz target, and the Windows build under Wine (its suite, quenlar-check.exe
# end to end against the Linux substitute service, and the zip for Windows),
# for 64-bit Windows and, checked under 32-bit Wine, for 32-bit Windows.
# Where the kernel runs no 32-bit programs, the 32-bit programs are still built,
# zipped and checked for all that needs no running, and the run says so last.
# It ends with one line per stage: passed, failed, or not run and why.
set -euo pipefail
cd "$(dirname "$0")"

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

# The stages in order, each "name|result|seconds", for the summary.
summary=()
# Set when the 32-bit checks that run programs are left out, to the reason.
no_32bit_reason=""

# Runs one stage: a function of this file, in a subshell that stops at its
# first failing command. The first stage that fails ends the run; every stage
# after it is listed as not run.
failed_stage=""
stage() {  # name function
  local name=$1 fn=$2 start=$SECONDS status=0
  if [ -n "$failed_stage" ]; then
    summary+=("$name|not run: \"$failed_stage\" failed|0")
    return 0
  fi
  echo "== $name"
  set +e
  (
    set -e
    "$fn"
  )
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    summary+=("$name|passed|$((SECONDS - start))")
  else
    summary+=("$name|failed (status $status)|$((SECONDS - start))")
    failed_stage=$name
  fi
}

# A stage left out on purpose, with its reason.
skip_stage() {  # name reason
  summary+=("$1|not run: $2|0")
}

print_summary() {
  [ ${#summary[@]} -gt 0 ] || return 0
  local row name result seconds
  echo
  echo "== summary"
  for row in "${summary[@]}"; do
    IFS='|' read -r name result seconds <<<"$row"
    printf '%-52s %-44s %5s s\n' "$name" "$result" "$seconds"
  done
  if [ -n "$no_32bit_reason" ]; then
    echo "32-bit Windows: built, zipped and checked without running; the checks that run" \
      "32-bit programs under Wine were not run: $no_32bit_reason."
  fi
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
  print_summary
  exit "$status"
}
trap last_check EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One function per stage.
dependencies() { ./scripts/install-deps.sh test; }

linux_suite() {
  # A generated gSOAP client is part of the suite here: without gSOAP the build fails.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" -DQUENLAR_BUILD_TESTS=ON \
    -DQUENLAR_BUILD_GUI=ON -DQUENLAR_BUILD_BENCH=ON -DCMAKE_REQUIRE_FIND_PACKAGE_GSOAP=ON >/dev/null
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" -LE package
}

# The Debian package, made by CPack from the Linux build, in a throw-away
# Debian 12 root: lintian, install, upgrade, the service's unit, purge.
debian_package() {
  ctest --test-dir build --output-on-failure --no-tests=error -L package
}

sanitizers() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}" -DQUENLAR_SANITIZE=ON \
    -DQUENLAR_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
}

fuzz_targets() {
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" \
    -DCMAKE_CXX_COMPILER=clang++ -DQUENLAR_FUZZ=ON -DQUENLAR_BUILD_GUI=OFF \
    -DQUENLAR_BUILD_BENCH=OFF -DQUENLAR_BUILD_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target quenlar_fuzzers
  ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j "$jobs"
}

win64_suite() {
  cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-win64 -j "$jobs"
  ctest --test-dir build-win64 --output-on-failure --no-tests=error -j "$jobs"
}

win64_end_to_end() {
  tests/e2e/check_windows.sh build build-win64
  # The window's connection diagnosis, opened from its system menu under Wine.
  tests/window_win32/diagnosis_window_wine.sh build/bin build-win64/bin \
    build-win64/diagnosis-dialog-win64.png
}

win64_zip() {
  rm -f dist/Quenlar-win64.zip
  (cd build-win64 && cpack -G ZIP >/dev/null)
  tests/e2e/check_windows_zip.sh dist/Quenlar-win64.zip
  tests/e2e/check_windows_homolog.sh dist/Quenlar-win64.zip build
  tests/e2e/check_windows_window.sh dist/Quenlar-win64.zip build-win64/tests/wait_for_window.exe
}

# The programs and what the 32-bit checks run; the rest of the suite is the
# 64-bit build's. The imports need no running; the zip then takes the
# programs as they are built.
win32_build() {
  cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  cmake --build build-win32 -j "$jobs" --target Quenlar quenlar-check quenlar-homolog gbasmsb \
    win32_platform_test win32_process_edges_test fake_tool win32_local_time_test \
    win32_system_proxy_test window_win32_test \
    shared_types_test wait_for_window run_in_window planted_dll
  ctest --test-dir build-win32 --output-on-failure --no-tests=error -j "$jobs" -L imports
}

win32_suite() {
  ctest --test-dir build-win32 --output-on-failure --no-tests=error -j "$jobs" \
    -L 'platform|window|numbers'
}

win32_end_to_end() { tests/e2e/check_windows.sh build build-win32; }

win32_zip() {
  rm -f dist/Quenlar-win32.zip
  (cd build-win32 && cpack -G ZIP >/dev/null)
  tests/e2e/check_windows_zip.sh --without-running dist/Quenlar-win32.zip
}

win32_zip_under_wine() {
  tests/e2e/check_windows_zip.sh dist/Quenlar-win32.zip
  tests/e2e/check_windows_homolog.sh dist/Quenlar-win32.zip build
  tests/e2e/check_windows_window.sh dist/Quenlar-win32.zip build-win32/tests/wait_for_window.exe
  # A password saved by one target's window, read by the other's check.
  tests/e2e/check_windows_saved_password.sh build dist/Quenlar-win32.zip \
    build-win32 dist/Quenlar-win64.zip build-win64
}

stage "dependencies" dependencies
. ./scripts/build-settings.sh
jobs=$(nproc 2>/dev/null || echo 2)

stage "Linux suite" linux_suite
stage "Debian package in a throw-away root" debian_package
stage "Linux suite under ASan and UBSan" sanitizers
stage "fuzz targets, bounded runs" fuzz_targets
stage "64-bit Windows suite under Wine" win64_suite
stage "64-bit quenlar-check.exe end to end" win64_end_to_end
stage "64-bit Windows zip, checked under Wine" win64_zip

# Whether this machine runs 32-bit programs at all, asked once.
. ./cmake/wine-loader.sh
if [ -z "$failed_stage" ] && ! no_32bit_reason=$(wine32_probe); then
  echo "== 32-bit Windows programs cannot run here: $no_32bit_reason"
else
  no_32bit_reason=""
fi
stage "32-bit Windows build, its imports" win32_build
if [ -z "$no_32bit_reason" ]; then
  stage "32-bit Windows platform tests under Wine" win32_suite
  stage "32-bit quenlar-check.exe end to end" win32_end_to_end
  stage "32-bit Windows zip, its contents and headers" win32_zip
  stage "32-bit Windows zip under Wine, a password across" win32_zip_under_wine
else
  skip_stage "32-bit Windows platform tests under Wine" "no 32-bit programs here"
  skip_stage "32-bit quenlar-check.exe end to end" "no 32-bit programs here"
  stage "32-bit Windows zip, its contents and headers" win32_zip
  skip_stage "32-bit Windows zip under Wine, a password across" "no 32-bit programs here"
fi
[ -z "$failed_stage" ]
