#!/usr/bin/env bash
# Checks that the Linux programs need no shared library (no program loader, no NEEDED entry),
# then that the launcher starts and serves a stick inside a chroot holding nothing but the
# launcher and the stick: no C library, no C++ library, no loader, no shell.
# Usage: tools/check-static.sh BUILD_DIR (a release build)
set -euo pipefail
dir=$1
launcher="$dir/crates/kestrum-launcher/kestrum-launcher"
for exe in "$launcher" "$dir/crates/kestrum-manager/kestrum-manager"; do
  if readelf -l "$exe" | grep -q 'program interpreter'; then echo "needs a program loader: $exe"; exit 1; fi
  if readelf -d "$exe" | grep -q '(NEEDED)'; then echo "needs shared libraries: $exe"; exit 1; fi
  echo "ok: $(basename "$exe") is statically linked"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "skip: the empty-tree start of the launcher needs root (chroot)"
  exit 0
fi
tree=$(mktemp -d "${TMPDIR:-/tmp}/kq-chroot.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tree"
}
trap cleanup EXIT

stick="$tree/stick"
song="media/music/Band/Album/01 Song.mp3"
mkdir -p "$stick/launcher" "$(dirname "$stick/$song")"
cp "$launcher" "$stick/launcher/"
printf 'name = "Empty tree"\n' >"$stick/kestrum.toml"
head -c 70000 /dev/urandom >"$stick/$song"
if [ -n "$(find "$tree" -name '*.so*' -o -name 'ld-linux*')" ]; then echo "the tree holds a library"; exit 1; fi

log="$tree.log"
env -i /usr/sbin/chroot "$tree" /stick/launcher/kestrum-launcher --root /stick --no-open --port 0 >"$log" 2>&1 &
pid=$!
url=
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$log" | head -1 || true)
  [ -n "$url" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$url" ]; then
  if grep -qi 'operation not permitted' "$log"; then echo "skip: chroot is not permitted here"; rm -f "$log"; exit 0; fi
  echo "the launcher did not start in the empty tree:"; cat "$log"; rm -f "$log"; exit 1
fi
rm -f "$log"

library=
for _ in $(seq 100); do
  library=$(curl -sf --max-time 5 "${url}api/library" || true)
  [[ "$library" == *'"artists":[{'* ]] && break
  sleep 0.1
done
[[ "$library" == *"\"rel\":\"$song\""* ]] || { echo "the library lacks the song: $library"; exit 1; }
curl -sf --max-time 5 "${url}media/music/Band/Album/01%20Song.mp3" | cmp -s - "$stick/$song" ||
  { echo "the song came back different"; exit 1; }
curl -sf --max-time 5 "$url" | grep -q '<html' || { echo "no player page"; exit 1; }
echo "ok: the static launcher serves a stick from a tree without any shared library"
