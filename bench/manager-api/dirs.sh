#!/usr/bin/env bash
# The manager's memory around /api/dirs on one folder of very many subfolders: the process's
# resident size before, its peak, and what it keeps after one call and after a burst of
# parallel calls, beside the answer's size.
#
#   bench/manager-api/dirs.sh [MANAGER] [WORK_FOLDER]
#
# MANAGER defaults to a release build in build/bench-mgr. KQ_BENCH_DIRS (default 160000) sets
# the number of subfolders, KQ_BENCH_BURST (default 16) the parallel calls.
set -euo pipefail

bench_args=("$@")
source "$(dirname "$0")/common.sh" kq-bench-dirs
count=${KQ_BENCH_DIRS:-160000}
burst=${KQ_BENCH_BURST:-16}

mkdir -p "$work/home/many" "$work/sticks"
(cd "$work/home/many" && seq -f "folder number %06g" 1 "$count" | xargs -d '\n' mkdir)

# The substitution's process is the manager itself, so $! is its id.
exec 3< <(HOME=$work/home KQ_STICKS_UNDER=$work/sticks exec "$manager" --no-open --port 0)
pid=$!
while read -r line <&3; do
    if [[ $line =~ (http://127\.0\.0\.1:[0-9]+)/#t=([0-9a-f]{32}) ]]; then
        base=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
        break
    fi
done

kib() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$pid/status"; }
call() { curl -s -H "X-Kq-Token: $token" "$base/api/dirs?path=$work/home/many" -o "$1"; }

printf 'subfolders: %d\n' "$count"
printf 'resident before: %d KiB\n' "$(kib VmRSS)"
call "$work/one.json"
printf 'answer: %d KiB\n' $(($(stat -c %s "$work/one.json") / 1024))
printf 'after one call: resident %d KiB, peak %d KiB\n' "$(kib VmRSS)" "$(kib VmHWM)"
calls=()
for ((i = 0; i < burst; i++)); do
    call "$work/burst$i.json" &
    calls+=($!)
done
wait "${calls[@]}"
printf 'after %d calls at once: resident %d KiB, peak %d KiB\n' "$burst" "$(kib VmRSS)" "$(kib VmHWM)"
