/*
 * Builds an entry from the parts of its path and tells media kinds apart by extension. The section
 * comes from a folder name and the kind from the file name, and the two are kept apart, so an
 * image below the music folder can have a music section and an image kind. from_path takes artist,
 * album and disc from the folders, and track and title from the file name.
 */
#include "kestrum_scan/entry.hpp"

#include <array>

#include "kestrum_scan/meta.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::entry {

namespace relpath = kestrum_sys::relpath;

namespace {

struct Row {
    std::string_view ext;
    Kind::Value kind;
};

// Extensions stand here without the dot; kind_of ignores ASCII case when it compares them. The row
// count is part of the type, so a further row needs the 27 raised.
constexpr std::array<Row, 27> file_types{{
    {"mp3", Kind::Music},   {"flac", Kind::Music}, {"ogg", Kind::Music},   {"oga", Kind::Music},
    {"opus", Kind::Music},  {"m4a", Kind::Music},  {"m4b", Kind::Music},   {"wav", Kind::Music},
    {"aac", Kind::Music},   {"mka", Kind::Music},  {"weba", Kind::Music},  {"mp4", Kind::Video},
    {"mkv", Kind::Video},   {"webm", Kind::Video}, {"mov", Kind::Video},   {"avi", Kind::Video},
    {"m4v", Kind::Video},   {"jpg", Kind::Images}, {"jpeg", Kind::Images}, {"png", Kind::Images},
    {"webp", Kind::Images}, {"gif", Kind::Images}, {"avif", Kind::Images}, {"pdf", Kind::Docs},
    {"txt", Kind::Docs},    {"md", Kind::Docs},    {"epub", Kind::Docs},
}};

}  // namespace

std::optional<Kind> Kind::from_section(std::string_view folder) {
    if (folder == "music") return Kind::Music;
    if (folder == "video") return Kind::Video;
    if (folder == "images") return Kind::Images;
    if (folder == "docs") return Kind::Docs;
    return std::nullopt;
}

std::optional<Kind> kind_of(std::string_view name) {
    const auto ext = relpath::extension_of(name);
    if (!ext || ext->empty()) return std::nullopt;
    for (const auto& row : file_types)
        if (kestrum_sys::unicode::ascii_iequal(*ext, row.ext)) return row.kind;
    return std::nullopt;
}

Entry Entry::from_path(std::string path, Kind section, Kind kind, std::span<const std::string> comps) {
    // Between the section folder and the file name; the caller guarantees two components, but
    // a shorter list simply has no folders.
    std::span<const std::string> folders;
    // For music, A, B, x.mp3 the length is 4 - 2 = 2, which leaves A and B. With exactly two
    // components the span is empty.
    if (comps.size() >= 2) folders = comps.subspan(1, comps.size() - 2);
    const std::string_view name = comps.empty() ? std::string_view{} : std::string_view{comps.back()};

    Entry e;
    // name and folders view comps and not path, so path can be moved away first.
    e.path = std::move(path);
    auto [artist, album] = meta::artist_album(folders);
    e.artist = std::move(artist);
    e.album = std::move(album);
    auto [track, title] = meta::track_title(name);
    e.track = track;
    e.title = std::move(title);
    e.disc = meta::disc(folders);
    e.section = section;
    e.kind = kind;
    return e;
}

}  // namespace kestrum_scan::entry
