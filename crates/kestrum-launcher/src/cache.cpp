/*
 * Builds entity tags and judges the conditional headers against them. A change of path, size or
 * modification time gives a different tag text, apart from hash collisions, so comparing strings
 * is enough.
 */
#include "kestrum_launcher/cache.hpp"

#include "kestrum_launcher/http.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_launcher::cache {

using http::trim_ows;
using kestrum_sys::text::append_hex;

std::string etag(char kind, const std::filesystem::path& path, std::uint64_t size, std::int64_t mtime_ns) {
    std::string t = "\"";
    t += kind;
    append_hex(t, kestrum_sys::text::fnv1a(kestrum_sys::fs::to_utf8(path)));
    t += '-';
    append_hex(t, size);
    t += '-';
    // Times before 1970 become 0, since a negative value cast to unsigned would turn into a huge
    // number.
    append_hex(t, mtime_ns < 0 ? 0 : static_cast<std::uint64_t>(mtime_ns));
    t += '"';
    return t;
}

bool fresh(std::optional<std::string_view> if_none_match, std::string_view tag) {
    if (!if_none_match) return false;
    std::string_view v = *if_none_match;
    while (true) {
        auto comma = v.find(',');
        // Without a comma, find gives npos and substr takes the whole rest, so the last piece
        // needs no special case.
        std::string_view piece = trim_ows(v.substr(0, comma));
        if (piece == "*") return true;
        while (piece.starts_with("W/")) piece.remove_prefix(2);
        if (piece == tag) return true;
        if (comma == std::string_view::npos) return false;
        v.remove_prefix(comma + 1);
    }
}

std::optional<std::string_view> range(std::optional<std::string_view> range_value,
                                      std::optional<std::string_view> if_range, std::string_view tag) {
    if (!if_range) return range_value;
    // Unlike in fresh, "W/" is not stripped, so a weak tag never matches and the range is dropped.
    if (trim_ows(*if_range) == tag) return range_value;
    return std::nullopt;
}

}  // namespace kestrum_launcher::cache
