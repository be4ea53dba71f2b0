/*
 * Parses ID3v2.3 and v2.4 tags at the start of a file. read checks the header, then walk visits
 * the frames and turns the known ones into Tags fields, a picture place or lyrics. Stuffed zero
 * bytes are undone either for the whole tag, through Mended, or for a single frame, which is why
 * walk is a template over a source with at and exact. Synchronised lyrics are rebuilt as LRC text
 * and take precedence over plain ones. Offsets in walk count from the start of the tag header, not
 * from its end.
 */
#include "kestrum_scan/tags/id3.hpp"

#include <algorithm>

#include "kestrum_scan/tags/id3_old.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"
#include "tags/id3_frames.hpp"

namespace kestrum_scan::tags::id3 {

using bytes::u8;

namespace {

using frames::frame_cap;
using frames::lyrics_cap;
using frames::picture_head_cap;
using frames::text_cap;

// Pads to two digits but never cuts, so 100 minutes stay 100.
std::string two_digits(std::uint64_t v) {
    auto s = std::to_string(v);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
}

}  // namespace

// big_endian is only the default; a byte-order mark overrides it and is removed.
std::string utf16(std::string_view b, bool big_endian) {
    if (b.size() >= 2) {
        if (u8(b, 0) == 0xFE && u8(b, 1) == 0xFF) {
            big_endian = true;
            b.remove_prefix(2);
        } else if (u8(b, 0) == 0xFF && u8(b, 1) == 0xFE) {
            big_endian = false;
            b.remove_prefix(2);
        }
    }
    std::string out;
    out.reserve(b.size());
    auto unit = [&](std::size_t i) -> char32_t {
        return big_endian ? (char32_t{u8(b, i)} << 8) | u8(b, i + 1) : (char32_t{u8(b, i + 1)} << 8) | u8(b, i);
    };
    // An odd last byte is left out.
    std::size_t units = b.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        char32_t c = unit(2 * k);
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units) {
            char32_t lo = unit(2 * (k + 1));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // A surrogate pair makes one character: D83D DE00 gives 10000 + F400 + 200 = 1F600
                // in hexadecimal. Moving k past the second half keeps it from being read again.
                // Halves without a partner become the replacement character below.
                kestrum_sys::unicode::append(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
                ++k;
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = kestrum_sys::unicode::replacement;
        kestrum_sys::unicode::append(out, c);
    }
    return out;
}

std::optional<std::string> decode(std::string_view b) {
    // The first byte names the encoding. NULs stay in the result, because a TXXX value needs the
    // one between its name and its text; text cuts at the first one instead.
    if (b.empty()) return std::nullopt;
    auto enc = u8(b, 0);
    auto rest = b.substr(1);
    switch (enc) {
        case 0:
            return bytes::latin1(rest);
        case 1:
            return utf16(rest, false);
        case 2:
            return utf16(rest, true);
        default:
            return kestrum_sys::unicode::lenient(rest);
    }
}

std::optional<std::string> text(std::string_view b) {
    auto t = decode(b);
    if (t) {
        auto z = t->find('\0');
        if (z != std::string::npos) t->resize(z);
    }
    return t;
}

// Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, not 513. A set top bit is masked off
// rather than rejected.
std::uint32_t synchsafe(std::string_view b) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < b.size() && i < 4; ++i) v = (v << 7) | (u8(b, i) & 0x7F);
    return v;
}

namespace frames {

std::optional<std::size_t> after_terminator(std::string_view b, std::size_t from, std::uint8_t enc) {
    if (from > b.size()) return std::nullopt;
    if (enc == 1 || enc == 2) {
        // Steps in pairs from the start of the text, so zero bytes of two neighbouring units are
        // not taken for the end: in 41 00 00 00 the match is at 2, not at 1, and the result is 4.
        for (std::size_t i = from; b.size() - i >= 2; i += 2)
            if (b[i] == '\0' && b[i + 1] == '\0') return i + 2;
        return std::nullopt;
    }
    auto z = b.find('\0', from);
    if (z == std::string_view::npos) return std::nullopt;
    return z + 1;
}

std::string resync(std::string_view b) {
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        out += b[i];
        // FF 00 becomes FF, and FF 00 00 becomes FF 00, because the skipped zero is not looked at
        // again.
        if (u8(b, i) == 0xFF && b.size() - i >= 2 && b[i + 1] == '\0') ++i;
    }
    return out;
}

