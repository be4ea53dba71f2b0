#pragma once
// The HTTP/1.1 layer of both servers: one request per connection, read strictly bounded, and
// one writer for every answer. No keep-alive, no pipelining, no chunked bodies.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrum_sys/net.hpp"

namespace kestrum_http {

// The largest head read; longer ones are refused.
inline constexpr std::size_t max_head = 16384;

struct Request {
    std::string method;  // as sent, case kept
    std::string path;    // the target before "?", fragment cut, not decoded
    std::string query;   // after the first "?", raw
    std::string body;    // exactly Content-Length bytes
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> token;  // x-kq-token
    std::optional<std::string> range;
    std::optional<std::string> if_none_match;
    std::optional<std::string> if_range;
    bool kq = false;  // x-kq is exactly "1"

    // Every value of the form parameter: the query's first, then the body's.
    std::vector<std::string> all(std::string_view name) const;
    std::optional<std::string> one(std::string_view name) const;
};

// One request from the connection, the body at most max_body bytes; nothing for anything
// malformed (a version other than HTTP/1.x, two Host lines among others), too large, cut
// short or timed out (the caller answers 400). Time limits are the caller's to set on the
// connection beforehand.
std::optional<Request> read(kestrum_sys::net::Stream& conn, std::size_t max_body);

// "404 Not Found" and so on; none for a status this layer does not answer with.
std::optional<std::string_view> status_text(std::uint16_t status);

// Whether a text may stand in a header line: no byte below 0x20 and no 0x7F, so nothing from
// outside can end the line or split the answer.
bool header_value_ok(std::string_view value);

// How long a client may keep an answer: not at all ("no-store"), or only after asking again
// with the entity tag ("no-cache").
enum class Cache { no_store, no_cache };

// One header line after the fixed ones.
struct Header {
    std::string_view name;
    std::string value;
};

// A byte range of an open file, sent straight from the file (the file outlives the answer).
struct FilePart {
    const kestrum_sys::fs::File* file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One answer: status, headers, and either a body or a byte range of an open file. The writer
// adds Content-Type (when a type is given), Content-Length (except for 304), Cache-Control
// from `cache`, X-Content-Type-Options: nosniff (with a content type), then `headers` in
// order, then Connection: close.
struct Response {
    std::uint16_t status = 200;
    std::string_view type;  // empty: no Content-Type line
    Cache cache = Cache::no_store;
    std::vector<Header> headers;
    std::variant<std::string_view, FilePart> content;
    bool head_only = false;  // a HEAD request: the same head, no body
};

// Writes the answer. Refuses (writing nothing) an unknown status or a type or header value
// that is not a safe header value; otherwise returns the first write error.
std::expected<void, std::string> send(kestrum_sys::net::Stream& conn, const Response& r);

// The manager's plain answers: `send` with no-store, Referrer-Policy: no-referrer and the
// framing refusals (X-Frame-Options: DENY, Content-Security-Policy: frame-ancestors 'none').
std::expected<void, std::string> respond(kestrum_sys::net::Stream& conn, std::uint16_t status,
                                         std::string_view content_type, std::string_view body);

}  // namespace kestrum_http
