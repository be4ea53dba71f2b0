#pragma once
// Poster images of videos: Film.jpg, Film-poster.jpg or Film.poster.png beside Film.mkv.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kestrum_scan/subs.hpp"

namespace kestrum_scan::poster {

// The stem without a trailing ".poster" or "-poster" (ASCII case ignored).
std::string_view base(std::string_view name);
std::optional<std::string> for_video(std::string_view entry_path, const Folders& images);
bool is_poster(std::string_view name, const std::set<std::string, std::less<>>& video_stems);

}  // namespace kestrum_scan::poster
