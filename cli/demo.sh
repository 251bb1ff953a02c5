#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the coffer tool at work: builds a container with several content kinds, nested
# frames, CRCs and a compressed frame, then looks inside it and checks it.
# Usage: cli/demo.sh [path/to/coffer]   (default: build/cli/coffer)
set -euo pipefail
coffer=$(realpath "${1:-build/cli/coffer}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

show() {
  printf '\n$ coffer %s\n' "$*"
  "$coffer" "$@"
}

printf 'Hello from an embedded file.\n' >notes.txt
"$coffer" new demo.cofr --crc
"$coffer" set demo.cofr Title --text "Coffer demo" --crc
"$coffer" set demo.cofr 'Album->Track->Title' --text-utf8 "Überlied" --crc
"$coffer" set demo.cofr 'Album->Track->Number' --uint16 7
"$coffer" set demo.cofr Rating --float64 4.5
"$coffer" set demo.cofr Created --datetime 2024-02-29T13:05:09.007
"$coffer" set demo.cofr Homepage --wxxx Home https://example.org/
"$coffer" set demo.cofr Notes --geob notes.txt --mime text/plain --description "Read me"
"$coffer" compress demo.cofr Notes --force  # small: compressed only when forced

show info demo.cofr
show ls -r demo.cofr
show get demo.cofr 'Album->Track->Title'
show get demo.cofr Notes
show verify demo.cofr
