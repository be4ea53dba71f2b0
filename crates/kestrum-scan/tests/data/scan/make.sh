#!/bin/sh
# Makes the scan test's media: one second of quiet tone, tagged and untagged.
set -e
cd "$(dirname "$0")"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=1:sample_rate=8000" -ac 1 -b:a 8k \
  -map_metadata -1 -id3v2_version 0 plain.mp3
cp plain.mp3 tagged.mp3
lyrics=$(mktemp)
printf 'la la\n' > "$lyrics"
eyeD3 -Q --to-v2.3 --title "Tagged Title" --artist "Tag Artist" --album "Tag Album" --track 7 \
  --add-lyrics "$lyrics" tagged.mp3 >/dev/null
rm -f "$lyrics"
