#!/bin/sh
# Makes the launcher's media fixtures with real encoders and taggers (ffmpeg, lame, eyeD3).
# Run from this folder.
set -eu
cd "$(dirname "$0")"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
q="-hide_banner -loglevel error -y"

ffmpeg $q -f lavfi -i "color=c=red:s=8x8" -frames:v 1 cover.jpg
ffmpeg $q -f lavfi -i "sine=frequency=440:duration=2:sample_rate=8000" -ac 1 -bitexact "$T/tone.wav"

# A song with an embedded front cover and embedded lyrics.
lame --quiet -b 32 "$T/tone.wav" cover.mp3
printf 'Line one\nLine two\n' > "$T/lyrics.txt"
eyeD3 -Q --to-v2.4 -t "Covered" -a "Band" -A "Album" -n 1 --add-lyrics "$T/lyrics.txt::eng" \
  --add-image "cover.jpg:FRONT_COVER" cover.mp3 >/dev/null

# A song whose embedded picture claims to be a web page.
# eyeD3 will not write it, so the ID3v2.3 APIC frame is built by hand.
lame --quiet -b 32 "$T/tone.wav" "$T/evil.mp3"
python3 - "$T/evil.mp3" evil.mp3 <<'PY'
import struct, sys
audio = open(sys.argv[1], 'rb').read()
body = b'\0text/html\0\x03\0<html><script>alert(1)</script></html>'
frame = b'APIC' + struct.pack('>I', len(body)) + b'\0\0' + body
n = len(frame)
size = bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
open(sys.argv[2], 'wb').write(b'ID3\x03\0\0' + size + frame + audio)
PY

# Two chapters and one chapter, as ffmpeg writes ID3 CHAP frames.
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Outro\n' > "$T/two.txt"
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Only\n' > "$T/one.txt"
ffmpeg $q -i "$T/tone.wav" -i "$T/two.txt" -map_metadata 1 -map_chapters 1 -c:a libmp3lame -b:a 32k chapters.mp3
ffmpeg $q -i "$T/tone.wav" -i "$T/one.txt" -map_metadata 1 -map_chapters 1 -c:a libmp3lame -b:a 32k onechapter.mp3

# A plain song without tags.
lame --quiet -b 32 "$T/tone.wav" plain.mp3
