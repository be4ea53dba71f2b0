/*
 * Reads the older tag forms: the ID3 tag at the front, where v2 walks version 2 itself and hands
 * other versions to id3::read, and the APE and ID3v1 tags at the tail. For version 2 the walk runs
 * over the file or, when the tag is unsynchronised, over a mended copy; walk22 serves both through
 * the same at and exact calls. or_tail starts from the tags found earlier, applies the APE items
 * that end where the ID3v1 block begins, then the ID3v1 fields. Pictures are handed on as an
 * offset and a length, not as image data.
 */
#include "kestrum_scan/tags/id3_old.hpp"

#include <algorithm>

#include "kestrum_scan/tags/id3.hpp"
#include "kestrum_scan/tags/wav.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"
#include "tags/id3_frames.hpp"

namespace kestrum_scan::tags::id3_old {

using bytes::u8;

namespace {

using id3::frames::frame_cap;
using id3::frames::lyrics_cap;
using id3::frames::picture_head_cap;
using id3::frames::text_cap;
constexpr std::uint32_t ape_item_cap = 512;
// The 8 bytes of size and flags plus 256 for the key, so a key of 255 bytes still shows its
// terminator.
constexpr std::uint64_t ape_head = 264;
constexpr std::uint64_t ape_text_cap = 262144;
constexpr std::uint64_t ape_cover_head = 512;
// The tail tags lie within the last few KiB; one read brings them in.
constexpr std::uint64_t tail_read = 8192;

std::string with_encoding(std::uint8_t enc, std::string_view rest) {
    std::string b(1, static_cast<char>(enc));
    b.append(rest);
    return b;
}

// The value is a file name, a zero byte, then the image. The name must end within the first 512
// bytes; the image type comes from the leading image bytes, and an unknown type gives no picture.
std::optional<Picture> ape_cover(const Src& src, const ape::Item& it) {
    auto b = src.at(it.value_pos, std::min(it.value_size, ape_cover_head));
    if (!b) return std::nullopt;
    std::string_view v = *b;
    auto z = v.find('\0');
    if (z == std::string_view::npos) return std::nullopt;
    auto img = v.substr(z + 1);
    const char* word = nullptr;
    if (img.size() >= 2 && u8(img, 0) == 0xFF && u8(img, 1) == 0xD8)
        word = "jpeg";
    else if (img.size() >= 4 && img.starts_with("\x89PNG"))
        word = "png";
    else if (img.size() >= 4 && img.starts_with("GIF8"))
        word = "gif";
    else if (img.size() >= 12 && img.starts_with("RIFF") && img.substr(8, 4) == "WEBP")
        word = "webp";
    if (!word) return std::nullopt;
    // z lies within the bytes read, at most value_size of them, so the length cannot wrap:
    // value_size 5000 with z at 9 gives an image 10 bytes in and 4990 long.
    return Picture{std::string("image/") + word, it.value_pos + z + 1, it.value_size - z - 1};
}

}  // namespace

// Byte 0 is the encoding, bytes 1 to 3 the language. The language is cut out and the encoding put
// back in front for id3::decode; unlike in uslt, the description stays in.
std::optional<std::string> comm(std::string_view f) {
    if (f.size() < 4) return std::nullopt;
    return id3::decode(with_encoding(u8(f, 0), f.substr(4)));
}

std::optional<std::string> uslt(std::string_view f) {
    if (f.size() < 4) return std::nullopt;
    auto enc = u8(f, 0);
    auto start = id3::frames::after_terminator(f, 4, enc);
    if (!start) return std::nullopt;
    return id3::text(with_encoding(enc, f.substr(*start)));
}

namespace {

// The version 2 frame walk, over the window itself or over a mended copy of the tag.
template <class S>
std::optional<Tags> walk22(const S& src, std::uint8_t flags, std::uint64_t size, std::uint64_t tag_end) {
    Tags t;
    // Too small for one 6-byte frame header: the result is an empty set of tags, not a failure.
    if (size <= 5) return t;
    std::uint64_t p = 10;
    for (int n = 0; n < frame_cap; ++n) {
        auto fh = src.exact(p, 6);
        if (!fh) return std::nullopt;
        std::string_view hv = *fh;
        // A zero byte in place of an id is padding, which ends the frames.
        if (hv[0] == '\0') break;
        auto id = hv.substr(0, 3);
        std::uint64_t fsz = bytes::be24(hv, 3);
        std::uint64_t data = p + 6;
        auto body = [&](std::uint64_t cap) { return src.at(data, std::min(fsz, cap)); };
        const char* key = id == "TT2"   ? "TITLE"
                          : id == "TP1" ? "ARTIST"
                          : id == "TP2" ? "ALBUMARTIST"
                          : id == "TAL" ? "ALBUM"
                          : id == "TRK" ? "TRACKNUMBER"
                          : id == "TPA" ? "DISCNUMBER"
                                        : nullptr;
        if (key) {
            if (auto b = body(text_cap))
                if (auto v = id3::text(*b)) t.set(key, *v);
        } else if (id == "TXX") {
            if (auto b = body(text_cap))
                if (auto v = id3::decode(*b)) t.set("TXXX", *v);
        } else if (id == "COM") {
            if (auto b = body(text_cap))
                if (auto v = comm(*b)) t.set("TXXX", *v);
        } else if (id == "ULT") {
            if (auto b = body(lyrics_cap))
                if (auto v = uslt(*b)) t.set("LYRICS", *v);
        } else if (id == "PIC" && !t.picture && !(flags & 0x80)) {
            // The body holds the encoding, a three-letter format, the picture type, then the
            // description from byte 5. Unsynchronised tags are passed over because positions in
            // the mended copy are not file positions.
            if (auto b = body(picture_head_cap); b && b->size() > 4) {
                std::string_view bv = *b;
                auto start = id3::frames::after_terminator(bv, 5, u8(bv, 0));
                // start counts from the frame body, so a terminator on the last byte leaves no
                // image.
                if (start && *start < fsz) {
                    auto word = kestrum_sys::unicode::lower(kestrum_sys::unicode::lenient(bv.substr(1, 3)));
                    if (word == "jpg") word = "jpeg";
                    t.picture = id3::frames::clamp({"image/" + word, data + *start, fsz - *start}, tag_end);
                }
            }
        }
        std::uint64_t next = data + fsz;
        // Stops when no further header fits. With size 20 the tag ends at 30: a first frame of 4
        // bytes gives next 20 and the walk goes on, one of 10 gives 26 and ends it.
        if (next + 6 > size + 10) break;
        p = next;
    }
    return t;
}

}  // namespace

std::optional<Tags> v2(const Src& src) {
    auto h4 = src.at(0, 4);
    if (!h4 || h4->size() < 4) return std::nullopt;
    if (u8(*h4, 3) != 2) return id3::read(src);
    auto h = src.exact(0, 10);
    if (!h) return std::nullopt;
    auto flags = u8(*h, 5);
    // In version 2 this bit marks a compressed tag, which has no plain frames to walk.
    if (flags & 0x40) return std::nullopt;
    std::uint64_t size = id3::synchsafe(std::string_view(*h).substr(6, 4));
    // The stored size leaves out the 10-byte header. A size of 1000 in a 600-byte file gives 600,
    // the limit for picture locators.
    const std::uint64_t tag_end = std::min<std::uint64_t>(size + 10, src.size);
    // Frame sizes count the bytes before stuffing: only the mended tag can be walked.
    if (flags & 0x80) {
        auto m = id3::frames::mend(src, *h, size);
        if (!m) return std::nullopt;
        return walk22(*m, flags, m->size, tag_end);
    }
    return walk22(src, flags, size, tag_end);
}

namespace ape {

std::uint64_t tag_end(const Src& src) {
    if (src.size > 127) {
        auto b = src.at(src.size - 128, 128);
        if (b && b->size() == 128 && b->starts_with("TAG")) return src.size - 128;
    }
    return src.size;
}

// Finds the 32-byte footer just before end and visits the items in file order. True means the
// visitor stopped the walk; false covers no tag, a damaged item and a walk that ran to its end.
bool walk(const Src& src, std::uint64_t end, const std::function<bool(const Item&)>& visit) {
    if (end <= 31) return false;
    auto f = src.exact(end - 32, 32);
    if (!f || !f->starts_with("APETAGEX")) return false;
    auto ver = bytes::le32(*f, 8);
    std::uint64_t tsize = bytes::le32(*f, 12);
    auto count = bytes::le32(*f, 16);
    if ((ver != 2000 && ver != 1000) || tsize < 32 || tsize > end || count == 0) return false;
    const std::uint64_t footer = end - 32;
    // tsize counts the items and the footer but not a header, so this is the first item.
    std::uint64_t n = end - tsize;
    for (std::uint32_t i = 0; i < std::min(count, ape_item_cap); ++i) {
        auto b = src.at(n, ape_head);
        if (!b || b->size() < 9) return false;
        std::string_view bv = *b;
        auto z = bv.find('\0', 8);
        if (z == std::string_view::npos) return false;
        Item it;
        it.value_size = bytes::le32(bv, 0);
        it.type = (bytes::le32(bv, 4) >> 1) & 3;
        it.key = bytes::ascii_upper(kestrum_sys::unicode::lenient(bv.substr(8, z - 8)));
        it.value_pos = n + z + 1;
        // The size is compared first so that the subtraction cannot wrap; a value may not reach
        // into the footer.
        if (it.value_size > footer || it.value_pos > footer - it.value_size) return false;
        if (visit(it)) return true;
        n = it.value_pos + it.value_size;
    }
    return false;
}

}  // namespace ape

std::optional<Tags> or_tail(const std::optional<Tags>& earlier, const Src& src) {
    Tags t = earlier ? *earlier : Tags{};
    if (src.size > 0) src.at(src.size - std::min(src.size, tail_read), tail_read);
    std::optional<Bytes> v1;
    std::uint64_t end = src.size;
    if (src.size > 127) {
        auto b = src.at(src.size - 128, 128);
        if (b && b->size() == 128 && b->starts_with("TAG")) {
            v1 = std::move(b);
            end = src.size - 128;
        }
    }
    ape::walk(src, end, [&](const ape::Item& it) {
        if (it.key == "COVER ART (FRONT)" && it.type == 1) {
            // A picture from the earlier tags is kept.
            if (!t.picture) t.picture = ape_cover(src, it);
        } else if (it.type == 0 && it.value_size <= ape_text_cap) {
            if (auto v = src.exact(it.value_pos, it.value_size)) {
                auto text = kestrum_sys::unicode::lenient(*v);
                const std::string& key = it.key == "DISC" ? "DISCNUMBER" : it.key == "TRACK" ? "TRACKNUMBER" : it.key;
                t.set(key, bytes::upto_nul(text));
            }
        }
        // False keeps the walk going. Items already applied stay even if a later one is damaged.
        return false;
    });
    if (v1) {
        std::string_view b = *v1;
        t.set("TITLE", wav::text(b.substr(3, 30)));
        t.set("ARTIST", wav::text(b.substr(33, 30)));
        t.set("ALBUM", wav::text(b.substr(63, 30)));
        // A zero at 125 followed by a nonzero byte marks the ID3v1.1 form, where the comment gives
        // up its last byte for the track: a byte of 7 becomes "7".
        if (b[125] == '\0' && b[126] != '\0') t.set("TRACKNUMBER", std::to_string(u8(b, 126)));
    }
    if (t == Tags{}) return std::nullopt;
    return t;
}

}  // namespace kestrum_scan::tags::id3_old
