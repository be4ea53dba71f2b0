/*
 * Walks the RIFF chunks of a WAV file, taking tags from an embedded ID3 chunk and from LIST chunks
 * of kind INFO. Both are collected separately and merged at the end, so their order in the file
 * does not matter: ID3 fields win and INFO fills the gaps.
 */
#include "kestrum_scan/tags/wav.hpp"

#include <algorithm>

#include "kestrum_scan/tags/id3.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::tags::wav {

namespace {

constexpr int chunk_cap = 64;
constexpr std::uint64_t info_cap = 65536;

// Entries are an id, a length and a value padded to even length: a 5-byte value at 0 puts the next
// entry at 14. An entry longer than the remaining bytes ends the walk.
void info(std::string_view b, Tags& t) {
    std::size_t i = 0;
    while (b.size() - i >= 8) {
        auto id = b.substr(i, 4);
        std::uint64_t j = bytes::le32(b, i + 4);
        if (j > b.size() - i - 8) return;
        auto value = text(b.substr(i + 8, static_cast<std::size_t>(j)));
        const char* key = id == "INAM"                     ? "TITLE"
                          : id == "IART"                   ? "ARTIST"
                          : id == "IPRD"                   ? "ALBUM"
                          : (id == "IPRT" || id == "ITRK") ? "TRACKNUMBER"
                                                           : nullptr;
        if (key && !value.empty()) t.set(key, value);
        std::uint64_t next = i + 8 + j + (j & 1);
        if (next > b.size() || b.size() - next < 4) return;
        i = static_cast<std::size_t>(next);
    }
}

}  // namespace

// Text that is not valid UTF-8 is taken as Latin-1, so a lone E9 byte becomes é.
std::string text(std::string_view b) {
    b = bytes::upto_nul(b);
    std::string s = kestrum_sys::unicode::is_valid(b) ? std::string(b) : bytes::latin1(b);
    return std::string(kestrum_sys::unicode::trim(s));
}

std::optional<Tags> read(const Src& src) {
    Tags from_info;
    std::optional<Tags> from_id3;
    std::uint64_t p = 12;
    for (int n = 0; n < chunk_cap; ++n) {
        auto h = src.exact(p, 8);
        if (!h) break;
        auto id = std::string_view(*h).substr(0, 4);
        std::uint64_t declared = bytes::le32(*h, 4);
        std::uint64_t body = p + 8;
        // Cuts a declared size that runs past the end of the file; the first test keeps the
        // subtraction from wrapping.
        std::uint64_t size = body >= src.size ? 0 : std::min(declared, src.size - body);
        if ((id == "ID3 " || id == "id3 ") && !from_id3) {
            if (auto v = src.view(body, size)) {
                from_id3 = id3::read(*v);
                // The ID3 reader counts from the start of the chunk body, so the picture is moved
                // to its place in the whole file.
                if (from_id3 && from_id3->picture) from_id3->picture->offset += src.base + body;
            }
        } else if (id == "LIST" && size >= 4) {
            auto kind = src.exact(body, 4);
            if (kind && *kind == "INFO")
                if (auto b = src.at(body + 4, std::min(size - 4, info_cap))) info(*b, from_info);
        }
        p = body + size + (size & 1);
    }
    Tags t = from_id3 ? *from_id3 : Tags{};
    if (!t.title) t.title = from_info.title;
    if (!t.artist) t.artist = from_info.artist;
    if (!t.album) t.album = from_info.album;
    if (!t.track) t.track = from_info.track;
    if (t == Tags{}) return std::nullopt;
    return t;
}

}  // namespace kestrum_scan::tags::wav
