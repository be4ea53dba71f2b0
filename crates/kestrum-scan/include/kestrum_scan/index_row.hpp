#pragma once
// What the scan cache keeps for one media file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

    // The row's line of cache/index.tsv (12 TAB-separated fields, no line feed).
    std::string line(std::string_view path) const;
};

// A row line read back: its path and its row; nothing unless it holds exactly the 12 fields,
// each as Row::line writes it (numbers may also carry one leading "+").
std::optional<std::pair<std::string, Row>> read_line(std::string_view line);

// Fields that an entry and a row share, copied from one to the other in either direction:
// the one place that lists them.
template <class From, class To>
void copy_shared(const From& from, To& to) {
    to.artist = from.artist;
    to.album = from.album;
    to.title = from.title;
    to.secs = from.secs;
    to.track = from.track;
    to.disc = from.disc;
    to.track_gain = from.track_gain;
    to.album_gain = from.album_gain;
    to.cover_in_tags = from.cover_in_tags;
}

// Backslash, TAB, line feed and carriage return as two-character escapes.
std::string esc(std::string_view text);
// The escaped text back; nothing on an unknown escape or a lone final backslash.
std::optional<std::string> unesc(std::string_view text);

}  // namespace kestrum_scan::index_row
