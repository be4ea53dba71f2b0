#pragma once
// Whether a video file uses a container or codec that a browser may fail to play, with a
// suggestion of what to convert it to. Only container headers are read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::codec {

// (display name, suggestion), e.g. ("HEVC", "H.264 video in .mp4").
using Warning = std::pair<std::string, std::string>;

// AVI by its extension; MP4 by each track's sample entry; Matroska by each track's CodecID.
std::optional<Warning> poor(const std::filesystem::path& path);
// The warning for one MP4 sample-entry type or Matroska CodecID (case-sensitive).
std::optional<Warning> named(std::string_view id);
// The sample-entry type of each MP4 track ("mpeg2" for MPEG-2 video in an mp4v entry), at
// most 64, in track order.
std::vector<std::string> mp4(const tags::Src& src);

namespace esds {
// The DecoderConfigDescriptor's objectTypeIndication, from an esds payload after its version
// and flags.
std::optional<std::uint8_t> object_type(std::string_view bytes);
}  // namespace esds

}  // namespace kestrum_scan::codec
