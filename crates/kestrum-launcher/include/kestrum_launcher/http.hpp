#pragma once
// The launcher's view of requests for files: byte ranges, content types and the mapping of
// a URL path to a file inside the stick's media and fetched-cover folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kestrum_sys/fs.hpp"

namespace kestrum_launcher::http {

// A header value less the spaces and tabs around it.
std::string_view trim_ows(std::string_view s);

// First and last byte, both inclusive.
struct Range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const Range&) const = default;
};

// One "bytes=" range of a file of `size` bytes; nothing when unsatisfiable (several ranges,
// a malformed value, an empty file, a start past the end).
std::optional<Range> range(std::string_view value, std::uint64_t size);

// By the name's extension, ASCII case ignored; "application/octet-stream" when unknown.
std::string_view content_type(std::string_view name);

// content_type for files from the stick's folders: the page types (HTML, CSS, JavaScript)
// belong to the embedded page alone, so a file on the stick can never run as a page on our
// origin.
std::string_view stick_type(std::string_view name);

// The canonical path of the regular file that a URL path under "/media/" or "/cache/covers/"
// names inside the root; nothing for anything else or anything leading outside.
std::optional<std::filesystem::path> media_path(const std::filesystem::path& root, std::string_view url_path);

// media_path with the file left open: the answer then reads the very file that was checked.
struct Resolved {
    std::filesystem::path path;
    kestrum_sys::fs::File file;
    kestrum_sys::fs::Stamp stamp;  // of the open file, read once
};
std::optional<Resolved> media_file(const std::filesystem::path& root, std::string_view url_path);

}  // namespace kestrum_launcher::http
