#pragma once
// The element reader of Matroska and WebM files (EBML). Every read goes through a bounded
// window: element heads 12 bytes at a time, bodies through Src::at (at most 1 MiB).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::duration::ebml {

inline constexpr std::uint32_t id_segment = 0x18538067;
inline constexpr std::uint32_t id_seek_head = 0x114D9B74;
inline constexpr std::uint32_t id_seek = 0x4DBB;
inline constexpr std::uint32_t id_seek_id = 0x53AB;
inline constexpr std::uint32_t id_seek_position = 0x53AC;
inline constexpr std::uint32_t id_cluster = 0x1F43B675;
inline constexpr std::uint32_t id_tracks = 0x1654AE6B;
inline constexpr std::uint32_t id_track_entry = 0xAE;
inline constexpr std::uint32_t id_codec_id = 0x86;

// The first four bytes of every EBML file.
inline constexpr std::string_view magic = "\x1A\x45\xDF\xA3";

struct Header {
    bool known = true;       // false for the reserved "unknown size"
    std::uint64_t size = 0;  // the size value (all value bits set when unknown)
    std::uint32_t id = 0;    // with its length-marker bits, as published
    std::size_t length = 0;  // id length + size length
};

// The element header at pos; nothing when the bytes end inside it or it is invalid.
std::optional<Header> header(std::string_view bytes, std::size_t pos);

struct Kid {
    std::uint32_t id = 0;
    std::string_view data;  // a view into the bytes given to kids()
};

// The children held in bytes, in stored order, up to the first invalid, unknown-sized or
// truncated one.
std::vector<Kid> kids(std::string_view bytes);
// The first child with the id, if any.
std::optional<std::string_view> first(const std::vector<Kid>& kids, std::uint32_t id);

// Big-endian unsigned integer of 0 to 8 bytes (no bytes give 0).
std::optional<std::uint64_t> uint(std::string_view bytes);

struct Range {
    std::uint64_t start = 0;  // data start, from the window's start
    std::uint64_t size = 0;
    bool operator==(const Range&) const = default;
};

// The element at pos when its id is the expected one and its size is known.
std::optional<Range> at_id(const tags::Src& src, std::uint64_t pos, std::uint32_t id);

struct Seek {
    std::uint32_t id = 0;
    std::uint64_t position = 0;  // from the start of the Segment's data
    bool operator==(const Seek&) const = default;
};

// The seek entries of the SeekHead whose data lies at [start, start + size).
std::vector<Seek> entries(const tags::Src& src, std::uint64_t start, std::uint64_t size);

// A top-level element of the Segment: a short linear walk, then the seek index.
std::optional<Range> find(const tags::Src& src, std::uint32_t id);

// The CodecID of every TrackEntry of a Tracks element's data, NUL padding removed.
std::vector<std::string> codec_ids(std::string_view tracks);

}  // namespace kestrum_scan::duration::ebml
