#pragma once
// Pieces of ID3 frame parsing shared by the version 2 and version 3/4 readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::id3::frames {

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
