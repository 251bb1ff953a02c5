#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the unit tests and the desktop
# program's window tests plainly and under AddressSanitizer + UndefinedBehaviorSanitizer, the
# fuzz targets for a minute each, a cross-compile of the library for 64-bit Windows, and the
# automation server with the library's tests cross-built and run under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${COFFER_FUZZ_SECONDS:-60}

bash tools/install-deps.sh

echo "== Plain build and tests"
rm -rf build/test-plain
cmake -S . -B build/test-plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFER_WERROR=ON \
  -DCOFFER_BUILD_TUTORIAL=ON >/dev/null
cmake --build build/test-plain -j"$jobs"
ctest --test-dir build/test-plain --output-on-failure -j"$jobs"

echo "== Sanitizer build and tests"
rm -rf build/test-asan
cmake -S . -B build/test-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCOFFER_SANITIZE=ON \
  -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_BUILD_TUTORIAL=ON >/dev/null
cmake --build build/test-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/test-asan --output-on-failure -j"$jobs"

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== Fuzzing (${fuzz_seconds} s per target)"
  rm -rf build/fuzz
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCOFFER_BUILD_FUZZ=ON -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_CLI=OFF \
    -DCOFFER_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs"
  bash fuzz/run.sh build/fuzz "$fuzz_seconds"
fi

echo "== Cross-compiling the library for 64-bit Windows"
rm -rf build/mingw
cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_CLI=OFF \
  -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_WERROR=ON >/dev/null
cmake --build build/mingw -j"$jobs" --target coffer

echo "== The automation server and the library's tests for 64-bit Windows, under Wine"
COFFER_JOBS="$jobs" bash tools/test-windows.sh build/windows

echo "All test stages passed."
