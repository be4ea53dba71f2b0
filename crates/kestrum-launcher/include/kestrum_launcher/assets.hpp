#pragma once
// What the launcher serves besides plain stick files: the embedded player page, chapter
// lists, and subtitles and lyrics as text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrum_launcher::assets {

// The embedded page file for a request path ("/" is index.html; "/library.js" is empty, so
// that a served page always asks the launcher for the library): (file name, bytes).
std::optional<std::pair<std::string_view, std::string_view>> asset(std::string_view path);

// The chapter list JSON of the media file that `path` (after "/chapters") names.
std::optional<std::string> chapters(const std::filesystem::path& root, std::string_view path);

// Embedded lyrics of a music file, or a subtitle or lyrics file as WebVTT-ready text.
std::optional<std::string> subtitle(const std::filesystem::path& root, std::string_view path);

}  // namespace kestrum_launcher::assets
