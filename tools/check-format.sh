#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the project's C++ files are formatted as .clang-format says, changing nothing:
# names every file that drifts and fails then. Run clang-format -i on a named file to fix it.
# usage: tools/check-format.sh [clang-format]      (default: clang-format on PATH)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${1:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format is missing (tools/install-deps.sh)" >&2; exit 1; }

folders=(library cli comserver tutorial tests bench fuzz examples)
# The files the project tracks, so that build folders and generated files stay out; a tree
# outside git (an unpacked source archive) is searched instead, build folders left out.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}" \
    "${folders[@]/%//*.hpp}" "${folders[@]/%//*.cc}")
else
  mapfile -d '' files < <(find "${folders[@]}" -path '*/build*' -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0 2>/dev/null)
fi
[ "${#files[@]}" -gt 0 ] || { echo "check-format: no C++ files found" >&2; exit 1; }

# In batches: one clang-format per file would take minutes. Each finding names its file; a
# failure that names none (clang-format itself broken) fails the check too.
status=0
findings=$(printf '%s\0' "${files[@]}" | xargs -0 -n 40 "$format" --dry-run --Werror 2>&1 >/dev/null) ||
  status=$?
mapfile -t drifting < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(error\|warning\): .*/\1/p' <<<"$findings" |
  sort -u | grep -v '^$')
if [ "$status" -ne 0 ] && [ "${#drifting[@]}" -eq 0 ]; then
  echo "check-format: $format failed:" >&2
  echo "$findings" >&2
  exit 1
fi
if [ "${#drifting[@]}" -gt 0 ]; then
  echo "check-format: ${#drifting[@]} of ${#files[@]} files are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${drifting[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
