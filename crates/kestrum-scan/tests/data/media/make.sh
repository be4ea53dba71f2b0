#!/bin/sh
# Makes the media fixtures of the length, chapter and codec tests with real encoders, and
# writes what ffprobe says of each into probe.txt (lengths and chapter starts to compare).
# Needs ffmpeg, lame, flac, vorbis-tools, opus-tools and mkvtoolnix.
set -eu
cd "$(dirname "$0")"
Q="-hide_banner -loglevel error -y"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tone() { ffmpeg $Q -f lavfi -i "sine=frequency=440:sample_rate=$2:duration=$1" -ac "${3:-1}" -fflags +bitexact -flags:a +bitexact "$4"; }
clip() { d=$1; shift; ffmpeg $Q -f lavfi -i "testsrc=size=64x64:rate=10:duration=$d" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$d" "$@"; }

cat > "$tmp/meta.txt" <<'M'
;FFMETADATA1
title=Chaptered
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1200
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=1200
END=2345
title=Middle part
[CHAPTER]
TIMEBASE=1/1000
START=2345
END=3500
title=Ending
M

# Matroska and WebM with chapters from an ffmetadata file (ffmpeg puts Tags after the
# clusters, found through the seek index).
clip 3.5 -i "$tmp/meta.txt" -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 -c:v libx264 -preset ultrafast -c:a aac -b:a 32k chapters.mkv
clip 3.5 -i "$tmp/meta.txt" -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 -c:v libvpx -b:v 50k -c:a libopus -b:a 24k chapters.webm

# mkvmerge with a simple chapter file, tags and two attachments.
cat > "$tmp/simple.txt" <<'M'
CHAPTER01=00:00:00.000
CHAPTER01NAME=Intro
CHAPTER02=00:00:01.500
CHAPTER02NAME=Verse
M
cat > "$tmp/tags.xml" <<'M'
<?xml version="1.0"?>
<Tags>
  <Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>The Album</String></Simple>
    <Simple><Name>ARTIST</Name><String>Some Band</String></Simple>
  </Tag>
  <Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>The Song</String></Simple>
    <Simple><Name>PART_NUMBER</Name><String>7</String></Simple>
  </Tag>
</Tags>
M
ffmpeg $Q -f lavfi -i "color=c=red:size=16x16" -frames:v 1 "$tmp/back.png"
ffmpeg $Q -f lavfi -i "color=c=blue:size=16x16" -frames:v 1 "$tmp/cover.jpg"
tone 2.6 48000 1 "$tmp/a.ogg"
mkvmerge -q -o merged.mka --chapters "$tmp/simple.txt" --global-tags "$tmp/tags.xml" "$tmp/a.ogg"
mkvpropedit -q merged.mka --attachment-mime-type image/png --add-attachment "$tmp/back.png" \
    --attachment-mime-type image/jpeg --add-attachment "$tmp/cover.jpg"

# MP4 with chapters (ffmpeg writes a Nero list and a chapter track), a fragmented MP4, and
# the codec cases: H.264, HEVC, MPEG-2 video, AC-3 audio, AVI.
clip 3.5 -i "$tmp/meta.txt" -map 0:v -map 1:a -map_chapters 2 -c:v libx264 -preset ultrafast -c:a aac -b:a 32k chapters.mp4
clip 2.2 -c:v libx264 -preset ultrafast -c:a aac -b:a 32k -movflags frag_keyframe+empty_moov frag.mp4
clip 1 -c:v libx265 -preset ultrafast -x265-params log-level=none -tag:v hvc1 -an hevc.mp4
clip 1 -c:v mpeg2video -an mpeg2.mp4
clip 1 -c:v libx264 -preset ultrafast -c:a ac3 -b:a 64k ac3.mp4
clip 1 -c:v mpeg4 -an clip.avi
# An AVI with MP3 audio, whose interleaved frames an MPEG audio scan would take for a stream.
clip 2.6 -c:v mpeg4 -c:a libmp3lame -b:a 32k mp3.avi
# The same chapters in a QuickTime movie (ffmpeg again writes a Nero list and a chapter track).
clip 3.5 -i "$tmp/meta.txt" -map 0:v -map 1:a -map_chapters 2 -c:v libx264 -preset ultrafast -c:a aac -b:a 32k chaptrack.mov

# MP3 with CHAP frames, VBR with a Xing header, CBR without one; ADTS AAC and MP2, which no
# Layer III scan may measure.
tone 3.5 44100 1 "$tmp/t.wav"
ffmpeg $Q -i "$tmp/t.wav" -i "$tmp/meta.txt" -map 0 -map_chapters 1 -c:a libmp3lame -b:a 64k -id3v2_version 4 chapters.mp3
lame --quiet -V 6 "$tmp/t.wav" vbr.mp3
lame --quiet --cbr -b 32 -t "$tmp/t.wav" cbr.mp3
ffmpeg $Q -i "$tmp/t.wav" -c:a aac -b:a 32k adts.aac
ffmpeg $Q -i "$tmp/t.wav" -c:a mp2 -b:a 64k layer2.mp2

# FLAC with a CUESHEET block (CD layout: 44.1 kHz stereo, offsets on 588-sample frames).
tone 4 44100 2 "$tmp/cd.wav"
cat > "$tmp/cd.cue" <<'M'
FILE "cd.wav" WAVE
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 00:01:37
  TRACK 03 AUDIO
    INDEX 01 00:02:50
M
flac --silent --force -o cuesheet.flac --cuesheet="$tmp/cd.cue" "$tmp/cd.wav"

# Vorbis comment chapters in Ogg Vorbis and Opus; a FLAC file with a CUE sheet beside it.
oggenc --quiet -o comments.ogg -c CHAPTER001=00:00:00.000 -c CHAPTER001NAME=One \
    -c CHAPTER002=00:00:01.250 -c CHAPTER002NAME=Two "$tmp/t.wav"
opusenc --quiet --comment CHAPTER01=00:00:00 --comment CHAPTER01NAME=First \
    --comment CHAPTER02=00:00:02.5 --comment CHAPTER02NAME=Second "$tmp/t.wav" comments.opus
mkdir -p beside
flac --silent --force -o beside/Album.flac "$tmp/cd.wav"
cat > beside/Album.cue <<'M'
PERFORMER "Band"
TITLE "Album"
FILE "Album.flac" WAVE
  TRACK 01 AUDIO
    TITLE "First"
    PERFORMER "Band"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Second"
    PERFORMER "Guest"
    INDEX 01 00:02:15
M
tone 3.5 8000 1 plain.wav

for f in *.mkv *.webm *.mka *.mp4 *.mov *.avi *.mp3 *.aac *.mp2 *.flac *.ogg *.opus *.wav beside/*.flac; do
    d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$f")
    c=$(ffprobe -v error -show_entries chapter=start_time -of csv=p=0 "$f" | tr '\n' ' ')
    echo "$f $d $c"
done > probe.txt
