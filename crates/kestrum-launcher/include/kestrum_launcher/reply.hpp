#pragma once
// The launcher's answers, each one kestrum_http::Response: plain texts and bodies, the page's
// files, and file answers with entity tags, 304 and byte ranges. Every writer returns the
// first write error; `head` (a HEAD request) drops the body and nothing else. Every answer
// announces byte ranges.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_http/http.hpp"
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

// Only the head of an answer of `length` bytes, with the given header lines after the fixed ones.
Written write_head(Stream& conn, int status, std::string_view type, std::uint64_t length,
                   std::vector<kestrum_http::Header> extra);
Written not_modified(Stream& conn, std::string_view tag);
// 200 with the bytes; `type_or_name` without a "/" is a file name whose extension gives the type.
Written body(Stream& conn, std::string_view type_or_name, std::string_view bytes, bool head);
// body() for a file of the player page, which no other site may show in a frame.
Written page(Stream& conn, std::string_view name, std::string_view bytes, bool head);
Written text(Stream& conn, int status, std::string_view message, bool head);
// 200 with `length` bytes of the open file from `offset` and the entity tag (embedded covers,
// sent from their place in the media file).
Written tagged(Stream& conn, std::string_view type, const kestrum_sys::fs::File& file, std::uint64_t offset,
               std::uint64_t length, std::string_view tag, bool head);
// tagged() for a picture that had to be decoded into memory.
Written tagged(Stream& conn, std::string_view type, std::string_view bytes, std::string_view tag, bool head);
// A file of the stick, already open, with its stamp: tag, length and bytes all come from this
// one handle, so a file replaced meanwhile can never join an old tag or length to new bytes.
Written media(Stream& conn, const std::filesystem::path& path, const kestrum_sys::fs::File& file,
              const kestrum_sys::fs::Stamp& stamp, const Conditions& req, bool head);

}  // namespace kestrum_launcher::reply
