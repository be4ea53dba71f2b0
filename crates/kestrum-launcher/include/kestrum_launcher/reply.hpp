#pragma once
// The launcher's answers: status line, fixed headers, bodies, and file answers with entity
// tags, 304 and byte ranges. Every writer returns the first write error; `head` (a HEAD
// request) drops the body and nothing else.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/net.hpp"

namespace kestrum_launcher::reply {

using Stream = kestrum_sys::net::Stream;
using Written = std::expected<void, std::string>;

// The request headers that a file answer looks at.
struct Conditions {
    std::optional<std::string> range;
    std::optional<std::string> if_range;
    std::optional<std::string> if_none_match;
};

// "200 OK" and the other status texts the launcher uses.
std::string_view status_text(int status);

// The head; `extra` is zero or more complete header lines, each ending in CRLF.
Written write_head(Stream& conn, int status, std::string_view type, std::uint64_t length,
                   std::string_view extra);
Written not_modified(Stream& conn, std::string_view tag);
// 200 with the bytes; `type_or_name` without a "/" is a file name whose extension gives the type.
Written body(Stream& conn, std::string_view type_or_name, std::string_view bytes, bool head);
Written text(Stream& conn, int status, std::string_view message, bool head);
Written tagged(Stream& conn, std::string_view type, std::string_view bytes, std::string_view tag,
               bool head);
// A file of the stick: an error (nothing written) when it cannot be opened or read.
Written media(Stream& conn, const std::filesystem::path& file, const Conditions& req, bool head);
// The same for a file already open and its stamp (tag, length and bytes all come from
// this handle).
Written media(Stream& conn, const std::filesystem::path& path, const kestrum_sys::fs::File& file,
              const kestrum_sys::fs::Stamp& stamp, const Conditions& req, bool head);

}  // namespace kestrum_launcher::reply
