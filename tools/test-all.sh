#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs every test: the unit tests and the desktop
# program's window tests plainly and under AddressSanitizer + UndefinedBehaviorSanitizer, the
# unit tests, the tool and the examples against a shared library that exports the public API
# only, the README's first program and the examples built with find_package and with pkg-config
# against a static and a shared install, the Debian packages installed into an empty root and
# checked by lintian, the fuzz targets for a minute each, a cross-compile of the library and the
# coffer tool for 64-bit Windows, the automation server with the library's tests cross-built and
# run under Wine, and a zip of the Windows programs.
#
# usage: tools/test-all.sh [--clean] [STAGE...]     run every stage, or the named ones in order
#        tools/test-all.sh --list                   the stages, one a line, with what each does
# A build folder is kept from one run to the next while its cmake arguments stay the same (they
# are kept in a stamp file inside it); --clean, or CI=true, builds every folder from nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${COFFER_FUZZ_SECONDS:-60}

# The stages in the order a whole run takes them, each with the line it starts with.
stages=(format plain python-wheel api-docs shared install asan tsan fuzz mingw windows windows-zip)
describe() {
  case $1 in
    format) echo "Formatting of the C++ files (clang-format, as .clang-format says)" ;;
    plain) echo "Plain build and tests" ;;
    python-wheel) echo "Python wheel: built offline from an sdist, installed in a fresh venv, python/tests against it" ;;
    api-docs) echo "API reference from the public headers (any Doxygen warning fails)" ;;
    shared) echo "Shared library: the public API only is exported, and everything links against it" ;;
    install) echo "The installed package: the README's first program and the examples against it, the .deb" ;;
    asan) echo "Sanitizer build and tests" ;;
    tsan) echo "ThreadSanitizer build and the transform tests" ;;
    fuzz) echo "Fuzzing (${fuzz_seconds} s per target)" ;;
    mingw) echo "Cross-compiling the library and the coffer tool for 64-bit Windows" ;;
    windows) echo "The automation server and the library's tests for 64-bit Windows, under Wine" ;;
    windows-zip) echo "The Windows zip: coffer.exe and CofferCOM.dll" ;;
    *) return 1 ;;
  esac
}

usage() {
  echo "usage: tools/test-all.sh [--clean] [STAGE...] | --list" >&2
  exit 2
}

clean=0
[ "${CI:-}" = true ] && clean=1
selected=()
for arg in "$@"; do
  case $arg in
    --list)
      for s in "${stages[@]}"; do printf '%-12s %s\n' "$s" "$(describe "$s")"; done
      exit 0
      ;;
    --clean) clean=1 ;;
    -h | --help) usage ;;
    -*) echo "test-all: unknown option $arg" >&2 && usage ;;
    *)
      describe "$arg" >/dev/null || {
        echo "test-all: no stage \"$arg\" (tools/test-all.sh --list names them)" >&2
        exit 2
      }
      selected+=("$arg")
      ;;
  esac
