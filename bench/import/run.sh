#!/usr/bin/env bash
# The import beside its everyday peers, on a generated "old computer" folder of 20,000 music
# files (real MP3 audio with each file's own tail of bytes, in artist/album folders, one in 20
# a byte-for-byte duplicate) and a few large videos:
#   1. the read-only plan (`import FROM SOURCE`) against a `find` walk plus `md5sum` of every
#      file (what any duplicate finder must at least do);
#   2. the copy (`import FROM SOURCE --yes`) against `cp -r` + `sync` + `diff -rq` (a
#      byte-for-byte comparison of every file, as cmp does).
#
#   bench/import/run.sh [MANAGER] [WORK_FOLDER]
#
# MANAGER defaults to a release build in build/bench-import. KQ_BENCH_FILES (default 20000),
# KQ_BENCH_KIB (default 20), KQ_BENCH_LARGE_FILES (default 2) and KQ_BENCH_LARGE_MIB (default
# 200) shape the folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
manager=${1:-}
if [[ -z $manager ]]; then
    cmake --preset release -B "$repo/build/bench-import" >/dev/null
    cmake --build "$repo/build/bench-import" --target kestrum-manager >/dev/null
    manager=$repo/build/bench-import/crates/kestrum-manager/kestrum-manager
fi
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kq-bench-import.XXXXXX")}
mkdir -p "$work"
files=${KQ_BENCH_FILES:-20000}
kib=${KQ_BENCH_KIB:-20}
large_files=${KQ_BENCH_LARGE_FILES:-2}
large_mib=${KQ_BENCH_LARGE_MIB:-200}

for tool in find md5sum xargs cp diff python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
now() { date +%s.%N; }
secs() { python3 -c "print(f'{$2 - $1:.2f}')"; }

from=$work/old
echo "generating $files music files and $large_files videos in $from ..."
python3 - "$from" "$files" "$kib" "$large_files" "$large_mib" "$repo/crates/kestrum-scan/tests/data/scan/plain.mp3" <<'PY'
import os, sys
root, n, kib, nl, lm, tone = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
audio = open(tone, "rb").read()
noise = os.urandom(kib * 1024 + 65536)
for i in range(n):
    d = os.path.join(root, f"Artist {i % 200}", f"Album {i // 200 % 10}")
    os.makedirs(d, exist_ok=True)
    src = i - 1 if i % 20 == 19 else i  # one in 20 repeats the file before it
    o = (src * 7) % 65536
    with open(os.path.join(d, f"{i % 100:02d} Song {i}.mp3"), "wb") as f:
        f.write(audio + noise[o:o + kib * 1024])
os.makedirs(os.path.join(root, "Videos"), exist_ok=True)
block = os.urandom(1 << 20)
for i in range(nl):
    with open(os.path.join(root, "Videos", f"film {i}.mp4"), "wb") as f:
        for k in range(lm):
            f.write(block[k % 11:] + block[:k % 11])
PY
bytes=$(du -sb "$from" | cut -f1)
echo "from: $(find "$from" -type f | wc -l) files, $((bytes / 1048576)) MiB"

fresh_source() {
    rm -rf "$work/source"
    mkdir -p "$work/source"
    printf 'label = "Bench"\n' >"$work/source/kestrum.toml"
}
sync
echo
echo "== plan (read only)"
fresh_source
t0=$(now); "$manager" import "$from" "$work/source" >"$work/plan.txt"; t1=$(now)
t2=$(now); find "$from" -type f -print0 | xargs -0 md5sum >/dev/null; t3=$(now)
ours=$(secs "$t0" "$t1"); peer=$(secs "$t2" "$t3")
echo "$(tail -n 2 "$work/plan.txt" | head -n 1)"
echo "kestrum-manager import (plan): ${ours} s"
echo "find + md5sum: ${peer} s"
echo "time ratio ours/peer: $(python3 -c "print(f'{$ours / $peer:.2f}')")"

echo
echo "== copy (--yes)"
fresh_source
sync
t0=$(now); "$manager" import "$from" "$work/source" --yes >/dev/null; t1=$(now)
t2=$(now); rm -rf "$work/peer"; cp -r "$from" "$work/peer"; sync; diff -rq "$from" "$work/peer" >/dev/null; t3=$(now)
ours=$(secs "$t0" "$t1"); peer=$(secs "$t2" "$t3")
echo "kestrum-manager import --yes: ${ours} s"
echo "cp -r + sync + diff -rq: ${peer} s"
echo "time ratio ours/peer: $(python3 -c "print(f'{$ours / $peer:.2f}')")"
rm -rf "$work/source" "$work/peer" "$from" "$work/plan.txt"
[[ -n ${2:-} ]] || rmdir "$work" 2>/dev/null || true
