#!/bin/sh
# SPDX-License-Identifier: MIT
# Lists a 1,000,000-frame container with `coffer ls -r` and runs sqlite3's count and sum over
# the same rows, each twice, and prints the wall times side by side.
# Usage: bench/ls_vs_sqlite.sh BENCH_BINARY COFFER_BINARY   (sqlite3 must be on PATH)
set -eu
bench=$1
tool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
COFFER_BENCH_DIR=$dir "$bench" --write-small-files >/dev/null
cofr=$dir/coffer-bench-small.cofr
db=$dir/coffer-bench-small.sqlite

ms() {
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
for run in 1 2; do
  c=$(ms "$tool" ls -r "$cofr")
  q=$(ms sqlite3 "$db" 'select count(*), sum(length(value)) from items')
  echo "ls -r 1M frames (run $run): coffer ${c} ms vs sqlite3 count+sum ${q} ms"
done
