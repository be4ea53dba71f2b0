#pragma once
// CUE sheets: the text form, and the sheet file that lies beside a media file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum_scan/chapters.hpp"

namespace kestrum_scan::chapters::cue {

// One TRACK of a sheet while it is parsed.
struct Track {
    std::optional<std::uint64_t> start;  // ms, from the first valid INDEX 01
    std::string file;                    // the FILE current when the track began
    std::string title;
    std::string performer;
};

// The tracks that belong to the media file named `media_name` ("" for a sheet embedded in
// the media file itself), as chapters in sheet order; titles may still be empty.
std::vector<Chapter> parse(std::string_view text, std::string_view media_name);

// Whether a CUE sheet named `cue_name` belongs to the media file `media_name`
// (Album.cue or Album.flac.cue for Album.flac, letter case ignored).
bool matches(std::string_view cue_name, std::string_view media_name);

// The chapters of the CUE sheet file beside the media file; nothing when no readable sheet
// belongs to it. With `confined`, `media` is a canonical path and a sheet counts only when the
// handle it is read through lies in that very folder (a folder swapped for a link meanwhile
// gives nothing).
std::optional<std::vector<Chapter>> beside(const std::filesystem::path& media, bool confined = false);

// The largest sheet read, as a file or as an embedded item.
inline constexpr std::uint64_t sheet_cap = 262144;

}  // namespace kestrum_scan::chapters::cue
