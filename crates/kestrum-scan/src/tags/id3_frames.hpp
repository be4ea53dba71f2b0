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
// A whole-tag unsynchronised tag as it was before stuffing: the header, then the mended body, at
// the offsets a window would use, so the frame walks read it like the file.
struct Mended {
    Bytes b;
    // The tag size to walk: the mended body's length, or the declared size when the file ends
    // inside the tag, so that a frame running past the end fails as it does in the file.
    std::uint64_t size = 0;

    std::optional<Bytes> at(std::uint64_t offset, std::uint64_t want) const;
    std::optional<Bytes> exact(std::uint64_t offset, std::uint64_t len) const;
};
// The tag of `size` body bytes behind the 10-byte header `head`, mended in one read (so at most
// its first MiB); nothing on a read error.
std::optional<Mended> mend(const Src& src, std::string_view head, std::uint64_t size);
// A bare word such as PNG becomes image/png, and image/jpg becomes image/jpeg.
std::string repair_mime(std::string mime);
// The locator cut to end at `end` (both from the start of the file); nothing when it starts there or later.
std::optional<Picture> clamp(Picture p, std::uint64_t end);

}  // namespace kestrum_scan::tags::id3::frames
