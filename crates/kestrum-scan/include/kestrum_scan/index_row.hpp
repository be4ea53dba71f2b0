#pragma once
// What the scan cache keeps for one media file.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrum_scan::index_row {

struct Row {
    std::string artist;
    std::string album;
    std::string title;
    std::optional<std::uint32_t> secs;
    std::optional<std::uint32_t> track;
    std::optional<std::uint32_t> disc;
    std::optional<std::int32_t> track_gain;
    std::optional<std::int32_t> album_gain;
    std::uint64_t size = 0;
    bool cover_in_tags = false;
    bool lyrics_in_tags = false;

    bool operator==(const Row&) const = default;
};

}  // namespace kestrum_scan::index_row
