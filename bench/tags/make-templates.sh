#!/bin/sh
# Makes four tagged files of common size (10 s of audio, a 300x300 JPEG cover) in folder $1,
# with the same encoders and taggers as the test fixtures.
set -eu
out=$1
mkdir -p "$out"
q="-hide_banner -loglevel error -y"
ffmpeg $q -f lavfi -i "nullsrc=s=300x300,geq=random(1)*255:128:128" -frames:v 1 -q:v 3 "$out/cover.jpg"
ffmpeg $q -f lavfi -i "sine=frequency=440:duration=10,aeval=val(0)+0.01*random(0)" -ac 2 -ar 44100 -bitexact "$out/tone.wav"
lame --quiet -b 128 "$out/tone.wav" "$out/t.mp3"
eyeD3 -Q --to-v2.3 -t "Bench Title" -a "Bench Artist" -b "Bench Band" -A "Bench Album" -n 4 -N 12 -d 1 -D 2 \
  --user-text-frame "REPLAYGAIN_TRACK_GAIN:-6.50 dB" --add-image "$out/cover.jpg:FRONT_COVER" "$out/t.mp3" >/dev/null
eyeD3 -Q --to-v1.1 "$out/t.mp3" >/dev/null
flac --silent -f -o "$out/t.flac" "$out/tone.wav"
metaflac --set-tag="TITLE=Bench Title" --set-tag="ARTIST=Bench Artist" --set-tag="ALBUMARTIST=Bench Band" \
  --set-tag="ALBUM=Bench Album" --set-tag="TRACKNUMBER=4" --set-tag="DISCNUMBER=1" \
  --set-tag="REPLAYGAIN_TRACK_GAIN=-6.50 dB" --import-picture-from="3|image/jpeg|||$out/cover.jpg" "$out/t.flac"
oggenc --quiet -q 3 -t "Bench Title" -a "Bench Artist" -l "Bench Album" -N 4 -c "ALBUMARTIST=Bench Band" \
  -c "REPLAYGAIN_TRACK_GAIN=-6.50 dB" -o "$out/t.ogg" "$out/tone.wav"
ffmpeg $q -i "$out/tone.wav" -c:a aac -b:a 128k "$out/plain.m4a"
AtomicParsley "$out/plain.m4a" --title "Bench Title" --artist "Bench Artist" --albumArtist "Bench Band" \
  --album "Bench Album" --tracknum 4/12 --disk 1/2 --artwork "$out/cover.jpg" -o "$out/t.m4a" >/dev/null
rm -f "$out/tone.wav" "$out/plain.m4a"
