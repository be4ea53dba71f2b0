#pragma once
// Entity tags of files and the conditional request headers that refer to them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum_launcher::cache {

// "\"" kind hash "-" size "-" mtime "\"", the three in lower-case hex; kind 'm' for media
// files, 'c' for embedded covers. mtime in nanoseconds since 1970 (0 before it).
std::string etag(char kind, const std::filesystem::path& path, std::uint64_t size, std::int64_t mtime_ns);

// Whether an If-None-Match value matches the tag ("*", or the tag with or without "W/").
bool fresh(std::optional<std::string_view> if_none_match, std::string_view tag);

// The Range value to honour: all of it without If-Range, else only when If-Range is the tag.
std::optional<std::string_view> range(std::optional<std::string_view> range_value,
                                      std::optional<std::string_view> if_range, std::string_view tag);

}  // namespace kestrum_launcher::cache
