#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs every test: the unit tests and the desktop
# program's window tests plainly and under AddressSanitizer + UndefinedBehaviorSanitizer, the
# unit tests, the tool and the examples against a shared library that exports the public API
# only, the README's first program and the examples built with find_package and with pkg-config
# against a static and a shared install, the Debian package installed into an empty root, the
# fuzz targets for a minute each, a cross-compile of the library and the coffer tool for 64-bit
# Windows, the automation server with the library's tests cross-built and run under Wine, and a
# zip of the Windows programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${COFFER_FUZZ_SECONDS:-60}

bash tools/install-deps.sh

# Several stages compile the same sources with the same flags (the shared library, the installed
# package and the .deb): a compiler cache serves the repeats within one run, and later runs.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# Each stage starts with its name and the time spent so far, so a slow stage shows in the log.
stage() { echo "== $1   [$((SECONDS / 60)) min $((SECONDS % 60)) s]"; }

stage "Formatting of the C++ files (clang-format, as .clang-format says)"
bash tools/check-format.sh

stage "Plain build and tests"
rm -rf build/test-plain
cmake -S . -B build/test-plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFER_WERROR=ON \
  -DCOFFER_BUILD_TUTORIAL=ON -DCOFFER_BUILD_PYTHON=ON >/dev/null
cmake --build build/test-plain -j"$jobs"
ctest --test-dir build/test-plain --output-on-failure -j"$jobs"

stage "API reference from the public headers (any Doxygen warning fails)"
bash tools/api-docs.sh build/api-docs >/dev/null

stage "Shared library: the public API only is exported, and everything links against it"
rm -rf build/test-shared
cmake -S . -B build/test-shared -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
  -DCOFFER_WERROR=ON >/dev/null
cmake --build build/test-shared -j"$jobs"
# Internal classes and helpers must not be visible to users of the shared library.
if nm -DC --defined-only build/test-shared/libcoffer.so |
  grep -E "coffer::(RecordReader|RecordWriter|payload::|layout::|detail::FrameRegistry|platform::(Load|Free|Get))"; then
  echo "internal symbols are exported" >&2
  exit 1
fi
ctest --test-dir build/test-shared --output-on-failure -j"$jobs"

stage "The installed package: the README's first program and the examples against it, the .deb"
COFFER_JOBS="$jobs" bash tools/test-install.sh build/test-install

stage "Sanitizer build and tests"
rm -rf build/test-asan
cmake -S . -B build/test-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCOFFER_SANITIZE=ON \
  -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_BUILD_TUTORIAL=ON >/dev/null
cmake --build build/test-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/test-asan --output-on-failure -j"$jobs"

stage "ThreadSanitizer build and the transform tests"
# Only the suites that run frames on several threads: the stage stays short.
tsan_tests="parallel_transform_test transform_test crc_check_test frame_crypt_test"
rm -rf build/test-tsan
cmake -S . -B build/test-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCOFFER_SANITIZE_THREAD=ON -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_BUILD_CLI=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build/test-tsan -j"$jobs" --target $tsan_tests
for t in $tsan_tests; do
  TSAN_OPTIONS=halt_on_error=1 "build/test-tsan/tests/$t" --gtest_brief=1
done

if [ -f fuzz/CMakeLists.txt ]; then
  stage "Fuzzing (${fuzz_seconds} s per target)"
  rm -rf build/fuzz
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCOFFER_BUILD_FUZZ=ON -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_CLI=OFF \
    -DCOFFER_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs"
  bash fuzz/run.sh build/fuzz "$fuzz_seconds"
fi

stage "Cross-compiling the library and the coffer tool for 64-bit Windows"
rm -rf build/mingw
COFFER_JOBS="$jobs" bash tools/build-windows-tool.sh build/mingw

stage "The automation server and the library's tests for 64-bit Windows, under Wine"
# The tool's own tests run against coffer.exe there: the native test program of the plain
# build and the tool just cross-built are reused.
COFFER_JOBS="$jobs" COFFER_HOST_BUILD=build/test-plain COFFER_WINDOWS_TOOL_BUILD=build/mingw \
  bash tools/test-windows.sh build/windows

stage "The Windows zip: coffer.exe and CofferCOM.dll"
bash tools/package-windows.sh build/mingw build/windows build/packages

echo "All test stages passed in $((SECONDS / 60)) min $((SECONDS % 60)) s."
