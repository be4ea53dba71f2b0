#pragma once
// Checks of the Host and Origin headers that keep foreign pages and DNS rebinding away from
// the two local servers.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrum_http::guard {

// The Host names this computer ("127.0.0.1", "localhost", "[::1]", any port) or the address
// now shared on the local network. No Host fails.
bool host_ok(std::optional<std::string_view> host, std::optional<std::string_view> shared);
// No Origin, or exactly http://127.0.0.1, localhost or [::1] on the server's own port.
bool origin_ok(std::optional<std::string_view> origin, std::uint16_t port);

}  // namespace kestrum_http::guard
