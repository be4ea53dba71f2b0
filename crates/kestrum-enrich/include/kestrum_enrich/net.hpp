#pragma once
// The network seam of cover lookups: everything the lookups fetch passes through Net, and its
// one implementation runs the outside program curl once per request. No HTTP or TLS code of
// our own exists.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrum_enrich::net {

// The most a search answer may hold; a larger one is an error, never cut and read.
inline constexpr std::size_t answer_cap = 1 << 20;
// The most a cover image may hold.
inline constexpr std::size_t cover_cap = 16 << 20;

// What the cover lookups need of the network. A value is used by one thread at a time and
// may be moved to another thread.
class Net {
public:
    virtual ~Net() = default;
    // Whether the music web service answers at all.
    virtual bool online() = 0;
    // The body of a successful answer (at most `cap` bytes), absent for "not found", or the
    // reason the request failed.
    virtual std::expected<std::optional<std::string>, std::string> get(const std::string& address, std::size_t cap) = 0;
};

// (status, body) from curl's standard output, whose last line is the HTTP status that the
// "-w" argument appends after the body.
std::expected<std::pair<std::uint16_t, std::string>, std::string> split_status(std::string_view out);

// Runs curl per request, HTTPS only, with a time limit and a fixed user agent, and keeps at
// least 1.1 s between the starts of two requests made through the same value.
class Curl : public Net {
public:
    bool online() override;
    std::expected<std::optional<std::string>, std::string> get(const std::string& address, std::size_t cap) override;
    // One request with the time limit in whole seconds (as text) and the largest body taken.
    std::expected<std::pair<std::uint16_t, std::string>, std::string> fetch(const std::string& address,
                                                                            std::string_view limit, std::size_t cap);

    // When the previous request through this value started; absent for a new value.
    std::optional<std::chrono::steady_clock::time_point> last;
};

}  // namespace kestrum_enrich::net
