#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded run of
# each fuzz target, and the Windows build under Wine (its suite, quenlar-check.exe
# end to end against the Linux substitute service, and the zip for Windows).
set -euo pipefail
cd "$(dirname "$0")"

stage_start=$SECONDS
stage_done() { echo "   ($1: $((SECONDS - stage_start)) s)"; stage_start=$SECONDS; }

./scripts/install-deps.sh
stage_done "dependencies"

jobs=$(nproc 2>/dev/null || echo 2)

echo "== test suite"
# A generated gSOAP client is part of the suite here: without gSOAP the build fails.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_REQUIRE_FIND_PACKAGE_GSOAP=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
stage_done "test suite"

echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENLAR_SANITIZE=ON \
  -DQUENLAR_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
stage_done "sanitizers"

echo "== fuzz targets, bounded runs"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUENLAR_FUZZ=ON -DQUENLAR_BUILD_GUI=OFF -DQUENLAR_BUILD_BENCH=OFF \
  -DQUENLAR_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure
stage_done "fuzz targets"

echo "== Windows build, its test suite under Wine"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win64 -j "$jobs"
ctest --test-dir build-win64 --output-on-failure -j "$jobs"
stage_done "Windows suite"

echo "== quenlar-check.exe under Wine against the Linux substitute service"
tests/e2e/check_windows.sh build build-win64
stage_done "Windows end to end"

echo "== the zip for Windows"
rm -f dist/Quenlar-win64.zip
(cd build-win64 && cpack -G ZIP >/dev/null)
tests/e2e/check_windows_zip.sh dist/Quenlar-win64.zip
tests/e2e/check_windows_window.sh dist/Quenlar-win64.zip build-win64/tests/wait_for_window.exe
stage_done "Windows zip"
