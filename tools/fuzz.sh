#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for SECONDS on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
shopt -s nullglob
for f in crates/*/fuzz/*.cpp; do
  stem=$(basename "$f" .cpp)
  exe=$(find build/fuzz -type f -name "fuzz_$stem" | head -1)
  seeds=$(dirname "$f")/corpus/$stem
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzz $stem for ${secs}s"
  "$exe" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "$work" 2>&1 | tail -n 2
  rm -rf "$work"
done
