/*
 * Splits titles of the form "artist - title" and uses the halves to fill in an unknown artist or
 * to drop a repeated one.
 */
#include "kestrum_scan/meta_name.hpp"

#include "kestrum_scan/entry.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::meta_name {

std::optional<std::pair<std::string, std::string>> artist_title(std::string_view text) {
    // The first separator decides: "A - B - C" gives "A" and "B - C".
    const auto at = text.find(" - ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto artist = kestrum_sys::unicode::trim(text.substr(0, at));
    const auto title = kestrum_sys::unicode::trim(text.substr(at + 3));
    if (artist.empty() || title.empty()) return std::nullopt;
    return std::pair{std::string(artist), std::string(title)};
}

void name_artist(std::string& artist, std::string& title) {
    auto split = artist_title(title);
    if (!split) return;
    if (artist == entry::unknown_artist) {
        artist = std::move(split->first);
        title = std::move(split->second);
    } else if (kestrum_sys::unicode::ascii_iequal(split->first, artist)) {
        // With a known artist the title loses its prefix only if that is the same name, so "Part 1
        // - Dawn" stays whole.
        title = std::move(split->second);
    }
}

}  // namespace kestrum_scan::meta_name
