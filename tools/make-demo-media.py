#!/usr/bin/env python3
"""Writes a small demo library into SOURCE/media: WAV tracks with RIFF INFO tags, PNG covers
and images, and a text document. Needs nothing beyond the Python standard library."""
import math
import struct
import sys
import zlib
from pathlib import Path


def info_chunk(tags):
    body = b"INFO"
    for key, value in tags.items():
        data = value.encode("utf-8") + b"\0"
        if len(data) % 2:
            data += b"\0"
        body += key.encode("ascii") + struct.pack("<I", len(data)) + data
    return b"LIST" + struct.pack("<I", len(body)) + body


def wav(path, freq, seconds, tags):
    rate = 22050
    frames = int(rate * seconds)
    pcm = bytearray()
    for i in range(frames):
        fade = min(1.0, i / 800, (frames - i) / 800)
        pcm += struct.pack("<h", int(9000 * fade * math.sin(2 * math.pi * freq * i / rate)))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + info_chunk(tags)
    chunks += b"data" + struct.pack("<I", len(pcm)) + bytes(pcm)
    path.write_bytes(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def png(path, width, height, colour):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            shade = (x * 255 // max(1, width - 1) + y * 255 // max(1, height - 1)) // 2
            raw += bytes(((c * (128 + shade // 2)) // 255) for c in colour)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                     chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    media = Path(sys.argv[1]) / "media"
    albums = {
        ("Aurora Lane", "Northern Lights"): [("Polar Night", 440), ("Green Curtain", 494), ("Solar Wind", 523)],
        ("Aurora Lane", "Harbour Songs"): [("Low Tide", 392), ("Gulls", 587)],
        ("The Quiet Hours", "Small Rooms"): [("Kettle", 330), ("Window Seat", 370), ("Lamplight", 415)],
    }
    colours = [(220, 80, 60), (60, 140, 220), (90, 190, 110)]
    for n, ((artist, album), tracks) in enumerate(albums.items()):
        folder = media / "music" / artist / album
        folder.mkdir(parents=True, exist_ok=True)
        png(folder / "cover.png", 96, 96, colours[n % len(colours)])
        for i, (title, freq) in enumerate(tracks, 1):
            wav(folder / f"{i:02d} {title}.wav", freq, 2.0,
                {"INAM": title, "IART": artist, "IPRD": album, "ITRK": str(i)})
    (media / "images" / "Holiday").mkdir(parents=True, exist_ok=True)
    for i, colour in enumerate(colours, 1):
        png(media / "images" / "Holiday" / f"Beach {i}.png", 160, 120, colour)
    (media / "docs").mkdir(parents=True, exist_ok=True)
    (media / "docs" / "Read me first.txt").write_text(
        "This stick was made by Kestrum.\nPlug it into any computer and run the start script.\n")


if __name__ == "__main__":
    main()
