#pragma once
// Naming an entry from its folders, its file name and its tags.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kestrum_scan/entry.hpp"
#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::meta {

// Folders between the section folder and the file name: artist, then album.
std::pair<std::string, std::string> artist_album(std::span<const std::string> folders);
// "01 - Song.mp3" gives track 1 and title "Song".
std::pair<std::optional<std::uint32_t>, std::string> track_title(std::string_view name);
// From a third folder such as "CD2" or "Disc 1".
std::optional<std::uint32_t> disc(std::span<const std::string> folders);
// Tags refine an entry named from its path; folder names win over tag names.
void apply_tags(entry::Entry& e, std::optional<tags::Tags> tags);

}  // namespace kestrum_scan::meta
