#pragma once
// What the Matroska readers of durations, tags and chapters share (not part of the public
// headers).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::duration::mkv::parts {

inline constexpr std::uint32_t id_info = 0x1549A966;
inline constexpr std::size_t text_cap = 256;

// The data of the first element with this id, found through the seek head or the walk.
inline std::optional<std::string> element_data(const tags::Src& src, std::uint32_t id) {
    auto r = ebml::find(src, id);
    if (!r) return std::nullopt;
    return src.at(r->start, r->size);
}

inline std::string text(std::string_view bytes, std::size_t cap = SIZE_MAX) {
    return kestrum_sys::unicode::lenient(bytes.substr(0, std::min(cap, bytes.size())));
}

}  // namespace kestrum_scan::duration::mkv::parts
