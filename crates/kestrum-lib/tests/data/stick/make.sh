#!/bin/sh
# Makes a small stick of real files for the library tests: MP3s tagged with eyeD3 (numbers,
# discs, an embedded cover), an untagged FLAC, a Matroska video, a folder cover, an image, a
# document and an M3U playlist as foobar2000 writes it.
set -e
cd "$(dirname "$0")"
rm -rf media kestrum.toml
tone() { ffmpeg -v error -y -f lavfi -i "sine=frequency=$1:duration=1:sample_rate=8000" -ac 1 "$@"; }
A="media/music/Ana Ruiz/Agua Clara"
mkdir -p "$A" "media/music/band/Live" "media/music/BAND/Demos" "media/music/Mixes" \
  "media/video/Clips" "media/images/Holiday" "media/docs"
for n in 1 2 3; do
  ffmpeg -v error -y -f lavfi -i "sine=frequency=$((300 + n * 100)):duration=1:sample_rate=8000" \
    -ac 1 -b:a 8k -map_metadata -1 -id3v2_version 0 "$A/0$n.mp3"
done
eyeD3 -Q --to-v2.4 -a "Ana Ruiz" -A "Agua Clara" -t "Agua Clara" -n 1 -d 2 "$A/01.mp3" >/dev/null
eyeD3 -Q --to-v2.4 -a "Ana Ruiz" -A "Agua Clara" -t "Noche <en vivo>" -n 2 -d 1 "$A/02.mp3" >/dev/null
eyeD3 -Q --to-v2.3 -a "Ana Ruiz" -A "Agua Clara" -t "Sin número" "$A/03.mp3" >/dev/null
ffmpeg -v error -y -f lavfi -i "color=c=teal:s=8x8" -frames:v 1 cover.tmp.jpg
eyeD3 -Q --add-image "cover.tmp.jpg:FRONT_COVER" "$A/02.mp3" >/dev/null
rm -f cover.tmp.jpg
ffmpeg -v error -y -f lavfi -i "sine=frequency=500:duration=1:sample_rate=8000" -ac 1 \
  -map_metadata -1 "media/music/band/Live/01 - Opening.flac"
ffmpeg -v error -y -f lavfi -i "sine=frequency=600:duration=1:sample_rate=8000" -ac 1 -b:a 8k \
  -map_metadata -1 -id3v2_version 0 "media/music/BAND/Demos/Tape.mp3"
ffmpeg -v error -y -f lavfi -i "color=c=orange:s=16x16" -frames:v 1 "media/music/band/Live/cover.jpg"
ffmpeg -v error -y -f lavfi -i "testsrc=size=64x36:rate=5:duration=1" -c:v libx264 -pix_fmt yuv420p \
  -map_metadata -1 "media/video/Clips/Test Card.mkv"
ffmpeg -v error -y -f lavfi -i "color=c=blue:s=8x8" -frames:v 1 "media/images/Holiday/Beach.png"
printf 'Packing list\n' > "media/docs/Notes.txt"
printf '\357\273\277#EXTM3U\r\n#EXTINF:1,Ana Ruiz - Noche\r\nC:\\Users\\me\\Music\\Ana Ruiz\\Agua Clara\\02.mp3\r\n#EXTINF:1,band - Opening\r\n..\\band\\Live\\01 - Opening.flac\r\n#EXTINF:1,Ana Ruiz - Noche\r\nD:\\Old\\Agua Clara\\02.mp3\r\n#EXTINF:1,Gone\r\nC:\\Users\\me\\Music\\gone.mp3\r\n' \
  > "media/music/Mixes/Road Trip.m3u8"
printf 'name = "Road stick"\n\n[ui]\naccent = "#0a7"\n' > kestrum.toml
