#pragma once
// Titles that carry the artist as well: "Artist - Title".
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrum_scan::meta_name {

// Split at the first " - "; none when either side is empty after trimming.
std::optional<std::pair<std::string, std::string>> artist_title(std::string_view text);
// Takes the artist from such a title when it is unknown, or drops a repeated artist.
void name_artist(std::string& artist, std::string& title);

}  // namespace kestrum_scan::meta_name
