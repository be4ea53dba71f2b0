#pragma once
// The embedded metadata of one audio or video file, the bounded read window every tag reader
// goes through, and the entry points that pick a reader by the file's first bytes.
// Readers never report errors: damaged or unreadable input only means less was found.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrum_sys/fs.hpp"

namespace kestrum_scan::tags {

// Bytes read from a file (not necessarily text).
using Bytes = std::string;

// The largest single read through a window.
inline constexpr std::uint64_t read_cap = 0x100000;
// The largest cover that tags::picture hands out.
inline constexpr std::uint64_t picture_cap = 16 * 0x100000;

// A read window onto an open file: offsets are relative to `base`, and no read reaches past
// `size` bytes after it. A window owns its handle. Reads go through a small read-ahead buffer,
// so tag walks over neighbouring headers cost one read of the file; a window is therefore
// used by one thread at a time.
struct Src {
    kestrum_sys::fs::File file;
    std::uint64_t size = 0;
    std::uint64_t base = 0;

    // The whole file; size from the file's metadata at open time.
    static std::optional<Src> open(const std::filesystem::path& path);

    // min(want, size - offset, 1 MiB) bytes at base + offset; nothing when offset > size or
    // on a read error (also when the file is shorter than the window claims).
    std::optional<Bytes> at(std::uint64_t offset, std::uint64_t want) const;
    // Exactly len bytes, or nothing.
    std::optional<Bytes> exact(std::uint64_t offset, std::uint64_t len) const;
    // A window over [start, start + len) of this one, on a second handle; not bounded by this
    // window, so reads past the end of the file simply fail.
    std::optional<Src> view(std::uint64_t start, std::uint64_t len) const;

    // Bytes [ahead_at, ahead_at + ahead.size()) of the window, as last read.
    mutable Bytes ahead;
    mutable std::uint64_t ahead_at = 0;
};

// Where the cover picture's bytes lie: offset from the start of the file. For Ogg files it
// only marks that a picture exists (tags::picture decodes it again).
struct Picture {
    std::string mime;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Picture&) const = default;
};

// Every slot keeps the first value stored through set().
struct Tags {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album_artist;
    std::optional<std::string> album;
    std::optional<std::uint32_t> track;  // never 0
    std::optional<std::uint32_t> disc;   // never 0
    std::optional<Picture> picture;
    std::optional<std::string> lyrics;
    std::optional<std::int32_t> track_gain;        // hundredths of a dB
    std::optional<std::int32_t> album_gain;        // hundredths of a dB
    std::optional<std::int32_t> sound_check_gain;  // hundredths of a dB

    // Stores one key/value pair of any tag system through the key table (keys compared after
    // ASCII upper-casing, values trimmed; empty values ignored).
    void set(std::string_view key, std::string_view value);

    bool operator==(const Tags&) const = default;
};

namespace set {
// A ReplayGain ("...dB") or R128 (Q7.8, moved by 5 dB) value as hundredths of a dB; nothing
// when it does not parse or lies beyond +-60 dB. `key` upper-cased, `value` trimmed.
std::optional<std::int32_t> gain(std::string_view key, std::string_view value);
}  // namespace set

// Picks the reader by the window's first bytes; nothing when the head cannot be read or the
// reader found nothing.
std::optional<Tags> from(const Src& src);
// tags::from over the whole file at path.
std::optional<Tags> read(const std::filesystem::path& path);
// Whether the file is an Ogg stream, whose pictures are base64 text in its comments
// (flac::ogg_cover decodes them) rather than bytes at a place in the file.
bool is_ogg(const Src& s);
// The cover's place in a file that is not Ogg, clamped to the file and to picture_cap; absent
// when its tags hold no picture.
std::optional<Picture> cover_place(const Src& s);
// The cover picture: MIME type and bytes (at most 16 MiB).
std::optional<std::pair<std::string, Bytes>> picture(const std::filesystem::path& path);

// Number of reads made through any window since the program started (for measurements).
std::uint64_t reads_done();

}  // namespace kestrum_scan::tags
