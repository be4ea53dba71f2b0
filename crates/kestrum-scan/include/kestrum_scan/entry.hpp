#pragma once
// One library file and the four media kinds. An entry is named first from its folders and
// file name (Entry::from_path), then, for read music and video files, from its tags (meta.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum_scan/subs.hpp"

namespace kestrum_scan::entry {

// A section (top folder under media/) or a file type. Converts to its Value, so it can be
// compared with Kind::Music and switched on.
struct Kind {
    enum Value : std::uint8_t { Music = 0, Video = 1, Images = 2, Docs = 3 };

    Value value = Music;

    constexpr Kind() = default;
    constexpr Kind(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    // "music", "video", "images" or "docs", exactly (case-sensitive).
    static std::optional<Kind> from_section(std::string_view folder);
};

// The names an entry takes when neither its folders nor its tags give one.
inline constexpr std::string_view unknown_artist = "Unknown artist";
inline constexpr std::string_view unknown_album = "Unknown album";

// The kind of a file by its extension (text after the last "."), ASCII case ignored.
std::optional<Kind> kind_of(std::string_view name);

struct Entry {
    std::string path;    // "media/<section>/...", "/" separated
    std::string artist;  // unknown_artist when nothing better is known
    std::string album;   // unknown_album when nothing better is known
    std::string title;
    std::optional<std::string> cover;   // picked folder image or fetched cover, root-relative
    std::vector<subs::Sub> subs;        // sorted by language, then path
    std::optional<std::string> lyrics;  // sidecar .lrc, or `path` itself for embedded lyrics
    std::optional<std::string> poster;
    std::optional<std::uint32_t> track;
    std::optional<std::uint32_t> disc;
    std::optional<std::int32_t> track_gain;  // hundredths of a dB
    std::optional<std::int32_t> album_gain;  // hundredths of a dB
    std::optional<std::uint32_t> secs;       // play length in whole seconds
    bool cover_in_tags = false;
    Kind section;
    Kind kind;

    // Named from folders and file name. `comps` are the path components below media/, the
    // section folder first and the file name last (at least two).
    static Entry from_path(std::string path, Kind section, Kind kind, std::span<const std::string> comps);

    bool operator==(const Entry&) const = default;
};

}  // namespace kestrum_scan::entry
