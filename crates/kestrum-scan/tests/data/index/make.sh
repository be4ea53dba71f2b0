#!/bin/sh
# Remakes index.tsv: the scan cache that `kestrum-manager pack` wrote for a source holding
# the tag fixtures (one file name with a TAB, one video without tags beyond its own). The
# cache tests check that every row of it reads back and writes out as the same bytes.
# Usage: make.sh BUILD/crates/kestrum-manager/kestrum-manager
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tags="$here/../tags"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/media/music/Band/Album" "$tmp/src/media/video" "$tmp/bin"
for f in eyed3.mp3 ffmpeg-v24.mp3 tagged.flac opus.opus vorbis.ogg atomic.m4a id3.wav ape.wv; do
  cp "$tags/$f" "$tmp/src/media/music/Band/Album/$f"
done
cp "$tags/v1.mp3" "$tmp/src/media/music/Tab	Name.mp3"
cp "$tags/late.m4a" "$tmp/src/media/video/clip.m4a"
printf 'name = "x"\n' > "$tmp/src/kestrum.toml"
: > "$tmp/bin/kestrum-launcher"
chmod +x "$tmp/bin/kestrum-launcher"
"$1" pack "$tmp/src" --bin "$tmp/bin" >/dev/null
cp "$tmp/src/cache/index.tsv" "$here/index.tsv"
