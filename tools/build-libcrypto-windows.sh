#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libcrypto-3-x64.dll (DES for the Windows programs) from Debian's own OpenSSL
# source with mingw-w64, and prints the folder that holds it with OpenSSL's license. The DLL
# is cached by the source's version under ~/.cache/coffer (XDG_CACHE_HOME when set) and
# reused; a failed build fails the caller, never falls back to a run without DES.
# usage: tools/build-libcrypto-windows.sh        (the source archive: tools/install-deps.sh)
# COFFER_JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
jobs=${COFFER_JOBS:-2}

fail() {
  echo "build-libcrypto-windows: $*" >&2
  exit 1
}
command -v x86_64-w64-mingw32-gcc-posix >/dev/null || fail "mingw-w64 is missing (tools/install-deps.sh)"
command -v dpkg-source >/dev/null || fail "dpkg-dev is missing (tools/install-deps.sh)"

# The newest source apt offers is what `apt-get source` takes; its version names the cache.
version=$(apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$version" ] || fail "apt knows no OpenSSL source: add the deb-src entries (tools/install-deps.sh)"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/coffer/openssl-${version//[^A-Za-z0-9.+-]/_}-mingw64
dll=$cache/libcrypto-3-x64.dll
if [ -f "$dll" ] && [ -f "$cache/LICENSE.txt" ]; then
  echo "$cache"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/coffer-openssl.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/build.log
start=$SECONDS
echo "build-libcrypto-windows: building libcrypto-3-x64.dll from OpenSSL $version" >&2
(
  cd "$work" &&
    apt-get source -qq "openssl=$version" &&
    cd openssl-*/ &&
    # no-module: the legacy provider, which holds DES, is built into the DLL itself.
    ./Configure mingw64 no-tests no-module --cross-compile-prefix=x86_64-w64-mingw32- &&
    make -j"$jobs" build_generated &&
    make -j"$jobs" libcrypto-3-x64.dll
) >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  fail "the OpenSSL $version build failed (log above)"
}
src=$(echo "$work"/openssl-*/)
[ -f "$src/libcrypto-3-x64.dll" ] || fail "the build made no libcrypto-3-x64.dll"
mkdir -p "$cache"
cp "$src/LICENSE.txt" "$cache/LICENSE.txt"
# Written beside, then renamed: an interrupted copy never passes for a cached DLL.
cp "$src/libcrypto-3-x64.dll" "$dll.partial"
x86_64-w64-mingw32-strip --strip-debug "$dll.partial"
mv "$dll.partial" "$dll"
echo "build-libcrypto-windows: built in $((SECONDS - start)) s" >&2
echo "$cache"
