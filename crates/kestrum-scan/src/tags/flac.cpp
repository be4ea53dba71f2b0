/*
 * Reads comments and pictures from FLAC files and from Ogg streams carrying Vorbis, Opus or FLAC.
 * read_flac steps through the metadata blocks and stores only where the picture lies. For Ogg,
 * ogg_comments first joins the second packet from its page segments, since a packet can be split
 * over pages; comments and each then go over that same list for text and picture. walk is the one
 * parser of the list, and it checks a length before using it.
 */
#include "kestrum_scan/tags/flac.hpp"

#include <algorithm>
#include <array>

#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::tags::flac {

using bytes::u8;

namespace {

constexpr int block_cap = 128;
// Covers the fields before the picture; a block whose MIME type and description run longer than
// this gives no picture.
constexpr std::uint64_t picture_head_cap = 2048;
constexpr std::uint32_t comment_cap = 10000;
constexpr std::size_t packet_cap = 0x100000;
// Far more pages than a comment packet of about 1 MiB can span, even of tiny pages.
constexpr int page_cap = 100000;

// Calls visit(key, value) for each well-formed comment of a list.
template <class F>
void walk(std::string_view list, F&& visit) {
    // The list is a vendor length, the vendor text, a count, then length-prefixed comments, with
    // little-endian numbers. A length that does not fit ends the walk, but comments already
    // visited stay.
    if (list.size() < 4) return;
    std::uint64_t vendor = bytes::le32(list, 0);
    if (vendor > list.size() - 4 || list.size() - 4 - vendor < 4) return;
    std::size_t pos = 4 + static_cast<std::size_t>(vendor);
    std::uint32_t count = bytes::le32(list, pos);
    pos += 4;
    for (std::uint32_t i = 0; i < std::min(count, comment_cap); ++i) {
        if (list.size() - pos < 4) return;
        std::uint64_t len = bytes::le32(list, pos);
        pos += 4;
        if (len > list.size() - pos) return;
        auto c = list.substr(pos, static_cast<std::size_t>(len));
        pos += static_cast<std::size_t>(len);
        auto eq = c.find('=');
        // A comment without an equals sign or with bad UTF-8 is skipped alone, because pos is
        // already past it.
        if (eq == std::string_view::npos || !kestrum_sys::unicode::is_valid(c)) continue;
        visit(c.substr(0, eq), c.substr(eq + 1));
    }
}

// Reads big-endian length-prefixed fields of a picture block; false when one does not fit.
struct Cursor {
    // pos never exceeds b.size(), so the subtractions in both methods cannot wrap.
    std::string_view b;
    std::size_t pos = 0;
    bool u32(std::uint32_t& v) {
        if (b.size() - pos < 4) return false;
        v = bytes::be32(b, pos);
        pos += 4;
        return true;
    }
    bool skip(std::uint64_t n) {
        if (n > b.size() - pos) return false;
        pos += static_cast<std::size_t>(n);
        return true;
    }
};

}  // namespace

void comments(std::string_view list, Tags& into) {
    walk(list, [&](std::string_view k, std::string_view v) { into.set(k, v); });
}

