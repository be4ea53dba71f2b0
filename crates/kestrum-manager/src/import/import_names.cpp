/*
 * Works on path text alone, without opening a file, in two independent halves. One turns a foreign
 * name into one that can be stored, by replacing characters, trimming, stepping around reserved
 * names and finally cutting to length. The other guesses artist, album, disc, track and title from
 * the folders and the file name, and leaves artist and album unset where the folders are too few
 * or too generic.
 */
#include <algorithm>
#include <array>

#include "kestrum_manager/prepare/fsinfo/names.hpp"
#include "kestrum_manager/import/import.hpp"
#include "kestrum_scan/meta.hpp"
#include "kestrum_scan/meta_name.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::import::names {

namespace unicode = kestrum_sys::unicode;

namespace {

void drop_trailing_dots_and_blanks(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Cuts a name that is too long for Windows (UTF-16 units) or Linux (bytes), keeping a short
// extension and cutting the stem only between characters.
std::string shorten(const std::string& text) {
    std::string_view ext;
    auto dot = text.rfind('.');
    // The 17 bytes include the dot, so an extension has at most 16 bytes after it. A longer tail
    // counts as part of the stem, and so does a name whose only dot comes first.
    if (dot != std::string::npos && dot != 0 && text.size() - dot <= 17) ext = std::string_view(text).substr(dot);
    std::string_view stem = std::string_view(text).substr(0, text.size() - ext.size());
    auto keep = unicode::fitting(stem, fsinfo::names::name_limit - unicode::utf16_length(ext),
                                 fsinfo::names::name_byte_limit - ext.size());
    std::string out(stem.substr(0, keep));
    // The cut can land just after a blank or a dot, which would then sit right before the
    // extension or end the name.
    drop_trailing_dots_and_blanks(out);
    return out + std::string(ext);
}

}  // namespace

// The order matters: trimming can empty the name, and the underscore for a reserved name makes it
// longer, so the length is checked last. A name of only dots and blanks becomes "_".
std::string safe(std::string_view name) {
    std::u32string chars = unicode::decode(name);
    for (auto& c : chars)
        if (fsinfo::names::forbidden(c)) c = U'_';
    std::string text(unicode::trim(unicode::encode(chars)));
    drop_trailing_dots_and_blanks(text);
    if (text.empty()) return "_";
    if (text.front() == '.') text.front() = '_';
    if (fsinfo::names::reserved(text)) {
        // The underscore goes before the first dot, so a reserved "aux.mp3" becomes "aux_.mp3".
        // Without a dot, min turns npos into the length and the underscore is appended.
        auto dot = std::min(text.find('.'), text.size());
        text = text.substr(0, dot) + "_" + text.substr(dot);
    }
    if (fsinfo::names::fits(text)) return text;
    return shorten(text);
}

std::string_view stem(std::string_view path) { return kestrum_sys::relpath::drop_extension(path); }

// A path without a slash yields nullopt, which callers can tell apart from an empty folder.
std::pair<std::optional<std::string_view>, std::string_view> split(std::string_view path) {
    if (path.find('/') == std::string_view::npos) return {std::nullopt, path};
    return {kestrum_sys::relpath::folder_of(path), kestrum_sys::relpath::name_of(path)};
}

}  // namespace kestrum_manager::import::names

namespace kestrum_manager::import::guess {

namespace unicode = kestrum_sys::unicode;

bool named(std::string_view folder) {
    // Compared with the trimmed, lower-cased folder name, so an entry with a capital letter would
    // never match.
    static constexpr std::array<std::string_view, 24> generic = {
        "mp3",        "mp3s",       "home",         "misc",         "music",        "media",
        "audio",      "songs",      "users",        "itunes",       "public",       "desktop",
        "my music",   "download",   "unsorted",     "my files",     "downloads",    "documents",
        "new folder", "amazon mp3", "my documents", "itunes media", "itunes music", "music library"};
    auto t = unicode::trim(folder);
    if (t.empty()) return false;
    auto low = unicode::lower(t);
    for (auto g : generic)
        if (low == g) return false;
    return true;
}

Guess guess(std::string_view path) {
    std::vector<std::string> parts;
    for (auto part : kestrum_sys::relpath::parts(path)) parts.emplace_back(part);
    // The path needs at least one component, as back() on an empty vector is undefined.
    const std::string file = parts.back();
    parts.pop_back();
    std::size_t n = parts.size();
    Guess g;
    if (n >= 3) {
        g.disc = kestrum_scan::meta::disc(std::span<const std::string>(parts).subspan(n - 3, 3));
        // A disc folder is stepped over, so artist and album come from one level higher. If
        // "Artist/Album/CD 2/x.mp3" yields a disc, n falls from 3 to 2 and the pair is parts[0]
        // and parts[1].
        if (g.disc) --n;
    }
    // Both folders must be telling, or neither is used: "Music/Album/x.mp3" sets no album either.
    if (n >= 2 && named(parts[n - 2]) && named(parts[n - 1])) {
        g.artist = std::string(unicode::trim(parts[n - 2]));
        g.album = std::string(unicode::trim(parts[n - 1]));
    }
    auto [track, title] = kestrum_scan::meta::track_title(file);
    g.track = track;
    g.title = std::move(title);
    // With no artist from the folders, the title's own split supplies it. With one, the prefix is
    // removed only if it repeats that artist, ignoring ASCII case; otherwise the title stays
    // whole.
    if (auto split = kestrum_scan::meta_name::artist_title(g.title)) {
        if (!g.artist) {
            g.artist = std::move(split->first);
            g.title = std::move(split->second);
        } else if (unicode::ascii_iequal(split->first, *g.artist)) {
            g.title = std::move(split->second);
        }
    }
    return g;
}

}  // namespace kestrum_manager::import::guess
