#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds CofferCOM.dll, its tests and the library's unit tests for 64-bit Windows and runs
# them under Wine in a fresh prefix: the library's unit tests, the server's type library and
# shell tests, and the VBScript suite under the script host.
# usage: tools/test-windows.sh [build-dir]        (default: build/windows)
# COFFER_JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
jobs=${COFFER_JOBS:-2}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-widl x86_64-w64-mingw32-objdump \
            wine wineserver cmake ninja python3; do
  command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build"
rm -rf "$WINEPREFIX"
cleanup() { wineserver -k 2>/dev/null || true; }
trap cleanup EXIT

echo "== Creating the Wine prefix (in the background)"
wineboot -i >"$build/wineboot.log" 2>&1 &
wineboot_pid=$!

echo "== Cross-configuring and building"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DCOFFER_BUILD_COMSERVER=ON \
  -DCOFFER_BUILD_CLI=OFF -DCOFFER_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$jobs"

dll="$build/comserver/CofferCOM.dll"
bash "$root/tools/check-imports.sh" "$dll"

wait "$wineboot_pid" || { cat "$build/wineboot.log" >&2; exit 1; }

echo "== Registering the server with regsvr32"
(cd "$build/comserver" && wine regsvr32 /s CofferCOM.dll)
if ! wine reg query 'HKCR\Coffer.CofferCOM\Clsid' >/dev/null 2>&1; then
  echo "test-windows: regsvr32 did not register Coffer.CofferCOM" >&2
  exit 1
fi

echo "== Running the tests under Wine (library, server, VBScript suite)"
# One at a time: the registration tests and the scripts share the prefix's registry.
ctest --test-dir "$build" --output-on-failure --timeout 600

echo "== Windows tests passed"
