#pragma once
// Chapters of MP4-family files: the Nero chapter list (moov/udta/chpl) and the QuickTime
// chapter track (a text track referenced through tref/chap).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_scan/tags/mp4.hpp"

namespace kestrum_scan::chapters::qt {

// The Nero chapter list; a chapter that does not fit discards the whole list.
std::optional<std::vector<Chapter>> nero(const tags::Src& src);
// The chapter track's samples as chapters, in sample order.
std::optional<std::vector<Chapter>> read(const tags::Src& src);

// The whole "stts" payload of the sample table whose payload is `stbl`.
std::optional<std::string> path(const tags::Src& src, const tags::mp4::Range& stbl);
// Sample start times in ms (at most 1000); `scale` is not 0.
std::vector<std::uint64_t> starts(std::string_view stts, std::uint32_t scale);

struct Sample {
    std::uint64_t offset = 0;  // in the file
    std::uint32_t size = 0;
    bool operator==(const Sample&) const = default;
};
// Where the first 1000 samples lie, from stsz, stsc and stco (or co64).
std::optional<std::vector<Sample>> offsets(const tags::Src& src, const tags::mp4::Range& stbl);

// The 8-byte entries of a table box payload (count at 4, entries from 8).
std::vector<std::string_view> table(std::string_view payload);

}  // namespace kestrum_scan::chapters::qt
