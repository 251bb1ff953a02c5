#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the API reference from the public headers' comments with Doxygen (Debian package
# doxygen): tools/api-docs.sh [OUTPUT-FOLDER], by default build/api-docs; open
# OUTPUT-FOLDER/html/index.html. Any Doxygen warning fails the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-build/api-docs}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
cd "$root"
mkdir -p "$out"
# Doxygen reads its settings from standard input: the project's file, then the output folder.
{
  cat docs/Doxyfile
  echo "OUTPUT_DIRECTORY = \"$out\""
} | doxygen -
echo "API reference: $out/html/index.html"
