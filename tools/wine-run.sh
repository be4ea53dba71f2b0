#!/usr/bin/env bash
# Runs the Windows builds under Wine beside the Linux release builds over the same generated
# sticks and compares what they answer and write (tests/wine/run.py).
# Usage: tools/wine-run.sh [WINDOWS_BUILD] [RELEASE_BUILD]   (default build/windows build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(realpath "${1:-build/windows}")
rel=$(realpath "${2:-build/release}")

# Measured to keep Wine quiet and its non-ASCII arguments intact; no Mono or Gecko prompts.
export WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="$win/wine/prefix"
unset DISPLAY WAYLAND_DISPLAY

# The private prefix is made afresh each run, so nothing of an earlier run is seen.
rm -rf "$win/wine"
mkdir -p "$win/wine"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

python3 tests/wine/run.py --win "$win" --rel "$rel" --prefix "$WINEPREFIX"
