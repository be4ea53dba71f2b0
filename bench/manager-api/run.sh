#!/usr/bin/env bash
# The manager's API under load: wrk with 64 connections asks /api/progress (with the token)
# while a copy job writes a folder stick, and the copy job's throughput beside the command
# line's `apply` of the same source onto the same kind of stick. Needs wrk and curl.
#
#   bench/manager-api/run.sh [MANAGER] [WORK_FOLDER]
#
# MANAGER defaults to a release build in build/bench-mgr. KQ_BENCH_LARGE_MIB (default 256) and
# KQ_BENCH_LARGE_FILES (default 4) set the large files, KQ_BENCH_SMALL (default 2000, 20 KiB
# each) the small ones; ROUNDS (default 3) runs of each way, alternating.
set -euo pipefail

bench_args=("$@")
source "$(dirname "$0")/common.sh" kq-bench-mgr
large_mib=${KQ_BENCH_LARGE_MIB:-256}
large_files=${KQ_BENCH_LARGE_FILES:-4}
small=${KQ_BENCH_SMALL:-2000}
rounds=${ROUNDS:-3}

src=$work/src
mkdir -p "$src/media/video" "$src/media/music/small" "$work/sticks"
printf 'label = "SRC"\n' > "$src/kestrum.toml"
for ((i = 0; i < large_files; i++)); do head -c $((large_mib << 20)) /dev/urandom > "$src/media/video/large$i.mp4"; done
head -c $((small * 20480)) /dev/urandom | split -b 20480 -a 5 - "$src/media/music/small/f"
total=$(du -sb "$src/media" | cut -f1)

fresh_stick() {
    rm -rf "$work/sticks/a"
    mkdir -p "$work/sticks/a"
    printf 'label = "AA"\n' > "$work/sticks/a/kestrum.toml"
    sync
}

now_ms() { date +%s%3N; }

cli_round() {
    fresh_stick
    local t0 t1
    t0=$(now_ms)
    "$manager" apply "$src" "$work/sticks/a" --target-label AA --yes > /dev/null
    t1=$(now_ms)
    echo $((t1 - t0))
}

# One copy job through the API; with "load", wrk hammers the progress route meanwhile.
api_round() {
    local load=$1
    fresh_stick
    local out=$work/mgr.out
    KQ_STICKS_UNDER=$work/sticks "$manager" --no-open --port 0 > "$out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do grep -q 'manager API on' "$out" && break; sleep 0.05; done
    local addr base token
    addr=$(grep -o 'http://[^ ]*' "$out")
    base=${addr%%/#*}
    token=${addr##*#t=}
    local plan
    plan=$(curl -s -H "X-Kq-Token: $token" "$base/api/plan" --data-urlencode "source=$src" \
        --data-urlencode "stick=$work/sticks/a" | grep -o '"plan":"p[0-9]*"' | cut -d'"' -f4)
    local wrk_pid=""
    if [[ $load == load ]]; then
        wrk -t4 -c64 -d120s -H "X-Kq-Token: $token" -H "Connection: close" "$base/api/progress" > "$work/wrk.out" 2>&1 &
        wrk_pid=$!
        sleep 0.5
    fi
    local t0 t1 body
    t0=$(now_ms)
    curl -s -H "X-Kq-Token: $token" "$base/api/apply" -d "plan=$plan" -d label=AA > /dev/null
    while true; do
        body=$(curl -s -H "X-Kq-Token: $token" "$base/api/progress")
        [[ $body == *'"done":true'* ]] && break
        sleep 0.02
    done
    t1=$(now_ms)
    if [[ -n $wrk_pid ]]; then
        kill -INT "$wrk_pid" 2>/dev/null || true
        wait "$wrk_pid" 2>/dev/null || true
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
    [[ $body == *'"failed":[]'* ]] || { echo "the copy job failed: $body" >&2; exit 1; }
    echo $((t1 - t0))
}

rate() { awk -v b="$total" -v ms="$1" 'BEGIN { printf "%.0f MB/s", b / ms / 1000 }'; }

echo "source: $large_files x $large_mib MiB + $small x 20 KiB = $total bytes"
cli_round > /dev/null  # warms the page cache of the source
for ((r = 1; r <= rounds; r++)); do
    c=$(cli_round)
    q=$(api_round quiet)
    l=$(api_round load)
    reqs=$(grep 'Requests/sec' "$work/wrk.out" | awk '{print $2}')
    lat=$(grep -A1 'Thread Stats' "$work/wrk.out" | tail -1 | awk '{print $2, "avg,", $4, "max"}')
    errs=$(grep -E 'Non-2xx|Socket errors' "$work/wrk.out" | tr '\n' ' ' || true)
    echo "round $r: command line ${c} ms ($(rate "$c")) · copy job ${q} ms ($(rate "$q")) ·" \
        "copy job under wrk ${l} ms ($(rate "$l")); /api/progress ${reqs} req/s, latency ${lat} ${errs}"
done
