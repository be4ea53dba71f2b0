#!/usr/bin/env bash
# The health check of a generated 20,000-file stick beside its peers for the walk and the
# duplicate part: `find` over the stick plus Debian's `rdfind -dryrun true` over its media/.
# The stick holds music files of real MP3 audio with each file's own tail (one in 20 a
# byte-for-byte repeat, all of one size, so every file takes part in the comparison), in
# artist/album folders with covers, and a few large videos.
#
#   bench/doctor/run.sh [MANAGER] [WORK_FOLDER]
#
# MANAGER defaults to a release build in build/bench-doctor. KQ_BENCH_FILES (default 20000),
# KQ_BENCH_KIB (default 20), KQ_BENCH_LARGE_FILES (default 2) and KQ_BENCH_LARGE_MIB (default
# 200) shape the stick; KQ_BENCH_RUNS (default 5) timed rounds of each, taken in turns on a
# warm cache, give the medians.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
manager=${1:-}
if [[ -z $manager ]]; then
    cmake --preset release -B "$repo/build/bench-doctor" >/dev/null
    cmake --build "$repo/build/bench-doctor" --target kestrum-manager >/dev/null
    manager=$repo/build/bench-doctor/crates/kestrum-manager/kestrum-manager
fi
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kq-bench-doctor.XXXXXX")}
mkdir -p "$work"
files=${KQ_BENCH_FILES:-20000}
kib=${KQ_BENCH_KIB:-20}
large_files=${KQ_BENCH_LARGE_FILES:-2}
large_mib=${KQ_BENCH_LARGE_MIB:-200}
runs=${KQ_BENCH_RUNS:-5}

for tool in find rdfind python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (Debian: apt-get install rdfind)" >&2; exit 2; }
done
now() { date +%s.%N; }
secs() { python3 -c "print(f'{$2 - $1:.2f}')"; }

stick=$work/stick
echo "generating $files music files and $large_files videos in $stick ..."
python3 - "$stick" "$files" "$kib" "$large_files" "$large_mib" "$repo/crates/kestrum-scan/tests/data" <<'PY'
import os, sys
root, n, kib, nl, lm, data = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
audio = open(os.path.join(data, "scan/plain.mp3"), "rb").read()
cover = open(os.path.join(data, "tags/cover.jpg"), "rb").read()
os.makedirs(os.path.join(root, "launcher"), exist_ok=True)
with open(os.path.join(root, "kestrum.toml"), "w") as f:
    f.write('label = "Bench"\n')
noise = os.urandom(kib * 1024 + 65536)
for i in range(n):
    d = os.path.join(root, "media/music", f"Artist {i % 200}", f"Album {i // 200 % 10}")
    if not os.path.isdir(d):
        os.makedirs(d)
        with open(os.path.join(d, "cover.jpg"), "wb") as f:
            f.write(cover)
    src = i - 1 if i % 20 == 19 else i
    o = (src * 7) % 65536
    with open(os.path.join(d, f"{i % 100 + 1:02d} Song {i}.mp3"), "wb") as f:
        f.write(audio + noise[o:o + kib * 1024])
os.makedirs(os.path.join(root, "media/video/Films"), exist_ok=True)
block = os.urandom(1 << 20)
for i in range(nl):
    with open(os.path.join(root, "media/video/Films", f"film {i}.mp4"), "wb") as f:
        for k in range(lm):
            f.write(block[k % 11:] + block[:k % 11])
PY
echo "stick: $(find "$stick" -type f | wc -l) files, $(($(du -sb "$stick" | cut -f1) / 1048576)) MiB"
sync

peer() {
    find "$stick" -type f >/dev/null
    rdfind -dryrun true -outputname "$work/results.txt" "$stick/media" >/dev/null
}
# The first round of each fills the cache and is not counted; then the two take turns.
"$manager" doctor "$stick" >"$work/report.txt" || true
peer
ours=() theirs=()
for ((i = 1; i <= runs; i++)); do
    t0=$(now); "$manager" doctor "$stick" >/dev/null || true; t1=$(now)
    peer; t2=$(now)
    ours+=("$(secs "$t0" "$t1")") theirs+=("$(secs "$t1" "$t2")")
    echo "run $i: kestrum-manager doctor ${ours[-1]} s, find + rdfind -dryrun true ${theirs[-1]} s"
done
found=$(grep -o '[0-9]* files stored twice' "$work/report.txt" | cut -d' ' -f1 || true)
# The check leaves out images under media/music/ (one cover in many album folders) on purpose.
dupes=$(grep '^DUPTYPE_WITHIN_SAME_TREE' "$work/results.txt" | grep -vEc '/media/music/.*\.(jpe?g|png|gif|webp)$' || true)
echo "duplicates: kestrum-manager doctor ${found:-0}, rdfind ${dupes} (album covers under media/music/ left out)"
python3 - "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
ours, theirs = ([float(x) for x in a.split()] for a in sys.argv[1:3])
o, t = statistics.median(ours), statistics.median(theirs)
print(f"median of {len(ours)}: kestrum-manager doctor {o:.2f} s, find + rdfind {t:.2f} s, ratio ours/peer {o / t:.2f}")
PY
rm -rf "$stick" "$work/report.txt" "$work/results.txt"
[[ -n ${2:-} ]] || rmdir "$work" 2>/dev/null || true
