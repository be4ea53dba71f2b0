/*
 * Derives an entry's artist, album, track, title and disc from folder and file names, and merges
 * embedded tags over them. When there are too few folders, the names unknown_artist and
 * unknown_album stand in. apply_tags compares against the same two markers to see which names it
 * may replace, so it expects an entry already filled in.
 */
#include "kestrum_scan/meta.hpp"

#include "kestrum_scan/subs.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::meta {

namespace {

using entry::unknown_album;
using entry::unknown_artist;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_track_sep(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::pair<std::string, std::string> artist_album(std::span<const std::string> folders) {
    if (folders.empty()) return {std::string(unknown_artist), std::string(unknown_album)};
    if (folders.size() == 1) return {folders[0], std::string(unknown_album)};
    return {folders[0], folders[1]};
}

std::pair<std::optional<std::uint32_t>, std::string> track_title(std::string_view name) {
    const std::string_view stem = kestrum_sys::unicode::trim(subs::stem(name));
    std::size_t digits = 0;
    while (digits < stem.size() && is_ascii_digit(stem[digits])) ++digits;
    // One to three digits count as a track number only before a separator: "07 - Song" gives 7 and
    // "Song", while "1979 Song" stays whole.
    if (digits >= 1 && digits <= 3 && digits < stem.size() && is_track_sep(stem[digits])) {
        std::size_t pos = digits;
        while (pos < stem.size() && is_track_sep(stem[pos])) ++pos;
        const std::string_view rest = kestrum_sys::unicode::trim(stem.substr(pos));
        // A stem such as "12 -" has nothing after its separators, so all of it becomes the title.
        if (!rest.empty()) {
            const auto n = kestrum_sys::text::decimal(stem.substr(0, digits), 999, kestrum_sys::text::Plus::refused);
            return {static_cast<std::uint32_t>(n.value_or(0)), std::string(rest)};
        }
    }
    return {std::nullopt, std::string(stem)};
}

std::optional<std::uint32_t> disc(std::span<const std::string> folders) {
    if (folders.size() < 3) return std::nullopt;
    const std::string f = kestrum_sys::unicode::ascii_lower(folders[2]);
    std::string_view rest = f;
    if (rest.size() > 3 && (rest.starts_with("disc") || rest.starts_with("disk")))
        rest.remove_prefix(4);
    else if (rest.starts_with("cd"))
        rest.remove_prefix(2);
    else
        return std::nullopt;
    while (!rest.empty() && is_track_sep(rest.front())) rest.remove_prefix(1);
    // "Disc 02" leaves "02" and gives 2; "discography" leaves "ography", which is too long.
    if (rest.size() > 2) return std::nullopt;
    const auto n = kestrum_sys::text::decimal(rest, 99, kestrum_sys::text::Plus::refused);
    if (!n || *n == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

void apply_tags(entry::Entry& e, std::optional<tags::Tags> tags) {
    if (!tags) return;
    auto& t = *tags;
    if (t.title) e.title = std::move(*t.title);
    if (t.track) e.track = t.track;
    if (t.disc) e.disc = t.disc;
    // Unlike the fields above, both gains are overwritten even when the tags have none.
    e.track_gain = t.track_gain ? t.track_gain : t.sound_check_gain;
    e.album_gain = t.album_gain;
    // An artist taken from a folder is kept; tags only replace the marker, with the album artist
    // preferred.
    if (e.artist == unknown_artist) {
        if (t.album_artist)
            e.artist = std::move(*t.album_artist);
        else if (t.artist)
            e.artist = std::move(*t.artist);
    }
    if (e.album == unknown_album && t.album) e.album = std::move(*t.album);
    e.cover_in_tags = t.picture.has_value();
    if (t.lyrics) e.lyrics = e.path;
}

}  // namespace kestrum_scan::meta
