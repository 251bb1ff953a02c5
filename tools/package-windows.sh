#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the Windows programs of the cross builds into one zip: coffer.exe (tools/test-all.sh's
# cross-compile, build/mingw) and the automation server CofferCOM.dll (tools/test-windows.sh,
# build/windows), with the license, the changelog and the JSON schema of the tool's output.
# Both import system DLLs only (tools/check-imports.sh). DES loads OpenSSL's libcrypto-3-x64.dll
# at run time from the program's folder or the system's: the zip holds it beside coffer.exe
# (tools/build-libcrypto-windows.sh, cached), with OpenSSL's license (Apache-2.0) as
# LICENSE-OpenSSL.txt; a program using CofferCOM.dll for DES needs it beside that program or in
# the system folder. Debugging information stays behind (it is most of the size of a debug
# build); the zip is checked to hold each file as packed.
#
# Usage: tools/package-windows.sh [MINGW_BUILD] [WINDOWS_BUILD] [OUT_DIR]
#        (default build/mingw build/windows build/packages; writes coffer-VERSION-windows-x64.zip)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mingw=${1:-build/mingw}
windows=${2:-build/windows}
out=$(realpath -m "${3:-build/packages}")

fail() {
  echo "package-windows: $*" >&2
  exit 1
}
exe=$mingw/cli/coffer.exe
dll=$windows/comserver/CofferCOM.dll
for file in "$exe" "$dll"; do
  [ -f "$file" ] || fail "$file is missing: build it first (tools/test-all.sh)"
done
version=$(sed -n 's/^#define COFFER_VERSION_STRING "\(.*\)"$/\1/p' "$mingw/include/coffer/Version.h")
[ -n "$version" ] || fail "$mingw/include/coffer/Version.h names no version"

name=coffer-$version-windows-x64
work=$(mktemp -d "${TMPDIR:-/tmp}/coffer-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/$name"
cp "$exe" "$dll" LICENSE CHANGELOG.md cli/coffer-dump.schema.json "$work/$name/"
crypto_dir=$(bash tools/build-libcrypto-windows.sh) || fail "no libcrypto-3-x64.dll for DES"
cp "$crypto_dir/libcrypto-3-x64.dll" "$work/$name/"
cp "$crypto_dir/LICENSE.txt" "$work/$name/LICENSE-OpenSSL.txt"
x86_64-w64-mingw32-strip --strip-debug "$work/$name/coffer.exe" "$work/$name/CofferCOM.dll"
mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$work" && zip -q -r -9 "$out/$name.zip" "$name")

# What a user unpacks is what was packed.
unzip -q "$out/$name.zip" -d "$work/check"
for file in coffer.exe CofferCOM.dll libcrypto-3-x64.dll LICENSE LICENSE-OpenSSL.txt \
  coffer-dump.schema.json; do
  cmp -s "$work/$name/$file" "$work/check/$name/$file" || fail "$file differs in the zip"
done
echo "$out/$name.zip"
