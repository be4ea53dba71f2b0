#pragma once
// ID3v2.3 and ID3v2.4 tags, and the ID3 text decoding shared with the older ID3 reader and the
// chapter readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::id3 {

// The tag at the start of the window (major version 3 or 4). A picture locator counts from
// the window's start.
std::optional<Tags> read(const Src& src);

// Frame text: an encoding byte (0 Latin-1, 1 UTF-16 with byte-order mark, 2 UTF-16BE,
// anything else UTF-8) followed by the text. Nothing only for empty input.
std::optional<std::string> decode(std::string_view bytes);
// decode(), cut at the first U+0000.
std::optional<std::string> text(std::string_view bytes);
// UTF-16 without an encoding byte; a leading byte-order mark overrides the default order.
std::string utf16(std::string_view bytes, bool big_endian);
// 7 bits per byte, big-endian, 1 to 4 bytes (more are ignored); no bytes give 0.
std::uint32_t synchsafe(std::string_view bytes);

namespace sylt {
// Synchronised lyrics with millisecond times as LRC lines.
std::optional<std::string> lrc(std::string_view frame);
}  // namespace sylt

}  // namespace kestrum_scan::tags::id3
