#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-compiles the library and the coffer tool for 64-bit Windows and checks that coffer.exe
# imports system DLLs only. Builds anew only what changed, so callers may run it again.
# usage: tools/build-windows-tool.sh [build-dir]        (default: build/mingw)
# COFFER_JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/mingw}")
jobs=${COFFER_JOBS:-2}

# The tool's header-only dependencies come from the host, each in a folder of its own so
# that no other host header reaches the cross compiler.
mkdir -p "$build/deps/json" "$build/deps/cli11"
ln -sfn /usr/include/nlohmann "$build/deps/json/nlohmann"
ln -sfn /usr/include/CLI "$build/deps/cli11/CLI"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCOFFER_BUILD_TESTS=OFF -DCOFFER_BUILD_CLI=ON \
  -Dnlohmann_json_INCLUDE="$build/deps/json" -DCLI11_INCLUDE="$build/deps/cli11" \
  -DCOFFER_BUILD_EXAMPLES=OFF -DCOFFER_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" --target coffer coffer_cli
bash "$root/tools/check-imports.sh" "$build/cli/coffer.exe"
