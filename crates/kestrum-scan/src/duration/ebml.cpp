/*
 * Reads just enough EBML to locate one top-level Matroska element and to list the codec ids of its
 * tracks. header() decodes a single element head, and the file walk and the in-memory kids() both
 * build on it. find() steps through the segment's children and, once it reaches media data or its
 * step limit, turns to the seek index for a position. Elements found through that index have their
 * id checked again, since a stated position may point elsewhere. Positions in the index count from
 * the start of the segment's data, not of the file.
 */
#include "kestrum_scan/duration/ebml.hpp"

#include <bit>

#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::duration::ebml {

namespace {

// The longest head header() accepts: 4 bytes of id and 8 of size.
constexpr std::size_t head_read = 12;
constexpr int walk_limit = 64;

std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
    if (b > UINT64_MAX - a) return std::nullopt;
    return a + b;
}

std::optional<Header> head_at(const tags::Src& src, std::uint64_t pos) {
    auto b = src.at(pos, head_read);
    if (!b || b->empty()) return std::nullopt;
    return header(*b, 0);
}

}  // namespace

// The leading zero bits of the first byte give the length of each field. In 1A 45 DF A3 9F the id
// takes 4 bytes and keeps its marker bit, while the size takes 1 byte and loses it: 9F becomes 31,
// and length is 5.
std::optional<Header> header(std::string_view bytes, std::size_t pos) {
    const std::size_t n = bytes.size();
    if (pos >= n) return std::nullopt;
    const auto b0 = static_cast<std::uint8_t>(bytes[pos]);
    // A smaller first byte would mean an id of more than 4 bytes.
    if (b0 < 0x10) return std::nullopt;
    const std::size_t id_len = 1 + static_cast<std::size_t>(std::countl_zero(b0));
    if (id_len > n - pos) return std::nullopt;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < id_len; ++i) id = (id << 8) | static_cast<std::uint8_t>(bytes[pos + i]);

    const std::size_t spos = pos + id_len;
    if (spos >= n) return std::nullopt;
    const auto s0 = static_cast<std::uint8_t>(bytes[spos]);
    if (s0 == 0) return std::nullopt;
    const std::size_t size_len = 1 + static_cast<std::size_t>(std::countl_zero(s0));
    if (size_len > n - spos) return std::nullopt;
    std::uint64_t value = s0 & (0xFFu >> size_len);
    for (std::size_t i = 1; i < size_len; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[spos + i]);
    // A size with all value bits set means unknown, for example FF in one byte. The size field
    // then holds no real length, so callers must look at known first.
    const std::uint64_t all_ones = (std::uint64_t{1} << (7 * size_len)) - 1;

    Header h;
    h.known = value != all_ones;
    h.size = value;
    h.id = id;
    h.length = id_len + size_len;
    return h;
}

// The returned data are views into bytes, which must outlive them. A malformed, overrunning or
// unknown-size child ends the list, and the children before it are kept.
std::vector<Kid> kids(std::string_view bytes) {
    std::vector<Kid> out;
    std::size_t pos = 0;
    // Every child takes at least two bytes, so the loop ends on its own; the cap keeps the list
    // small for crafted data made of empty elements.
    while (pos < bytes.size() && out.size() < 65536) {
        auto h = header(bytes, pos);
        if (!h || !h->known) break;
        const std::size_t start = pos + h->length;
        if (h->size > bytes.size() - start) break;
        const auto len = static_cast<std::size_t>(h->size);
        out.push_back({h->id, bytes.substr(start, len)});
        pos = start + len;
    }
    return out;
}

std::optional<std::string_view> first(const std::vector<Kid>& list, std::uint32_t id) {
    for (const auto& k : list)
        if (k.id == id) return k.data;
    return std::nullopt;
}

// Big-endian, up to 8 bytes; an empty element reads as 0.
std::optional<std::uint64_t> uint(std::string_view bytes) {
    if (bytes.size() > 8) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : bytes) v = (v << 8) | static_cast<std::uint8_t>(c);
    return v;
}

