#!/usr/bin/env python3
# Writes the small hand-built seeds of corpus/tags_from: one minimal file per container and tag
# system, each reaching the frames, items, blocks or chunks that real encoders seldom write.
import struct, base64, os
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'tags_from')
def w(name, b): open(os.path.join(out, name), 'wb').write(b)
def ss(v): return bytes([(v>>21)&0x7f,(v>>14)&0x7f,(v>>7)&0x7f,v&0x7f])
def be32(v): return struct.pack('>I', v)
def le32(v): return struct.pack('<I', v)
def fr(ver, id, body, fmt=0):
    return id.encode() + (ss(len(body)) if ver == 4 else be32(len(body))) + b'\0' + bytes([fmt]) + body
def tag(ver, frames, flags=0, pad=0):
    return b'ID3' + bytes([ver, 0, flags]) + ss(len(frames)+pad) + frames + b'\0'*pad
jpg = b'\xff\xd8\xff\xe0JFIFDATA\xff\xd9'
png = b'\x89PNG\r\n\x1a\nPNGDATA'
# ID3v2.3 with every frame kind
f3 = (fr(3,'TIT2',b'\0Title') + fr(3,'TPE1',b'\x01\xff\xfeA\0r\0') + fr(3,'TRCK',b'\x0003/12') + fr(3,'TPOS',b'\x001/2')
      + fr(3,'TXXX',b'\0REPLAYGAIN_TRACK_GAIN\0-6.5 dB') + fr(3,'COMM',b'\0engiTunNORM\0 00000A2C 00000A2C')
      + fr(3,'USLT',b'\0engdesc\0la la') + fr(3,'SYLT',b'\0eng\x02\x01\0' + b'\nHello\0' + be32(1000) + b'\nWorld\0' + be32(83456))
      + fr(3,'APIC',b'\0image/jpeg\0\x03desc\0' + jpg))
w('id3v23-all.mp3', tag(3, f3, pad=16) + b'\xff\xfb\x90\x00' + b'\0'*64)
# ID3v2.4 with extended header, DLI, grouping, UTF-16 APIC
ext = ss(6) + b'\x01\x00'
f4 = (fr(4,'TIT2',be32(6)+b'\x03A\0B', 0x01) + fr(4,'TALB',b'\x02\0A\0l') + fr(4,'APIC', b'\x01PNG\0\x03\xff\xfed\0\0\0' + png)
      + fr(4,'TPE2',b'\x07\x03Band',0x40))
w('id3v24-ext.mp3', tag(4, ext + f4, flags=0x40, pad=8))
# ID3v2.3 with extended header and unsynchronisation
w('id3v23-unsync.mp3', tag(3, be32(6) + b'\0'*6 + fr(3,'TIT2',b'\0T\xff\x00x') + fr(3,'APIC',b'\0image/png\0\x03\0'+png), flags=0xC0))
# ID3v2.2 with PIC, ULT, COM
f2 = lambda id, body: id.encode() + struct.pack('>I', len(body))[1:] + body
v22 = (f2('TT2',b'\0Old') + f2('TP1',b'\0Art') + f2('TRK',b'\x004') + f2('TXX',b'\0R128_TRACK_GAIN\0-512')
       + f2('COM',b'\0eng\0comment') + f2('ULT',b'\0eng\0words') + f2('PIC',b'\0JPG\x03desc\0'+jpg))
w('id3v22.mp3', b'ID3\x02\0\0' + ss(len(v22)+4) + v22 + b'\0'*4 + b'\xff\xfb' + b'\0'*40)
# MPEG without ID3v2: APE + ID3v1.1
items = [(b'Title', b'Ape Title', 0), (b'Track', b'3/12', 0), (b'Disc', b'1', 0),
         (b'Cover Art (Front)', b'cover.jpg\0' + jpg, 2)]
