#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the coffer tool, then shows
# the tool at work on a container it creates (nested frames of several kinds, a container
# CRC and a compressed frame).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOFFER_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$jobs"

echo "== examples/quickstart"
build/release/examples/quickstart

coffer=build/release/cli/coffer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
box="$work/demo.cofr"
printf 'Liner notes, repeated for the compressor. %.0s' {1..40} > "$work/notes.txt"

run() { echo "\$ coffer $*"; "$coffer" "$@"; echo; }
run new "$box" --id EXMP --crc
run set "$box" "Album->Title" --text "Blue Train"
run set "$box" "Album->Year" --int16 1957
run set "$box" "Album->Rating" --float64 4.5
run set "$box" "Album->Added" --datetime 2024-02-29T13:05:09.007
run set "$box" "Album->Notes" --geob "$work/notes.txt" --mime text/plain --description "liner notes"
run set "$box" "Home" --wxxx "label site" "https://example.org/"
run compress "$box" "Album->Notes"
run info "$box"
run ls "$box" -r
run get "$box" "Album->Title"
run verify "$box"
