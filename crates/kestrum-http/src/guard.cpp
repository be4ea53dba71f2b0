/*
 * Decides from the Host and Origin header values whether a request is addressed to this machine.
 * An absent Host is refused, while an absent Origin is accepted.
 */
#include "kestrum_http/guard.hpp"

#include <string>

#include "kestrum_sys/unicode.hpp"

namespace kestrum_http::guard {

bool host_ok(std::optional<std::string_view> host, std::optional<std::string_view> shared) {
    if (!host) return false;
    std::string_view v = *host;
    std::string_view name;
    if (!v.empty() && v.front() == '[') {
        auto rest = v.substr(1);
        name = rest.substr(0, rest.find(']'));
    } else {
        auto colon = v.rfind(':');
        // Cutting at the last colon drops the port; an unbracketed ::1 becomes a lone colon and so
        // matches nothing.
        name = colon == std::string_view::npos ? v : v.substr(0, colon);
    }
    auto lower = kestrum_sys::unicode::ascii_lower(name);
    if (lower == "127.0.0.1" || lower == "localhost" || lower == "::1") return true;
    return shared && !shared->empty() && lower == kestrum_sys::unicode::ascii_lower(*shared);
}

bool origin_ok(std::optional<std::string_view> origin, std::uint16_t port) {
    if (!origin) return true;
    auto lower = kestrum_sys::unicode::ascii_lower(*origin);
    auto p = std::to_string(port);
    for (std::string_view h : {"127.0.0.1", "localhost", "[::1]"}) {
        // The whole origin is compared, so another scheme, a missing port or a trailing slash is
        // refused.
        std::string want = "http://";
        want += h;
        want += ':';
        want += p;
        if (lower == want) return true;
    }
    return false;
}

}  // namespace kestrum_http::guard