namespace ogg {

std::optional<Bytes> unbase64(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r')
            continue;
        else if (ch == '=')
            break;
        else
            return std::nullopt;
        // Each character adds six bits, and a byte leaves once eight are held. TWFu gives Man: T
        // and W hold 12 bits, M goes out and 4 stay. The mask drops only bits already written out,
        // and bits left over at the end are ignored.
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<Chosen> block(std::string_view b) {
    if (b.size() < 8) return std::nullopt;
    Cursor c{b};
    std::uint32_t type = 0, mlen = 0, dlen = 0, len = 0;
    if (!c.u32(type) || !c.u32(mlen)) return std::nullopt;
    // The MIME text is cut by its position because skip only moves the cursor. The 16 bytes
    // skipped further on are width, height, colour depth and colour count.
    std::size_t mime_at = c.pos;
    if (!c.skip(mlen)) return std::nullopt;
    auto mime = b.substr(mime_at, mlen);
    if (!kestrum_sys::unicode::is_valid(mime)) return std::nullopt;
    if (!c.u32(dlen) || !c.skip(dlen) || !c.skip(16) || !c.u32(len)) return std::nullopt;
    // A picture cut short is refused whole, unlike in read_flac, where the length is clamped.
    if (len == 0 || len > b.size() - c.pos) return std::nullopt;
    return Chosen{std::string(mime), type == 3, Bytes(b.substr(c.pos, len))};
}

std::optional<Chosen> cover(std::string_view list) {
    std::optional<Chosen> choice;
    each(list, choice);
    return choice;
}

}  // namespace ogg

// Keeps the first usable picture until a front cover turns up, then stops looking: back, front,
// front gives the second one. The front test comes before decoding, so later pictures cost no
// base64 work.
void each(std::string_view list, std::optional<Chosen>& choice) {
    walk(list, [&](std::string_view k, std::string_view v) {
        if (bytes::ascii_upper(k) != "METADATA_BLOCK_PICTURE" || (choice && choice->front)) return;
        auto raw = ogg::unbase64(v);
        if (!raw) return;
        auto pic = ogg::block(*raw);
        if (pic && (!choice || pic->front)) choice = std::move(pic);
    });
}

std::optional<Tags> read_flac(const Src& src) {
    Tags t;
    // Starts after the four-byte fLaC mark. A block header is one byte with the last-block flag
    // and the type, then a 24-bit length.
    std::uint64_t p = 4;
    for (int n = 0; n < block_cap; ++n) {
        auto h = src.exact(p, 4);
        if (!h) return std::nullopt;
        bool last = u8(*h, 0) & 0x80;
        auto type = u8(*h, 0) & 0x7F;
        std::uint64_t len = bytes::be24(*h, 1);
        std::uint64_t body = p + 4;
        if (type == 4) {
            // at may return less than len when the read cap is hit; walk then stops at the first
            // comment that does not fit.
            auto b = src.at(body, len);
            if (!b) return std::nullopt;
            comments(*b, t);
        } else if (type == 6 && !t.picture) {
            // The first block that parses wins, whatever its picture type, and one that does not
            // parse leaves the place open for the next.
            if (auto b = src.at(body, std::min(len, picture_head_cap))) {
                Cursor c{*b};
                std::uint32_t ptype = 0, mlen = 0, dlen = 0, plen = 0;
                if (c.u32(ptype) && c.u32(mlen)) {
                    std::size_t mime_at = c.pos;
                    if (c.skip(mlen) && c.u32(dlen) && c.skip(dlen) && c.skip(16) && c.u32(plen) && c.pos < len) {
                        auto mime = kestrum_sys::unicode::lenient(std::string_view(*b).substr(mime_at, mlen));
                        // The picture cannot reach past its own block.
                        t.picture = Picture{mime, body + c.pos, std::min<std::uint64_t>(plen, len - c.pos)};
                    }
                }
            }
        }
        if (last) break;
        p = body + len;
    }
    return t;
}

std::optional<Bytes> ogg_comments(const Src& src) {
    if (src.size == 0) return std::nullopt;
    Bytes packet;
    std::string first_head;  // the first bytes of the first packet
    int index = 0;           // packets ended so far
    bool done = false;
    std::uint64_t pos = 0;
    for (int pages = 0; pages < page_cap && !done; ++pages) {
        // Tested between pages, so the packet can pass the cap by up to one page of 255 segments.
        if (packet.size() >= packet_cap) break;
        // Running out of pages is not an error here: a comment packet whose later pages are absent
        // is used as far as it goes.
        if (pos >= src.size) break;
        auto h = src.exact(pos, 27);
        if (!h || !h->starts_with("OggS")) return std::nullopt;
        std::uint64_t nseg = u8(*h, 26);
        auto table = src.exact(pos + 27, nseg);
        if (!table) return std::nullopt;
        std::uint64_t data = pos + 27 + nseg;
        for (std::uint64_t i = 0; i < nseg && !done; ++i) {
            std::uint64_t lace = u8(*table, i);
            if (index == 1) {
                auto seg = src.exact(data, lace);
                if (!seg) return std::nullopt;
                packet += *seg;
            } else if (index == 0 && first_head.size() < 5) {
                // Five bytes are enough to tell Ogg FLAC, the one case that needs the first
                // packet.
                auto seg = src.exact(data, std::min<std::uint64_t>(lace, 5 - first_head.size()));
                if (!seg) return std::nullopt;
                first_head += *seg;
            }
            data += lace;
            // A segment below 255 bytes ends its packet: 600 bytes are laced 255, 255, 90, and 510
            // bytes 255, 255, 0. After a final 255 the packet goes on in the next page, so index
            // and packet live outside the page loop.
            if (lace < 255) {
                ++index;
                done = index == 2;
            }
        }
        pos = data;
    }
    if (packet.empty()) return std::nullopt;
    std::string_view p = packet;
    // The returned list must start at the vendor length, so the codec's prefix is cut: 7 bytes for
    // Vorbis, 8 for Opus, and for FLAC the 4-byte block header, accepted only if its type is 4.
    if (p.starts_with("\x03vorbis")) return Bytes(p.substr(7));
    if (p.starts_with("OpusTags")) return Bytes(p.substr(8));
    if (first_head ==
            "\x7F"
            "FLAC" &&
        (u8(p, 0) & 0x7F) == 4 && p.size() >= 4)
        return Bytes(p.substr(4));
    return std::nullopt;
}

std::optional<Tags> read_ogg(const Src& src) {
    auto list = ogg_comments(src);
    if (!list) return std::nullopt;
    Tags t;
    comments(*list, t);
    std::optional<Chosen> choice;
    each(*list, choice);
    // Offset 0 is not a place in the file: the bytes exist only after joining and decoding, and
    // ogg_cover hands them out.
    if (choice) t.picture = Picture{choice->mime, 0, choice->data.size()};
    return t;
}

std::optional<std::pair<std::string, Bytes>> ogg_cover(const Src& src) {
    auto list = ogg_comments(src);
    if (!list) return std::nullopt;
    std::optional<Chosen> choice;
    each(*list, choice);
    if (!choice) return std::nullopt;
    return std::make_pair(std::move(choice->mime), std::move(choice->data));
}

}  // namespace kestrum_scan::tags::flac
