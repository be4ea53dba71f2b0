#pragma once
// iTunes-style metadata of MP4/M4A files, and the box walker that other MP4 readers share.
#include <cstdint>
#include <optional>
#include <string>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::mp4 {

// A stretch of window offsets [start, end).
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Range&) const = default;
};

// The payload of the first box of `type` (4 bytes, e.g. "moov") among the boxes that follow
// each other from `start`; its end is clamped to `end`.
std::optional<Range> child(const Src& src, std::uint64_t start, std::uint64_t end, std::string_view type);

std::optional<Tags> read(const Src& src);

// The 16-bit number at bytes 2-3 of a track or disc value (the value starts 8 bytes into the
// data payload at `data_payload`); 0 gives nothing.
std::optional<std::uint32_t> pair(const Src& src, std::uint64_t data_payload);

}  // namespace kestrum_scan::tags::mp4
