#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for the given number of seconds, starting from a seed corpus of
# containers made by fuzz_make_seeds. A crash, leak or sanitizer report fails the run.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$build/fuzz/seeds"
rm -rf "$corpus" && mkdir -p "$corpus"
"$build/fuzz/fuzz_make_seeds" "$corpus"
# Undefined behaviour is a finding like a crash, not a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for target in fuzz_load_memory fuzz_open_stream fuzz_transforms fuzz_inspect fuzz_aes_decrypt; do
  work="$build/fuzz/corpus-$target"
  rm -rf "$work" && mkdir -p "$work"
  echo "-- $target for ${seconds}s"
  # -rss_limit_mb guards against runaway allocations; -timeout flags hangs.
  set +e
  "$build/fuzz/$target" "$work" "$corpus" -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" \
    2>&1 | tail -n 25
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    echo "$target failed (exit $status)"
    exit 1
  fi
done
echo "fuzzing passed"
