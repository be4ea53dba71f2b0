#!/bin/sh
# Makes the source that the pack tests pack: tagged MP3s with and without embedded covers,
# a lyrics file and embedded lyrics, a long Matroska video with chapters, an attached cover
# and English subtitles, a short one with chapters, an image and a document.
# Needs ffmpeg, lame, eyeD3 and mkvmerge. Run from this folder.
set -eu
cd "$(dirname "$0")"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
q="-hide_banner -loglevel error -y"
rm -rf media
A=media/music/Band/Album C=media/music/Band/Covered S=media/music/Band/Said
V=media/video/Film/Trip W=media/video/Film/Short
mkdir -p "$A" "$C" "$S" "$V" "$W" media/images media/docs

ffmpeg $q -f lavfi -i "color=c=blue:s=8x8" -frames:v 1 -c:v png "$T/cover.png"
ffmpeg $q -f lavfi -i "color=c=red:s=8x8" -frames:v 1 "$T/cover.jpg"
ffmpeg $q -f lavfi -i "sine=frequency=440:duration=2:sample_rate=8000" -ac 1 -bitexact "$T/tone.wav"

ffmpeg $q -i "$T/tone.wav" -i "$T/cover.png" -map 0 -map 1 -c:a libmp3lame -b:a 8k -c:v copy \
  -disposition:v attached_pic -metadata title="Song" -metadata artist="Band" -metadata album="Album" \
  -metadata track="1" "$A/01 Song.mp3"
printf '[00:00.00]First line\r\n[00:01.00]Second line\r\n' > "$A/01 Song.lrc"
ffmpeg $q -i "$T/tone.wav" -c:a libmp3lame -b:a 8k -metadata title="Other" -metadata artist="Band" \
  -metadata album="Album" -metadata track="2" "$A/02 Other.mp3"

ffmpeg $q -i "$T/tone.wav" -i "$T/cover.jpg" -map 0 -map 1 -c:a libmp3lame -b:a 8k -c:v copy \
  -disposition:v attached_pic -metadata title="Pic" -metadata artist="Band" -metadata album="Covered" \
  -metadata track="1" "$C/01 Pic.mp3"
cp "$T/cover.jpg" "$C/cover.jpg"

lame --quiet -b 8 "$T/tone.wav" "$S/01 Words.mp3"
printf 'Sung line one\nSung line two\n' > "$T/lyrics.txt"
eyeD3 -Q -t "Words" -a "Band" -A "Said" -n 1 --add-lyrics "$T/lyrics.txt::eng" "$S/01 Words.mp3" >/dev/null

printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=150000\ntitle=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=150000\nEND=301000\ntitle=Ending\n' > "$T/long.txt"
ffmpeg $q -f lavfi -i "color=c=black:s=16x16:r=1" -i "$T/long.txt" -map_metadata 1 -t 301 \
  -c:v libx264 -preset veryslow -crf 51 -pix_fmt yuv420p -metadata title="Trip" "$T/trip.mkv"
mkvmerge -q -o "$V/Trip.mkv" --attachment-mime-type image/jpeg --attachment-name cover.jpg \
  --attach-file "$T/cover.jpg" "$T/trip.mkv"
printf '1\r\n00:00:01,000 --> 00:00:04,000\r\nHello there\r\n\r\n2\r\n00:00:05,500 --> 00:00:07,000\r\nBye\r\n' \
  > "$V/Trip.en.srt"

printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=5000\ntitle=Two\n' > "$T/short.txt"
ffmpeg $q -f lavfi -i "color=c=black:s=16x16:r=1" -i "$T/short.txt" -map_metadata 1 -t 5 \
  -c:v libx264 -crf 51 -pix_fmt yuv420p "$W/Short.mkv"

cp "$T/cover.png" media/images/dot.png
printf 'Notes for the road.\n' > media/docs/notes.txt