done
whole=0
if ((${#selected[@]} == 0)); then
  whole=1
  selected=("${stages[@]}")
fi

bash tools/install-deps.sh

# Several stages compile the same sources with the same flags (the shared library, the installed
# package and the .deb): a compiler cache serves the repeats within one run, and later runs.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# Each stage starts with its name and the time spent so far, so a slow stage shows in the log.
stage() { echo "== $1   [$((SECONDS / 60)) min $((SECONDS % 60)) s]"; }

# Configures build folder DIR with cmake ARGS... (after -S . -B DIR -G Ninja). The folder is
# kept when it was configured with the same arguments, compilers and launcher before, so only
# what changed is built again; otherwise, and always with --clean or under CI, it is removed
# and configured from nothing.
configure() {
  local dir=$1 stamp
  shift
  stamp="CC=${CC:-} CXX=${CXX:-} launcher=${CMAKE_CXX_COMPILER_LAUNCHER:-} $*"
  if ((clean)) || [ ! -f "$dir/CMakeCache.txt" ] || [ ! -f "$dir/.coffer-configure" ] ||
    [ "$(cat "$dir/.coffer-configure")" != "$stamp" ]; then
    rm -rf "$dir"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    printf '%s\n' "$stamp" >"$dir/.coffer-configure"
  else
    echo "(reusing $dir, configured with the same arguments)"
  fi
}

stage_format() {
  bash tools/check-format.sh
}

stage_plain() {
  configure build/test-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFER_WERROR=ON \
    -DCOFFER_BUILD_TUTORIAL=ON -DCOFFER_BUILD_PYTHON=ON
  cmake --build build/test-plain -j"$jobs"
  ctest --test-dir build/test-plain --output-on-failure -j"$jobs"
}

stage_python-wheel() {
  # The plain build's coffer tool serves the tests; the wheel compiles the library itself.
  bash tools/test-python-wheel.sh build/test-plain
}

stage_api-docs() {
  bash tools/api-docs.sh build/api-docs >/dev/null
}

stage_shared() {
  configure build/test-shared -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON -DCOFFER_WERROR=ON
  cmake --build build/test-shared -j"$jobs"
  # Internal classes and helpers must not be visible to users of the shared library.
  if nm -DC --defined-only build/test-shared/libcoffer.so |
    grep -E "coffer::(RecordReader|RecordWriter|payload::|layout::|detail::FrameRegistry|platform::(Load|Free|Get))"; then
    echo "internal symbols are exported" >&2
    exit 1
  fi
  ctest --test-dir build/test-shared --output-on-failure -j"$jobs"
}

stage_install() {
  COFFER_JOBS="$jobs" bash tools/test-install.sh build/test-install
}

stage_asan() {
  configure build/test-asan -DCMAKE_BUILD_TYPE=Debug -DCOFFER_SANITIZE=ON \
    -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_BUILD_TUTORIAL=ON
  cmake --build build/test-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/test-asan --output-on-failure -j"$jobs"
}

stage_tsan() {
  # Only the suites that run frames on several threads: the stage stays short.
  local tsan_tests="parallel_transform_test transform_test crc_check_test frame_crypt_test" t
  configure build/test-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCOFFER_SANITIZE_THREAD=ON -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_BUILD_CLI=OFF
  # shellcheck disable=SC2086
  cmake --build build/test-tsan -j"$jobs" --target $tsan_tests
  for t in $tsan_tests; do
    TSAN_OPTIONS=halt_on_error=1 "build/test-tsan/tests/$t" --gtest_brief=1
  done
}

stage_fuzz() {
  CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCOFFER_BUILD_FUZZ=ON -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_CLI=OFF \
    -DCOFFER_BUILD_EXAMPLES=OFF
  cmake --build build/fuzz -j"$jobs"
  bash fuzz/run.sh build/fuzz "$fuzz_seconds"
}

stage_mingw() {
  # The script builds again only what changed; a clean run starts from nothing.
  if ((clean)); then rm -rf build/mingw; fi
  COFFER_JOBS="$jobs" bash tools/build-windows-tool.sh build/mingw
}

stage_windows() {
  # The tool's own tests run against coffer.exe there: the native test program of the plain
  # build and the tool just cross-built are reused.
  COFFER_JOBS="$jobs" COFFER_HOST_BUILD=build/test-plain COFFER_WINDOWS_TOOL_BUILD=build/mingw \
    bash tools/test-windows.sh build/windows
}

stage_windows-zip() {
  bash tools/package-windows.sh build/mingw build/windows build/packages
}

for s in "${selected[@]}"; do
  if [ "$s" = fuzz ] && [ ! -f fuzz/CMakeLists.txt ]; then
    # A source tree without the fuzz targets skips them in a whole run.
    ((whole)) && continue
    echo "test-all: this tree has no fuzz/CMakeLists.txt" >&2
    exit 1
  fi
  stage "$(describe "$s")"
  "stage_$s"
done

if ((whole)); then
  echo "All test stages passed in $((SECONDS / 60)) min $((SECONDS % 60)) s."
else
  echo "Stages passed (${selected[*]}) in $((SECONDS / 60)) min $((SECONDS % 60)) s."
fi
