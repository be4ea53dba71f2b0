#pragma once
// The static player page: the page files and library.js written into a folder, so the page
// opens from the stick's files without the launcher. Everything the launcher would answer
// on request (embedded covers, lyrics, subtitles, chapters) is folded in.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_manager::static_page {

// Writes the extracted covers, the page files and library.js; gives the root-relative paths
// written, in writing order, or the first I/O error.
std::expected<std::vector<std::string>, std::string> write(const std::filesystem::path& folder);

// Takes the embedded picture of the track out into cache/covers/embedded/; gives its
// root-relative path (appended to written when newly written), or nothing without a
// readable picture.
std::expected<std::optional<std::string>, std::string> extract(const std::filesystem::path& folder,
                                                               std::string_view track,
                                                               std::vector<std::string>& written);

// The file's text as stored inline (SRT turned into WebVTT), at most 4 MiB of it.
std::optional<std::string> vtt(const std::filesystem::path& file);

// Writes the bytes through a part file of their own beside the path and a rename.
std::expected<void, std::string> put(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrum_manager::static_page
