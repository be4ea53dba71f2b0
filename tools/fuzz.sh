#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them all side by side, each for SECONDS on a copy
# of its seed corpus. Fails when any target finds a crash, a leak or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
shopt -s nullglob
logs=$(mktemp -d)
pids=()
names=()
for f in crates/*/fuzz/*.cpp; do
  stem=$(basename "$f" .cpp)
  exe=$(find build/fuzz -type f -name "fuzz_$stem" | head -1)
  seeds=$(dirname "$f")/corpus/$stem
  work="$logs/corpus-$stem"
  mkdir -p "$work"
  if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work"/; fi
  dict=()
  if [ -f "$(dirname "$f")/$stem.dict" ]; then dict=(-dict="$(dirname "$f")/$stem.dict"); fi
  "$exe" "${dict[@]}" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
    -artifact_prefix="$logs/$stem-" "$work" >"$logs/$stem.log" 2>&1 &
  pids+=($!)
  names+=("$stem")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: clean for ${secs}s ($(grep -o 'cov: [0-9]*' "$logs/${names[$i]}.log" | tail -1))"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -n 40 "$logs/${names[$i]}.log"
    failed=1
  fi
done
rm -rf "$logs"
exit $failed