std::optional<Range> at_id(const tags::Src& src, std::uint64_t pos, std::uint32_t id) {
    auto h = head_at(src, pos);
    if (!h || h->id != id || !h->known) return std::nullopt;
    auto start = add(pos, h->length);
    if (!start) return std::nullopt;
    return Range{*start, h->size};
}

std::vector<Seek> entries(const tags::Src& src, std::uint64_t start, std::uint64_t size) {
    std::vector<Seek> out;
    auto data = src.at(start, size);
    if (!data) return out;
    for (const auto& seek : kids(*data)) {
        if (seek.id != id_seek) continue;
        auto inner = kids(seek.data);
        auto sid = first(inner, id_seek_id);
        auto spos = first(inner, id_seek_position);
        // An entry lacking its id or its position is skipped, and the others still count.
        if (!sid || !spos) continue;
        auto idv = uint(*sid);
        auto posv = uint(*spos);
        if (!idv || !posv || *idv > UINT32_MAX) continue;
        out.push_back({static_cast<std::uint32_t>(*idv), *posv});
    }
    return out;
}

std::optional<Range> find(const tags::Src& src, std::uint32_t id) {
    auto ebml_head = head_at(src, 0);
    if (!ebml_head || !ebml_head->known) return std::nullopt;
    auto seg_pos = add(ebml_head->length, ebml_head->size);
    if (!seg_pos) return std::nullopt;
    auto seg = head_at(src, *seg_pos);
    // An unknown segment size is accepted, as live recordings have one; the walk does not need it.
    if (!seg || seg->id != id_segment) return std::nullopt;
    auto base = add(*seg_pos, seg->length);
    if (!base) return std::nullopt;
    const std::uint64_t s = *base;

    std::vector<Seek> seeks;
    bool seen_seek_head = false;
    std::uint64_t pos = s;
    for (int visited = 0; visited < walk_limit; ++visited) {
        auto h = head_at(src, pos);
        if (!h) return std::nullopt;
        auto data = add(pos, h->length);
        if (!data) return std::nullopt;
        // This test comes before the cluster test, so asking for a cluster would find it.
        if (h->id == id) {
            if (!h->known) return std::nullopt;
            return Range{*data, h->size};
        }
        // Media data starts here, and stepping over it could use up the limit. Leaving before the
        // size test also copes with clusters of unknown size.
        if (h->id == id_cluster) break;
        if (!h->known) return std::nullopt;
        if (h->id == id_seek_head && !seen_seek_head) {
            seen_seek_head = true;
            seeks = entries(src, *data, h->size);
        }
        auto next = add(*data, h->size);
        if (!next) return std::nullopt;
        pos = *next;
    }

    auto follow = [&](const std::vector<Seek>& list, std::uint32_t want) -> std::optional<std::uint64_t> {
        for (const auto& e : list)
            if (e.id == want) return add(s, e.position);
        return std::nullopt;
    };
    // The first entry for the id decides; if its position does not hold that element, no other
    // entry is tried.
    for (const auto& e : seeks) {
        if (e.id != id) continue;
        auto at = add(s, e.position);
        if (!at) return std::nullopt;
        return at_id(src, *at, id);
    }
    // The index may point to a second index. That one is followed once and no further, so indexes
    // that refer to each other cannot loop.
    for (const auto& e : seeks) {
        if (e.id != id_seek_head) continue;
        auto at = add(s, e.position);
        if (!at) return std::nullopt;
        auto second = at_id(src, *at, id_seek_head);
        if (!second) return std::nullopt;
        auto target = follow(entries(src, second->start, second->size), id);
        if (!target) return std::nullopt;
        return at_id(src, *target, id);
    }
    return std::nullopt;
}

std::vector<std::string> codec_ids(std::string_view tracks) {
    std::vector<std::string> out;
    for (const auto& entry : kids(tracks)) {
        if (entry.id != id_track_entry) continue;
        // The list from kids() is temporary, but the view taken from it points into tracks and
        // stays valid.
        auto codec = first(kids(entry.data), id_codec_id);
        if (!codec) continue;
        std::string text = kestrum_sys::unicode::lenient(*codec);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace kestrum_scan::duration::ebml
