#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the tests (the Windows ones under Wine too), the fuzzers
# and the benchmarks need, when any of them is missing. Safe to run again: it does nothing when
# all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libisal-dev libssl3
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  qt6-base-dev
  mingw-w64-tools wine64 wine googletest python3
  doxygen
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
