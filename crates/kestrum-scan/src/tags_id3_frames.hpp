#pragma once
// Pieces of ID3 frame parsing shared by the version 2 and version 3/4 readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::id3::frames {

// Read limits shared by every ID3 version: a text or comment frame, lyrics, the head of a
// picture frame, and the frames walked (far beyond any real tag; the tag size bounds it too).
inline constexpr std::uint64_t text_cap = 65536;
inline constexpr std::uint64_t lyrics_cap = 262144;
inline constexpr std::uint64_t picture_head_cap = 1024;
inline constexpr int frame_cap = 100000;

// Position right after the terminator of a text that starts at `from`: one zero byte, or for
// the UTF-16 encodings (1 and 2) a pair of zero bytes at an even distance.
std::optional<std::size_t> after_terminator(std::string_view b, std::size_t from, std::uint8_t enc);
// Unsynchronised bytes as written before: every zero byte right after an FF byte dropped.
std::string resync(std::string_view b);
// A bare word such as PNG becomes image/png, and image/jpg becomes image/jpeg.
std::string repair_mime(std::string mime);
// The locator cut to end at `end` (both from the start of the file); nothing when it starts there or later.
std::optional<Picture> clamp(Picture p, std::uint64_t end);

}  // namespace kestrum_scan::tags::id3::frames
