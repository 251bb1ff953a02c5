#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that Windows programs import system DLLs only, so that they run on a bare Windows.
# usage: tools/check-imports.sh FILE.exe|FILE.dll...
set -euo pipefail
system='^(kernel32|advapi32|ole32|oleaut32|msvcrt|user32|rpcrt4|ntdll|shell32|shlwapi|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for file in "$@"; do
  echo "== Checking that $(basename "$file") imports system DLLs only"
  imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  echo "$imports" | sed 's/^/   /'
  foreign=$(echo "$imports" | tr 'A-Z' 'a-z' | grep -Ev "$system" || true)
  if [ -n "$foreign" ]; then
    echo "check-imports: $(basename "$file") imports non-system DLLs: $foreign" >&2
    status=1
  fi
done
exit "$status"
