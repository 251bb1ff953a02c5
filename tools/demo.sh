#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: installs what is missing, builds the library and the coffer tool, then shows
# the tool at work on a container it creates (nested frames of several kinds, a container
# CRC and a compressed frame).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/install-deps.sh --main
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOFFER_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$jobs"

echo "== examples/quickstart"
build/release/examples/quickstart

echo
echo "== the coffer tool"
bash cli/demo.sh build/release/cli/coffer
