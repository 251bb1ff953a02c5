#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for the given number of seconds, starting from a seed corpus of
# containers made by fuzz_make_seeds. A crash, leak or sanitizer report fails the run. Targets
# run side by side, one per core (COFFER_FUZZ_JOBS sets how many), each for the full time.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-60}
jobs=${COFFER_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}
targets=(fuzz_load_memory fuzz_open_stream fuzz_transforms fuzz_inspect fuzz_aes_decrypt)
corpus="$build/fuzz/seeds"
rm -rf "$corpus" && mkdir -p "$corpus"
"$build/fuzz/fuzz_make_seeds" "$corpus"
# Undefined behaviour is a finding like a crash, not a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_target() {
  local target=$1 work="$build/fuzz/corpus-$1"
  rm -rf "$work" && mkdir -p "$work"
  # -rss_limit_mb guards against runaway allocations; -timeout flags hangs.
  "$build/fuzz/$target" "$work" "$corpus" -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" \
    >"$build/fuzz/$target.log" 2>&1
}

failed=()
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  batch=("${targets[@]:first:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    echo "-- $target for ${seconds}s"
    run_target "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    status=0
    wait "${pids[i]}" || status=$?
    echo "-- ${batch[i]}: exit $status"
    tail -n 25 "$build/fuzz/${batch[i]}.log"
    if [ "$status" -ne 0 ]; then failed+=("${batch[i]} (exit $status)"); fi
  done
done
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed"
