#!/bin/sh
# Makes the tag fixtures with real encoders and taggers. Needs ffmpeg, lame, eyeD3, flac,
# metaflac, oggenc, opusenc, kid3-cli, AtomicParsley and wavpack. Run from this folder.
set -eu
cd "$(dirname "$0")"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
q="-hide_banner -loglevel error -y"

ffmpeg $q -f lavfi -i "color=c=red:s=8x8" -frames:v 1 cover.jpg
ffmpeg $q -f lavfi -i "color=c=blue:s=8x8" -frames:v 1 -c:v png cover.png
ffmpeg $q -f lavfi -i "color=c=green:s=8x8" -frames:v 1 back.jpg
ffmpeg $q -f lavfi -i "sine=frequency=440:duration=1:sample_rate=8000" -ac 1 -bitexact "$T/tone.wav"

# ID3v2.3 and v2.4 as ffmpeg writes them, with an attached cover.
for v in 3 4; do
  ffmpeg $q -i "$T/tone.wav" -i cover.jpg -map 0 -map 1 -c:a libmp3lame -b:a 32k -c:v copy \
    -disposition:v attached_pic -id3v2_version $v \
    -metadata title="Títle v2.$v" -metadata artist="Artist $v" -metadata album_artist="Band $v" \
    -metadata album="Album $v" -metadata track="3/12" -metadata disc="2/2" "ffmpeg-v2$v.mp3"
done

# eyeD3: UTF-16 frames, user-defined gains, a sound-check comment, lyrics, and ID3v1.1 beside.
lame --quiet -b 32 "$T/tone.wav" eyed3.mp3
printf 'Line one\nLine two\n' > "$T/lyrics.txt"
eyeD3 -Q --to-v2.3 --encoding utf16 -t "Ünïcode Title" -a "Eye Artist" -b "Eye Band" -A "Eye Album" \
  -n 4 -N 9 -d 1 -D 3 --user-text-frame "REPLAYGAIN_TRACK_GAIN:-6.50 dB" \
  --user-text-frame "replaygain_album_gain:+3 dB" --add-comment "00000A2C 00000A2C 00000000:iTunNORM:eng" \
  --add-lyrics "$T/lyrics.txt::eng" --add-image "cover.png:FRONT_COVER" eyed3.mp3 >/dev/null
eyeD3 -Q --to-v1.1 eyed3.mp3 >/dev/null

# ID3v1.1 only.
lame --quiet -b 32 --id3v1-only --tt "V1 Title" --ta "V1 Artist" --tl "V1 Album" --tn 7 "$T/tone.wav" v1.mp3

# FLAC: a back cover before the front cover; the first picture block wins.
flac --silent -f -o tagged.flac "$T/tone.wav"
metaflac --remove-all-tags --set-tag="TITLE=Flac Title" --set-tag="title=Second" --set-tag="ARTIST=Flac Artist" \
  --set-tag="ALBUMARTIST=Flac Band" --set-tag="ALBUM=Flac Album" --set-tag="TRACKNUMBER=5/10" \
  --set-tag="DISCNUMBER=1" --set-tag="REPLAYGAIN_TRACK_GAIN=-7.25 dB" --set-tag="REPLAYGAIN_ALBUM_GAIN=-8.00 dB" \
  --set-tag="LYRICS=Flac lyrics" --import-picture-from="4|image/jpeg|||back.jpg" \
  --import-picture-from="3|image/png|||cover.png" tagged.flac

# Ogg Vorbis with a non-front picture before the front one; vorbiscomment stores the
# METADATA_BLOCK_PICTURE values built here.
block() {  # type mime file
  python3 -c 'import base64,struct,sys
t,m,f=int(sys.argv[1]),sys.argv[2].encode(),open(sys.argv[3],"rb").read()
b=struct.pack(">II",t,len(m))+m+struct.pack(">I",0)+struct.pack(">IIII",8,8,24,0)+struct.pack(">I",len(f))+f
print(base64.b64encode(b).decode())' "$@"
}
oggenc --quiet -q 0 -t "Vorbis Title" -a "Vorbis Artist" -l "Vorbis Album" -N 6 -c "ALBUMARTIST=Vorbis Band" \
  -c "DISCNUMBER=2" -o vorbis.ogg "$T/tone.wav"
vorbiscomment -a -t "METADATA_BLOCK_PICTURE=$(block 4 image/jpeg back.jpg)" \
  -t "METADATA_BLOCK_PICTURE=$(block 3 image/jpeg cover.jpg)" vorbis.ogg

# Opus with an R128 gain and a cover.
opusenc --quiet --title "Opus Title" --artist "Opus Artist" --album "Opus Album" --comment "TRACKNUMBER=8" \
  --comment "R128_TRACK_GAIN=-512" --picture "3||||cover.png" "$T/tone.wav" opus.opus

# FLAC in Ogg.
flac --silent -f --ogg -T "TITLE=Ogg Flac Title" -T "ARTIST=Ogg Flac Artist" -T "TRACKNUMBER=2" \
  -o oggflac.oga "$T/tone.wav"

# MP4: ffmpeg leaves moov after mdat; AtomicParsley writes the items and the cover.
ffmpeg $q -i "$T/tone.wav" -c:a aac -b:a 24k -metadata title="Mp4 Late Title" -metadata artist="Mp4 Artist" \
  -metadata track="9/10" late.m4a
ffmpeg $q -i "$T/tone.wav" -c:a aac -b:a 24k "$T/plain.m4a"
AtomicParsley "$T/plain.m4a" --title "Mp4 Title" --artist "Mp4 Artist" --albumArtist "Mp4 Band" \
  --album "Mp4 Album" --tracknum 5/12 --disk 1/2 --lyrics "Mp4 lyrics" --artwork cover.png \
  --rDNSatom "00000A2C 00000A2C 00000000" name=iTunNORM domain=com.apple.iTunes \
  --rDNSatom "-2.50 dB" name=replaygain_album_gain domain=com.apple.iTunes -o atomic.m4a >/dev/null

# WAV: ffmpeg writes LIST/INFO; kid3 adds an "id3 " chunk with a cover.
ffmpeg $q -i "$T/tone.wav" -metadata title="Info Title" -metadata artist="Info Artist" -metadata album="Info Album" \
  -metadata track=4 -bitexact info.wav
cp info.wav id3.wav
kid3-cli -c "set title 'Id3 Title'" -c "set picture:'cover.jpg' 'Front'" id3.wav

# WavPack carries an APEv2 tag with a binary front cover.
wavpack -q -y -w "Title=Ape Title" -w "Artist=Ape Artist" -w "Track=3/12" -w "Disc=1" \
  --write-binary-tag "Cover Art (Front)=@cover.jpg" "$T/tone.wav" -o ape.wv
