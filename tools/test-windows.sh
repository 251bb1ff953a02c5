#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds CofferCOM.dll, its tests and the library's unit tests for 64-bit Windows and runs
# them under Wine in a fresh prefix: the library's unit tests, the server's type library and
# shell tests, the VBScript suite and the README's scripts under the script host; the coffer
# tool's own tests (a host program) against coffer.exe; and containers encrypted on Linux
# decrypted on Windows and back. DES runs everywhere: libcrypto-3-x64.dll is cross-built from
# Debian's OpenSSL source once (tools/build-libcrypto-windows.sh, cached) and a DES case that
# finds no libcrypto fails (COFFER_REQUIRE_LIBCRYPTO=1) instead of skipping.
# usage: tools/test-windows.sh [build-dir]        (default: build/windows)
# COFFER_JOBS sets the build's parallel jobs (default 2). COFFER_WINDOWS_TOOL_BUILD is where
# coffer.exe is cross-built (default build/mingw), COFFER_HOST_BUILD a host build whose
# cli_test is used (default build/windows-host); both are built anew only where they changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
jobs=${COFFER_JOBS:-2}
tool_build=$(realpath -m "${COFFER_WINDOWS_TOOL_BUILD:-$root/build/mingw}")
host_build=$(realpath -m "${COFFER_HOST_BUILD:-$root/build/windows-host}")

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-widl x86_64-w64-mingw32-objdump \
            wine wineserver cmake ninja python3; do
  command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build"
rm -rf "$WINEPREFIX"
cleanup() {
  exec 9>&- 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

echo "== Creating the Wine prefix (in the background)"
# One server for the whole run: every program started under Wine connects to it instead of
# starting its own.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >"$build/wineboot.log" 2>&1 &
wineboot_pid=$!

echo "== libcrypto-3-x64.dll for DES (cross-built from Debian's OpenSSL source, or cached)"
crypto_dir=$(COFFER_JOBS="$jobs" bash "$root/tools/build-libcrypto-windows.sh")
export COFFER_REQUIRE_LIBCRYPTO=1

echo "== Cross-configuring and building"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DCOFFER_BUILD_COMSERVER=ON -DCOFFER_CROSS_TEST_DES=ON \
  -DCOFFER_BUILD_CLI=OFF -DCOFFER_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$jobs"

dll="$build/comserver/CofferCOM.dll"
bash "$root/tools/check-imports.sh" "$dll"

echo "== Cross-building the coffer tool, and its tests for the host"
COFFER_JOBS="$jobs" bash "$root/tools/build-windows-tool.sh" "$tool_build"
if [ ! -f "$host_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$host_build" -j"$jobs" --target cli_test

wait "$wineboot_pid" || { cat "$build/wineboot.log" >&2; exit 1; }

# Wine's system processes (services, and the RPC service that COM needs) start with the first
# program that needs them and inherit its output. Under ctest they held each server test's
# output open until they quit, about 20 s after the test. One program kept running for the
# whole run (until cleanup closes its input) holds them, with their output in a log.
rm -f "$build/wine-session.fifo"
mkfifo "$build/wine-session.fifo"
wine cmd.exe <"$build/wine-session.fifo" >"$build/wine-session.log" 2>&1 &
exec 9>"$build/wine-session.fifo"
wine cmd.exe /c exit >>"$build/wine-session.log" 2>&1 </dev/null

echo "== Registering the server with regsvr32"
(cd "$build/comserver" && wine regsvr32 /s CofferCOM.dll)
if ! wine reg query 'HKCR\Coffer.CofferCOM\Clsid' >/dev/null 2>&1; then
  echo "test-windows: regsvr32 did not register Coffer.CofferCOM" >&2
  exit 1
fi

echo "== Running the tests under Wine (library, server, VBScript suite, the README's scripts)"
# The planted-library test first: it shows that a DLL of libcrypto's name in the current folder
# or on PATH never runs, which it can only see while no real libcrypto is in the system folder.
ctest --test-dir "$build" --output-on-failure --timeout 600 --no-tests=error \
  -R '^library_search_test$'
# The library loads libcrypto from the program's folder or the system's, never from PATH: the
# system folder is the one place where the test programs, the script host running the server
# and coffer.exe all find it.
cp "$crypto_dir/libcrypto-3-x64.dll" "$WINEPREFIX/drive_c/windows/system32/"
# One at a time: the registration tests and the scripts share the prefix's registry.
ctest --test-dir "$build" --output-on-failure --timeout 600 -E '^library_search_test$'

echo "== The coffer tool's tests against coffer.exe"
# Starting a Windows program dominates; shards run side by side. Wine reads the arguments
# and file names outside ASCII in the locale's encoding.
shards=$((jobs * 2))
for ((i = 0; i < shards; ++i)); do
  LC_ALL=C.UTF-8 COFFER_TOOL_COMMAND="wine $tool_build/cli/coffer.exe" GTEST_TOTAL_SHARDS=$shards \
    GTEST_SHARD_INDEX=$i "$host_build/tests/cli_test" --gtest_brief=1 >"$build/cli_test.$i.log" 2>&1 &
  shard_pids[i]=$!
done
status=0
for ((i = 0; i < shards; ++i)); do
  wait "${shard_pids[i]}" && continue
  log="$build/cli_test.$i.log"
  # Wine itself fails now and then under load: its loader fails an assertion as a process ends
  # ("Inconsistency detected by ld.so", exit 127) after the program is done, or a program
  # exits without a word. The tests of a shard that failed run once more, alone, and must
  # pass then; each one that needed it is named here, so that a fault of ours that comes
  # and goes still shows.
  failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | sort -u | paste -sd: -)
  if [ -n "$failed" ] &&
    LC_ALL=C.UTF-8 COFFER_TOOL_COMMAND="wine $tool_build/cli/coffer.exe" \
      "$host_build/tests/cli_test" --gtest_brief=1 --gtest_filter="$failed" >"$log.again" 2>&1; then
    echo "test-windows: failed once under Wine, passed when run again alone: $failed"
    grep -h "Inconsistency detected by ld.so" "$log" || true
    continue
  fi
  [ -f "$log.again" ] && cat "$log.again" >&2
  status=1
  cat "$log" >&2
done
[ "$status" -eq 0 ] || { echo "test-windows: cli_test failed against coffer.exe" >&2; exit 1; }

echo "== Encrypted on Linux, decrypted on Windows (the server, coffer.exe), and back"
/usr/bin/python3 "$root/tests/windows/cross_crypt.py" "$host_build/cli/coffer" \
  "$tool_build/cli/coffer.exe" "$build/cross_crypt"

echo "== Windows tests passed"
