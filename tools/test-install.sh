#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the README's first program, verbatim, against an installed library as a user would:
# the library is built static and shared and each is installed into a temporary prefix with
# `cmake --install --prefix`; the program is then built with find_package(Coffer) in a CMake
# project of its own (which sets no C++ standard: the package must bring C++20) and with
# `pkg-config --cflags --libs coffer` alone (`--static` for the static library), and each build
# runs and must print what the program prints. Each install tree is moved before it is used, so
# both package files must find their prefix wherever the tree lies.
#
# Usage: tools/test-install.sh [BUILD_DIR]   (default build/test-install)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${COFFER_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${1:-build/test-install}
work=$(mktemp -d "${TMPDIR:-/tmp}/coffer-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "test-install: $*" >&2
  exit 1
}

# The first ```cpp block under "## A first program", as the README shows it.
awk '/^## A first program/ { section = 1; next }
     section && /^## / { exit }
     section && !code && /^```cpp/ { code = 1; next }
     code && /^```/ { exit }
     code { print }' README.md >"$work/first.cpp"
[ -s "$work/first.cpp" ] || fail "README.md has no \`\`\`cpp block under \"## A first program\""
expected=$'Blue Train, 1957, 4.5\n1 album(s) before 1960'

mkdir -p "$work/consumer"
cp "$work/first.cpp" "$work/consumer/first.cpp"
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(first LANGUAGES CXX)
find_package(Coffer REQUIRED)
if(NOT Coffer_VERSION STREQUAL COFFER_EXPECTED_VERSION)
  message(FATAL_ERROR "the package says ${Coffer_VERSION}, the headers ${COFFER_EXPECTED_VERSION}")
endif()
add_executable(app first.cpp)
target_link_libraries(app Coffer::coffer)
EOF

# Runs program in a folder of its own and compares what it prints.
run() {
  local program=$1 where=$2 out
  mkdir -p "$where"
  out=$(cd "$where" && "$program") || fail "$program failed"
  [ "$out" = "$expected" ] || fail "$program printed:"$'\n'"$out"$'\n'"instead of:"$'\n'"$expected"
}

# A program built against the shared library must load it; one built against the static one
# must not need it.
check_link() {
  local program=$1 kind=$2
  if readelf -d "$program" | grep -q 'NEEDED.*libcoffer'; then
    [ "$kind" = shared ] || fail "$program needs libcoffer, built against the static library"
  else
    [ "$kind" = static ] || fail "$program does not load libcoffer, built against the shared one"
  fi
}

for kind in static shared; do
  echo "-- $kind library"
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  rm -rf "${build:?}/$kind"
  # The default install prefix stays: the tree goes elsewhere with --prefix, as a packager does.
  # Debug compiles fastest; what is tested here is the package, not the code.
  cmake -S . -B "$build/$kind" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=$shared \
    -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_CLI=OFF -DCOFFER_BUILD_EXAMPLES=OFF \
    -DCOFFER_WERROR=ON >/dev/null
  cmake --build "$build/$kind" -j"$jobs" --target coffer
  cmake --install "$build/$kind" --prefix "$work/$kind/installed" >/dev/null
  version=$(sed -n 's/^#define COFFER_VERSION_STRING "\(.*\)"$/\1/p' \
    "$work/$kind/installed/include/coffer/Version.h")
  [ -n "$version" ] || fail "the installed coffer/Version.h names no version"
  [ -f "$work/$kind/installed/share/doc/Coffer/LICENSE" ] || fail "LICENSE is not installed"
  prefix=$work/$kind/moved
  mv "$work/$kind/installed" "$prefix"

  cmake -S "$work/consumer" -B "$work/$kind/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCOFFER_EXPECTED_VERSION="$version" >/dev/null
  cmake --build "$work/$kind/cmake" >/dev/null
  check_link "$work/$kind/cmake/app" "$kind"
  run "$work/$kind/cmake/app" "$work/$kind/run-cmake"
  echo "find_package(Coffer): built and ran"

  pc=$(find "$prefix" -name coffer.pc)
  [ -n "$pc" ] || fail "coffer.pc is not installed"
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$pc")
  [ "$(pkg-config --modversion coffer)" = "$version" ] ||
    fail "coffer.pc says $(pkg-config --modversion coffer), the headers $version"
  if [ "$kind" = static ]; then
    flags=$(pkg-config --static --cflags --libs coffer)
  else
    flags="$(pkg-config --cflags --libs coffer) -Wl,-rpath,$(pkg-config --variable=libdir coffer)"
  fi
  # shellcheck disable=SC2086  # the flags are words
  g++ -o "$work/$kind/pkg-config-app" "$work/first.cpp" $flags
  check_link "$work/$kind/pkg-config-app" "$kind"
  run "$work/$kind/pkg-config-app" "$work/$kind/run-pkg-config"
  echo "pkg-config$([ "$kind" = static ] && echo " --static") coffer: built and ran"
done
echo "The README's first program builds and runs against both installed libraries."
