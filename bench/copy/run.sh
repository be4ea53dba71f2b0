#!/usr/bin/env bash
# Verified writes and plans of kestrum-manager beside their everyday peers:
#   1. a source of a few large files and 20,000 small ones written to one folder stick, and to
#      three at once, against `cp -r` + `sync` + `diff -rq` (a byte-for-byte comparison of every
#      file, as cmp does) run once, and three times one after another;
#   2. a plan of 50,000 files against an identical stick, against `rsync -rn` on the same pair.
#
#   bench/copy/run.sh [MANAGER] [WORK_FOLDER]
#
# MANAGER defaults to a release build in build/bench-copy; WORK_FOLDER (default: a new folder
# under $TMPDIR) needs about 8 times the source size free. KQ_BENCH_LARGE_MIB (default 400)
# and KQ_BENCH_LARGE_FILES (default 4) set the large files, KQ_BENCH_SMALL (default 20000)
# and KQ_BENCH_SMALL_KIB (default 20) the small ones: 4 x 400 MiB + 20,000 x 20 KiB = 2 GiB.
# KQ_BENCH_PLAN_ONLY=1 runs the plans alone.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
manager=${1:-}
if [[ -z $manager ]]; then
    cmake --preset release -B "$repo/build/bench-copy" >/dev/null
    cmake --build "$repo/build/bench-copy" --target kestrum-manager >/dev/null
    manager=$repo/build/bench-copy/crates/kestrum-manager/kestrum-manager
fi
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kq-bench-copy.XXXXXX")}
mkdir -p "$work"
large_mib=${KQ_BENCH_LARGE_MIB:-400}
large_files=${KQ_BENCH_LARGE_FILES:-4}
small=${KQ_BENCH_SMALL:-20000}
small_kib=${KQ_BENCH_SMALL_KIB:-20}

for tool in rsync diff cp python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

now() { date +%s.%N; }
secs() { python3 -c "print(f'{$2 - $1:.2f}')"; }
rate() { python3 -c "print(f'{$1 / 1048576 / ($3 - $2):.1f} MiB/s')"; }

# Files of random bytes; small ones spread over 100 album folders.
make_tree() { # root large_files large_mib small small_kib [extension of the small files]
    python3 - "$@" <<'EOF'
import os, sys
root, nl, lm, ns, sk = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
ext = sys.argv[6] if len(sys.argv) > 6 else "mp3"
os.makedirs(os.path.join(root, "media/video"), exist_ok=True)
with open(os.path.join(root, "kestrum.toml"), "w") as f:
    f.write('name = "bench"\n')
block = os.urandom(1 << 20)
for i in range(nl):
    with open(os.path.join(root, f"media/video/film {i}.mkv"), "wb") as f:
        for k in range(lm):
            f.write(block[k % 7:] + block[:k % 7])
small = os.urandom(sk * 1024 + 4096)
for i in range(ns):
    d = os.path.join(root, f"media/music/Artist {i % 100}/Album {i // 100 % 10}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"{i:05d} Song.{ext}"), "wb") as f:
        o = i % 4096
        f.write(small[o:o + sk * 1024])
EOF
}

stick() { # folder label
    rm -rf "$1"
    mkdir -p "$1"
    printf 'label = "%s"\n' "$2" >"$1/kestrum.toml"
}

peer_copy() { # source dest
    rm -rf "$2"
    cp -r "$1" "$2"
    sync
    diff -rq "$1" "$2" >/dev/null
}

if [[ -z ${KQ_BENCH_PLAN_ONLY:-} ]]; then
src=$work/source
echo "generating the source in $src ..."
make_tree "$src" "$large_files" "$large_mib" "$small" "$small_kib"
bytes=$(du -sb "$src" | cut -f1)
echo "source: $(find "$src" -type f | wc -l) files, $((bytes / 1048576)) MiB"
sync

echo
echo "== one stick"
stick "$work/s1" S1
t0=$(now); "$manager" apply "$src" "$work/s1" --target-label S1 --yes >/dev/null; t1=$(now)
t2=$(now); peer_copy "$src" "$work/p1"; t3=$(now)
diff -rq -x kestrum.toml "$src" "$work/s1" >/dev/null || { echo "the stick differs from the source" >&2; exit 1; }
ours1=$(secs "$t0" "$t1"); peer1=$(secs "$t2" "$t3")
echo "kestrum-manager apply: ${ours1} s ($(rate "$bytes" "$t0" "$t1"))"
echo "cp -r + sync + diff -rq: ${peer1} s ($(rate "$bytes" "$t2" "$t3"))"
echo "rate ratio ours/peer: $(python3 -c "print(f'{$peer1 / $ours1:.2f}')") (goal >= 0.9)"
rm -rf "$work/s1" "$work/p1"

echo
echo "== three sticks"
for n in 1 2 3; do stick "$work/s$n" "S$n"; done
t0=$(now)
"$manager" apply "$src" "$work/s1" "$work/s2" "$work/s3" --target-label S1 --target-label S2 --target-label S3 --yes >/dev/null
t1=$(now)
t2=$(now); for n in 1 2 3; do peer_copy "$src" "$work/p$n"; done; t3=$(now)
ours3=$(secs "$t0" "$t1"); peer3=$(secs "$t2" "$t3")
echo "kestrum-manager apply, 3 sticks at once: ${ours3} s"
echo "cp -r + sync + diff -rq, 3 runs in a row: ${peer3} s"
echo "speed-up: $(python3 -c "print(f'{$peer3 / $ours3:.2f}')") (goal >= 2 where the disk allows)"
rm -rf "$work"/s? "$work"/p? "$src"
fi

echo
# The plan command also scans the source for its pack note; an unpacked source of music files
# has every file's tags read for it. Files that are no media files show the plan alone.
for ext in mp3 bin; do
    echo "== plan of 50,000 .$ext files against an identical stick"
    plan_src=$work/plan-source
    make_tree "$plan_src" 0 0 50000 4 "$ext"
    cp -a "$plan_src" "$work/plan-stick"  # same times too, so rsync sees it as identical
    # rsync is given the same pair; -n only compares, like the plan.
    t0=$(now); "$manager" plan "$plan_src" "$work/plan-stick" >/dev/null; t1=$(now)
    t2=$(now); rsync -rn "$plan_src/" "$work/plan-stick/"; t3=$(now)
    oursp=$(secs "$t0" "$t1"); peerp=$(secs "$t2" "$t3")
    echo "kestrum-manager plan: ${oursp} s"
    echo "rsync -rn: ${peerp} s"
    echo "time ratio ours/peer: $(python3 -c "print(f'{$oursp / $peerp:.2f}')") (goal <= 1.5)"
    rm -rf "$work/plan-source" "$work/plan-stick"
done
[[ -n ${2:-} ]] || rmdir "$work" 2>/dev/null || true
