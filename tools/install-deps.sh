#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that are missing. With --main, only what the main job needs: the
# library, the coffer tool (with its manual page and shell completions) and the examples. Without
# it, also what the tests need (the Windows ones under Wine too), the fuzzers, the benchmarks, the
# desktop program and the packages. Safe to run again: it does nothing when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libisal-dev libssl3
  libcli11-dev nlohmann-json3-dev python3
)
if [ "${1:-}" != --main ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
    clang libclang-rt-14-dev
    clang-format
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    qt6-base-dev
    mingw-w64-tools wine64 wine googletest
    groff-base zsh fish dpkg-dev file zip unzip lintian
    doxygen ccache
    pybind11-dev python3-pybind11 python3-pytest python3-dask python3-distributed python3-tqdm
    python3-setuptools python3-wheel python3-build python3-venv python3-pip
  )
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# The Windows tests cross-build libcrypto from Debian's own OpenSSL source
# (tools/build-libcrypto-windows.sh): the archive's source entries must be known to apt.
if [ "${1:-}" != --main ] && ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Package: openssl'; then
  echo "Adding the Debian source archive (deb-src) for OpenSSL's source"
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
    "Suites: $codename" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/coffer-deb-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