std::string repair_mime(std::string mime) {
    // A bare JPG becomes image/jpg here and image/jpeg in the loop.
    if (mime.find('/') == std::string::npos) mime = "image/" + bytes::ascii_lower(mime);
    const std::string_view bad = "image/jpg";
    std::string out;
    for (std::size_t i = 0; i < mime.size();) {
        if (std::string_view(mime).substr(i).starts_with(bad)) {
            out += "image/jpeg";
            i += bad.size();
        } else {
            out += mime[i++];
        }
    }
    return out;
}

std::optional<Bytes> Mended::at(std::uint64_t offset, std::uint64_t want) const {
    if (offset > b.size()) return std::nullopt;
    auto n = std::min<std::uint64_t>(want, b.size() - offset);
    return b.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
}

std::optional<Bytes> Mended::exact(std::uint64_t offset, std::uint64_t len) const {
    auto r = at(offset, len);
    if (!r || r->size() != len) return std::nullopt;
    return r;
}

std::optional<Mended> mend(const Src& src, std::string_view head, std::uint64_t size) {
    auto raw = src.at(10, size);
    if (!raw) return std::nullopt;
    auto body = resync(*raw);
    Mended m;
    // The file ended inside the tag (rather than the read cap cutting it).
    const bool short_file = src.size - 10 < std::min(size, read_cap);
    // A truncated file keeps the declared size, so the walk can run into the missing end and fail
    // as it does on an unstuffed tag. Otherwise the mended length is the bound. src.size - 10
    // cannot wrap, since read has already fetched ten bytes.
    m.size = short_file ? size : body.size();
    // The header stays in front unchanged, so the frames still begin at offset 10 in the copy.
    m.b.assign(head);
    m.b += body;
    return m;
}

std::optional<Picture> clamp(Picture p, std::uint64_t end) {
    // Compared before subtracting, so end - p.offset cannot wrap.
    if (p.offset >= end) return std::nullopt;
    p.length = std::min(p.length, end - p.offset);
    return p;
}

}  // namespace frames

namespace sylt {

std::optional<std::string> lrc(std::string_view f) {
    // Byte 4 must be 2, which means times in milliseconds; other units are refused, as the code
    // below could not convert them. The description starts at 6.
    if (f.size() < 6 || u8(f, 4) != 2) return std::nullopt;
    auto enc = u8(f, 0);
    auto pos = frames::after_terminator(f, 6, enc);
    if (!pos) return std::nullopt;
    struct Entry {
        std::string text;
        std::uint32_t ms;
    };
    std::vector<Entry> entries;
    std::size_t p = *pos;
    while (p < f.size()) {
        auto t = frames::after_terminator(f, p, enc);
        // An entry without its terminator or its four time bytes ends the list, and earlier
        // entries are kept.
        if (!t || f.size() - *t < 4) break;
        // The encoding byte is put back in front because text expects it there.
        std::string raw(1, static_cast<char>(enc));
        raw.append(f.substr(p, *t - p));
        entries.push_back({text(raw).value_or(""), bytes::be32(f, *t)});
        p = *t + 4;
    }
    auto starts_line = [](const std::string& s) { return !s.empty() && (s[0] == '\n' || s[0] == '\r'); };
    auto breaks = std::count_if(entries.begin(), entries.end(), [&](const Entry& e) { return starts_line(e.text); });
    std::vector<Entry> lines;
    for (auto& e : entries) {
        // Two or more leading line breaks show that entries are pieces of lines, so pieces are
        // joined under the first one's time: Hel, lo, LF you, LF and gives Hello, you, and. With
        // fewer breaks each entry is a line of its own.
        if (breaks >= 2 && !lines.empty() && !starts_line(e.text))
            lines.back().text += e.text;
        else
            lines.push_back(std::move(e));
    }
    std::string out;
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto body = kestrum_sys::unicode::trim(lines[i].text);
        any = any || !body.empty();
        std::uint64_t t = lines[i].ms;
        if (i) out += '\n';
        out += '[';
        // 83450 ms gives 1 minute, 23 seconds and 45 hundredths: [01:23.45].
        out += two_digits(t / 60000);
        out += ':';
        out += two_digits((t % 60000) / 1000);
        out += '.';
        out += two_digits(((t % 60000) / 10) % 100);
        out += ']';
        out.append(body);
    }
    // Times with no words count as no lyrics, so plain lyrics are kept.
    if (!any) return std::nullopt;
    return out;
}

}  // namespace sylt

