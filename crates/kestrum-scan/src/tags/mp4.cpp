/*
 * Reads iTunes-style tags by descending through moov, udta, meta and ilst with child, then walking
 * the items of ilst. An item's value sits in its data box, behind 8 bytes of type and locale. A
 * missing container or a failed header read gives nothing, while an ilst without known items gives
 * an empty set of tags.
 */
#include "kestrum_scan/tags/mp4.hpp"

#include <algorithm>

#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::tags::mp4 {

namespace {

constexpr std::uint64_t text_cap = 65536;
constexpr std::uint64_t freeform_cap = 256;
// No real file has this many sibling boxes or items; the walks end here even if every box is tiny.
constexpr int box_cap = 1000000;
constexpr int item_cap = 100000;

}  // namespace

// Searches the sibling boxes between start and end and returns the payload of the first one of
// this type. A matching box that runs past end is cut there; another box that does so ends the
// search.
std::optional<Range> child(const Src& src, std::uint64_t start, std::uint64_t end, std::string_view type) {
    if (end < start || end - start < 8) return std::nullopt;
    std::uint64_t a = start;
    for (int n = 0; n < box_cap; ++n) {
        auto b = src.at(a, 16);
        if (!b || b->size() < 8) return std::nullopt;
        std::uint64_t size = bytes::be32(*b, 0);
        std::uint64_t head = 8;
        // Size 1 means the real size is in the next 8 bytes, making the header 16 long; size 0
        // means the box runs to the end of its parent.
        if (size == 1) {
            if (b->size() < 16) return std::nullopt;
            size = bytes::be64(*b, 8);
            if (size < 16) return std::nullopt;
            head = 16;
        } else if (size == 0) {
            size = end - a;
        } else if (size < 8) {
            return std::nullopt;
        }
        std::uint64_t box_end = bytes::sat_add(a, size);
        if (std::string_view(*b).substr(4, 4) == type) {
            std::uint64_t e = std::min(end, box_end);
            return Range{std::min(bytes::sat_add(a, head), e), e};
        }
        // The first test keeps the subtraction from wrapping. With end 200, a box at 100 of size
        // 24 moves the search to 124, while one of size 96 leaves 4 bytes, too few for a header.
        if (box_end > end || end - box_end < 8) return std::nullopt;
        a = box_end;
    }
    return std::nullopt;
}

// Skips 8 bytes of type and locale and 2 unused ones. A value of 00 00 00 03 00 0C gives 3; the
// total, 12, is not read, and a number of 0 counts as none.
std::optional<std::uint32_t> pair(const Src& src, std::uint64_t data_payload) {
    if (data_payload > UINT64_MAX - 10) return std::nullopt;
    auto b = src.exact(data_payload + 10, 2);
    if (!b) return std::nullopt;
    auto v = bytes::be16(*b, 0);
    if (v == 0) return std::nullopt;
    return v;
}

std::optional<Tags> read(const Src& src) {
    auto moov = child(src, 0, src.size, "moov");
    if (!moov) return std::nullopt;
    auto udta = child(src, moov->start, moov->end, "udta");
    if (!udta) return std::nullopt;
    auto meta = child(src, udta->start, udta->end, "meta");
    if (!meta || meta->end - meta->start < 4) return std::nullopt;
    // meta opens with 4 bytes of version and flags before its child boxes.
    auto ilst = child(src, meta->start + 4, meta->end, "ilst");
    if (!ilst) return std::nullopt;
    Tags t;
    std::uint64_t pos = ilst->start;
    for (int n = 0; n < item_cap && ilst->end - pos >= 8; ++n) {
        auto h = src.exact(pos, 8);
        if (!h) return std::nullopt;
        std::uint64_t isize = bytes::be32(*h, 0);
        // Items have no special sizes here: 0 and 1 also end the walk, keeping the tags found so
        // far.
        if (isize < 8) break;
        std::uint64_t iend = std::min(ilst->end, bytes::sat_add(pos, isize));
        auto type = std::string_view(*h).substr(4, 4);
        if (auto data = child(src, pos + 8, iend, "data")) {
            std::uint64_t vstart = std::min(bytes::sat_add(data->start, 8), data->end);
            std::uint64_t vlen = data->end - vstart;
            auto text = [&](std::uint64_t cap) -> std::string {
                auto b = src.at(vstart, std::min(vlen, cap));
                return b ? kestrum_sys::unicode::lenient(*b) : std::string();
            };
            // The number pair needs 12 payload bytes; anything shorter is no number.
            auto number = [&] { return data->end - data->start >= 12 ? pair(src, data->start) : std::nullopt; };
            // The literals for ART and alb are split because A and a are hex digits and would be
            // taken into the \xA9 escape.
            if (type == "\xA9nam")
                t.set("TITLE", text(text_cap));
            else if (type ==
                     "\xA9"
                     "ART")
                t.set("ARTIST", text(text_cap));
            else if (type == "aART")
                t.set("ALBUMARTIST", text(text_cap));
            else if (type ==
                     "\xA9"
                     "alb")
                t.set("ALBUM", text(text_cap));
            else if (type == "\xA9lyr")
                t.set("LYRICS", text(text_cap));
            else if (type == "trkn")
                t.track = number();
            else if (type == "disk")
                t.disc = number();
            else if (type == "covr") {
                // The first cover is kept, whereas a later trkn or disk item replaces the number
                // of an earlier one.
                if (!t.picture) {
                    auto ind = src.exact(data->start, 4);
                    if (!ind) return std::nullopt;
                    auto kind = bytes::be24(*ind, 1);
                    t.picture = Picture{kind == 14 ? "image/png" : "image/jpeg", vstart, vlen};
                }
            } else if (type == "----") {
                // A freeform item carries its field name in a name box, again behind 4 bytes of
                // version and flags.
                if (auto name = child(src, pos + 8, iend, "name")) {
                    std::string key;
                    if (name->end - name->start > 4)
                        if (auto b = src.at(name->start + 4, std::min(name->end - name->start - 4, freeform_cap)))
                            key = kestrum_sys::unicode::lenient(*b);
                    t.set(key, text(freeform_cap));
                }
            }
        }
        // An overrunning item was read up to the end of ilst but is the last; stopping here keeps
        // pos within ilst, so the loop test cannot wrap.
        if (isize > ilst->end - pos) break;
        pos += isize;
    }
    return t;
}

}  // namespace kestrum_scan::tags::mp4
