#!/usr/bin/env bash
# Checks that the cross-built programs are PE32+ console programs that need no DLL beyond
# the ones every Windows system has.
set -euo pipefail
dir=$1
allowed='^(KERNEL32|msvcrt|WS2_32|ADVAPI32|bcrypt|IPHLPAPI|SHELL32|USER32|ole32|api-ms-win-.*|ucrtbase)\.dll$'
for exe in "$dir"/crates/kestrum-launcher/kestrum-launcher.exe "$dir"/crates/kestrum-manager/kestrum-manager.exe; do
  file "$exe" | grep -q 'PE32+ executable (console) x86-64' || { echo "not a PE32+ console program: $exe"; exit 1; }
  while read -r dll; do
    [[ "$dll" =~ $allowed ]] || { echo "$exe needs $dll"; exit 1; }
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}')
  echo "ok: $(basename "$exe")"
done
