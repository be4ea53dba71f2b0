#pragma once
// The launcher's HTTP server: the shared accept loop with the launcher's limits, and its routes.
// At most 64 requests are answered at once per listener; one peer holds at most a quarter of
// the sharing listener's workers, and a quarter of its places for connections still sending
// their heads.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kestrum_http/http.hpp"
#include "kestrum_launcher/state.hpp"
#include "kestrum_sys/net.hpp"

namespace kestrum_launcher::serve {

inline constexpr unsigned max_live = 64;
// The slots of the sharing listener that one peer address may hold at once.
inline constexpr unsigned max_per_peer = max_live / 4;
// How long a finished connection waits for the peer's last bytes before it closes.
inline constexpr std::chrono::milliseconds drain_limit{1000};

// The time limits of one connection: reading the whole request, and the longest a write
// may go without the peer taking a byte. KQ_READ_LIMIT_MS and KQ_WRITE_LIMIT_MS shorten them
// (tests).
struct Limits {
    std::chrono::milliseconds read{10000};
    std::chrono::milliseconds write{60000};
};
const Limits& limits();

// Serves until `stop` (given for the sharing listener only) is set; the loopback loop never
// returns while its listener works.
void run(kestrum_sys::net::Listener listener, std::shared_ptr<State> state, std::shared_ptr<std::atomic<bool>> stop);

// Answers one request read by the loop (nothing: it was malformed or too slow); returns the
// first write error.
std::expected<void, std::string> handle(kestrum_sys::net::Socket& conn, const std::optional<kestrum_http::Request>& req,
                                        const std::shared_ptr<State>& state, bool via_share);

}  // namespace kestrum_launcher::serve
