#pragma once
// The HTTP/1.1 layer of both servers: one request per connection, read strictly bounded, and
// the manager's plain answers. No keep-alive, no pipelining, no chunked bodies.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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
// malformed, too large, cut short or timed out (the caller answers 400). Time limits are the
// caller's to set on the connection beforehand.
std::optional<Request> read(kestrum_sys::net::Stream& conn, std::size_t max_body);

// "404 Not Found" and so on; none for a status this layer does not answer with.
std::optional<std::string_view> status_text(std::uint16_t status);

// Whether a text may stand in a header line: no byte below 0x20 and no 0x7F, so nothing from
// outside can end the line or split the answer.
bool header_value_ok(std::string_view value);

// Writes one complete answer with the fixed headers and Connection: close. Refuses (writing
// nothing) an unknown status or a content type that is not a safe header value.
std::expected<void, std::string> respond(kestrum_sys::net::Stream& conn, std::uint16_t status,
                                         std::string_view content_type, std::string_view body);

}  // namespace kestrum_http