body = b''.join(le32(len(v)) + le32(f) + k + b'\0' + v for k, v, f in items)
foot = b'APETAGEX' + le32(2000) + le32(len(body)+32) + le32(len(items)) + le32(0) + b'\0'*8
v1 = b'TAG' + b'V1 Title'.ljust(30, b'\0') + b'V1 Artist'.ljust(30, b'\0') + b'V1 Album'.ljust(30, b'\0') + b'2020' + b'c'.ljust(28, b'\0') + b'\0\x07' + b'\x0c'
w('ape-v1.mp3', b'\xff\xfb\x90\x00' + b'\0'*100 + body + foot + v1)
# FLAC with comments and two pictures
def blk(t, b, last=False): return bytes([t | (0x80 if last else 0)]) + struct.pack('>I', len(b))[1:] + b
def vc(cs): return le32(6) + b'vendor' + le32(len(cs)) + b''.join(le32(len(c)) + c for c in cs)
def pic(t, mime, data): return be32(t) + be32(len(mime)) + mime + be32(1) + b'd' + b'\0'*16 + be32(len(data)) + data
w('flac-pics.flac', b'fLaC' + blk(0, b'\0'*34) + blk(4, vc([b'TITLE=A', b'title=B', b'DISCNUMBER=2', b'REPLAYGAIN_ALBUM_GAIN=-2.00 dB']))
  + blk(6, pic(4, b'image/png', png)) + blk(6, pic(3, b'image/jpeg', jpg)) + blk(1, b'\0'*8, True) + b'\xff\xf8' + b'\0'*20)
# Ogg Vorbis with picture comment, small pages
def ogg(packets, maxseg=255):
    segs = []
    for p in packets:
        i = 0
        while len(p) - i >= 255: segs.append((255, p[i:i+255])); i += 255
        segs.append((len(p)-i, p[i:]))
    o = b''; s = 0
    while s < len(segs):
        n = min(maxseg, len(segs)-s)
        o += b'OggS' + b'\0'*22 + bytes([n]) + bytes(x[0] for x in segs[s:s+n]) + b''.join(x[1] for x in segs[s:s+n])
        s += n
    return o
mbp = b'METADATA_BLOCK_PICTURE=' + base64.b64encode(pic(3, b'image/jpeg', jpg))
w('vorbis-pic.ogg', ogg([b'\x01vorbis' + b'\0'*23, b'\x03vorbis' + vc([b'TITLE=V', b'ARTIST=W', mbp]) + b'\x01', b'\x05vorbis'], 3))
w('opus-r128.opus', ogg([b'OpusHead\x01\x02' + b'\0'*9, b'OpusTags' + vc([b'R128_TRACK_GAIN=-512', b'TITLE=O'])]))
w('flac-in-ogg.oga', ogg([b'\x7fFLAC\x01\x00\x00\x01fLaC' + blk(0, b'\0'*34), blk(4, vc([b'TITLE=In Ogg']))]))
# MP4
def box(t, p): return be32(len(p)+8) + t + p
def data(kind, v): return box(b'data', be32(kind) + be32(0) + v)
def item(t, kind, v): return box(t, data(kind, v))
ilst = (item(b'\xa9nam',1,b'Title') + item(b'\xa9ART',1,b'Artist') + item(b'aART',1,b'Band') + item(b'\xa9alb',1,b'Album')
        + item(b'\xa9lyr',1,b'Lyrics') + item(b'trkn',0,b'\0\0\0\x05\0\x0c\0\0') + item(b'disk',0,b'\0\0\0\x01\0\x02')
        + box(b'covr', data(14, png) + data(13, jpg))
        + box(b'----', box(b'mean', be32(0)+b'com.apple.iTunes') + box(b'name', be32(0)+b'iTunNORM') + data(1, b' 00000A2C 00000A2C')))
meta = box(b'meta', be32(0) + box(b'hdlr', b'\0'*25) + box(b'ilst', ilst))
mdat64 = be32(1) + b'mdat' + struct.pack('>Q', 16+32) + b'm'*32
w('mp4-items.m4a', box(b'ftyp', b'M4A \0\0\0\0') + mdat64 + box(b'moov', box(b'mvhd', b'\0'*100) + box(b'udta', meta)))
w('mp4-size0.m4a', box(b'ftyp', b'M4A \0\0\0\0') + be32(0) + b'moov' + box(b'udta', meta))
# WAV with INFO, ID3 chunk, odd sizes
def chunk(i, b): return i + le32(len(b)) + b + (b'\0' if len(b) % 2 else b'')
info = chunk(b'LIST', b'INFO' + chunk(b'INAM', b'Caf\xe9\0') + chunk(b'IART', b'Art') + chunk(b'ITRK', b'5'))
idc = chunk(b'id3 ', tag(3, fr(3,'TIT2',b'\0Id3') + fr(3,'APIC',b'\0image/png\0\x03\0'+png)))
chunks = chunk(b'fmt ', b'\0'*16) + chunk(b'junk', b'odd') + info + idc + chunk(b'data', b'\0'*15)
w('wav-info-id3.wav', b'RIFF' + le32(len(chunks)+4) + b'WAVE' + chunks)