namespace {

// The frame walk, over the window itself or over a mended copy of the tag (same offsets).
template <class S>
std::optional<Tags> walk(const S& src, bool v4, std::uint8_t flags, std::uint64_t size, std::uint64_t tag_end) {
    std::uint64_t first = 10;
    if (flags & 0x40) {
        auto e = src.exact(10, 4);
        if (!e) return std::nullopt;
        // The v2.4 extended size is synchsafe and counts its own four bytes; the v2.3 size does
        // not, hence 14 rather than 10.
        first = v4 ? 10 + std::uint64_t{synchsafe(*e)} : 14 + std::uint64_t{bytes::be32(*e, 0)};
    }
    Tags t;
    if (size < first) return t;
    // Lyrics and picture frames are skipped if one of these flags is set, while text frames are
    // refused only for the hidden ones.
    const std::uint8_t mask = v4 ? 0x0F : 0xE0;
    // Compressed or encrypted frames hold no readable text.
    const std::uint8_t hidden = v4 ? 0x0C : 0xC0;
    std::optional<std::string> sylt_lyrics;
    std::uint64_t p = first;
    // size leaves out the ten-byte tag header while p counts it, so p <= size means that a whole
    // frame header still fits in the tag.
    for (int n = 0; n < frame_cap && p <= size; ++n) {
        auto fh = src.exact(p, 10);
        // A frame header that cannot be read drops the whole result, even fields already found.
        if (!fh) return std::nullopt;
        std::string_view hv = *fh;
        // A zero byte where an id should begin is padding, the normal end of the frames.
        if (hv[0] == '\0') break;
        auto id = hv.substr(0, 4);
        std::uint64_t fsz = v4 ? synchsafe(hv.substr(4, 4)) : bytes::be32(hv, 4);
        auto fmt = u8(hv, 9);
        // Taken before the group byte is subtracted, as fsz shrinks below and the next frame would
        // otherwise start one byte early.
        const std::uint64_t next = p + 10 + fsz;
        std::uint64_t data = p + 10;
        // A grouped frame's data begins with its group id; the frame's content follows it.
        if (fmt & (v4 ? 0x40 : 0x20)) {
            if (fsz == 0) {
                p = next;
                continue;
            }
            ++data;
            --fsz;
        }
        // Text in an unsynchronised frame would otherwise keep the zero bytes stuffed after each
        // FF, which breaks every UTF-16 byte-order mark. Version 4 counts the stuffed bytes in
        // the frame size, so the frame can be mended alone. (A picture is never located there.)
        const bool unsynced = v4 && ((flags & 0x80) || (fmt & 0x02));
        auto body = [&](std::uint64_t cap) {
            auto b = src.at(data, std::min(fsz, cap));
            if (b && unsynced) *b = frames::resync(*b);
            return b;
        };
        // A text frame's data after an optional v2.4 data-length indicator.
        auto text_body = [&]() -> std::optional<Bytes> {
            if (fmt & hidden) return std::nullopt;
            auto b = body(text_cap);
            if (b && v4 && (fmt & 0x01)) {
                if (b->size() < 4) return std::nullopt;
                // Without this the first byte of the indicator would be taken for the text
                // encoding.
                b->erase(0, 4);
            }
            return b;
        };
        const char* key = id == "TIT2"   ? "TITLE"
                          : id == "TPE1" ? "ARTIST"
                          : id == "TPE2" ? "ALBUMARTIST"
                          : id == "TALB" ? "ALBUM"
                          : id == "TRCK" ? "TRACKNUMBER"
                          : id == "TPOS" ? "DISCNUMBER"
                                         : nullptr;
        if (key) {
            if (auto b = text_body())
                if (auto v = text(*b)) t.set(key, *v);
        } else if (id == "TXXX") {
            if (auto b = text_body())
                if (auto v = decode(*b)) t.set("TXXX", *v);
        } else if (id == "COMM") {
            // Comments go in as TXXX too, so only those whose name store knows leave a value.
            if (auto b = text_body())
                if (auto v = id3_old::comm(*b)) t.set("TXXX", *v);
        } else if (id == "USLT") {
            if (!t.lyrics && !(fmt & mask))
                if (auto b = body(lyrics_cap))
                    if (auto v = id3_old::uslt(*b)) t.set("LYRICS", *v);
        } else if (id == "SYLT") {
            if (!sylt_lyrics && !(fmt & mask))
                if (auto b = body(lyrics_cap)) sylt_lyrics = sylt::lrc(*b);
        } else if (id == "APIC") {
            // Offsets in mended bytes do not match the file, so a tag with the whole-tag stuffing
            // flag gives no picture.
            if (!(flags & 0x80) && !t.picture && !(fmt & mask))
                if (auto b = body(picture_head_cap)) {
                    std::string_view bv = *b;
                    if (bv.size() >= 2) {
                        // The MIME text runs from 1 to the NUL at z, the picture type is at z + 1
                        // and the description starts at z + 2. What follows its terminator is the
                        // picture, and start must lie before fsz so that the length stays above
                        // zero.
                        auto z = bv.find('\0', 1);
                        if (z != std::string_view::npos) {
                            auto mime = frames::repair_mime(kestrum_sys::unicode::lenient(bv.substr(1, z - 1)));
                            if (auto start = frames::after_terminator(bv, z + 2, u8(bv, 0)); start && *start < fsz)
                                t.picture = frames::clamp({mime, data + *start, fsz - *start}, tag_end);
                        }
                    }
                }
        }
        p = next;
    }
    // Held apart until now, so the order of the two lyrics frames does not matter.
    if (sylt_lyrics) t.lyrics = std::move(sylt_lyrics);
    return t;
}

}  // namespace

std::optional<Tags> read(const Src& src) {
    auto h = src.exact(0, 10);
    if (!h) return std::nullopt;
    auto ver = u8(*h, 3);
    if (ver != 3 && ver != 4) return std::nullopt;
    auto flags = u8(*h, 5);
    std::uint64_t size = synchsafe(std::string_view(*h).substr(6, 4));
    // The file may end before the declared size does, so a picture is bounded by whichever comes
    // first.
    const std::uint64_t tag_end = std::min<std::uint64_t>(10 + size, src.size);
    // Version 3 frame sizes count the bytes before stuffing, so such a tag can only be walked
    // once the whole of it is mended; version 4 mends frame by frame in the walk.
    if (ver == 3 && (flags & 0x80)) {
        auto m = frames::mend(src, *h, size);
        if (!m) return std::nullopt;
        return walk(*m, false, flags, m->size, tag_end);
    }
    return walk(src, ver == 4, flags, size, tag_end);
}

}  // namespace kestrum_scan::tags::id3
