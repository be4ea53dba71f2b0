#pragma once
// Numeric socket addresses, shared by the POSIX and the Windows socket files: both systems
// speak the same sockaddr, inet_pton and inet_ntop. Included after the system's own socket
// headers.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_sys/net.hpp"

namespace kestrum_sys::net::detail {

// A numeric address and port as a socket address.
struct Addr {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family() const { return ss.ss_family; }
};

// Nothing for a text that is not a numeric IPv4 or IPv6 address; names are never looked up.
inline std::optional<Addr> parse_addr(std::string_view address, std::uint16_t port) {
    std::string text(address);
    if (text.size() > 64 || text.find('\0') != std::string::npos) return std::nullopt;
    Addr a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.len = sizeof(sockaddr_in);
        return a;
    }
    a.ss = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.len = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

// The address in its usual text form; nothing for a family other than IPv4 and IPv6.
inline std::optional<Endpoint> to_endpoint(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN + 1] = {};
    Endpoint ep;
    if (ss.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&ss);
        if (!inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf)) return std::nullopt;
        ep.port = ntohs(v4->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (!inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf)) return std::nullopt;
        ep.port = ntohs(v6->sin6_port);
    } else {
        return std::nullopt;
    }
    ep.address = buf;
    return ep;
}

// Milliseconds left until `until` for a poll: at least 0, at most what an int holds.
inline int millis_left(Clock::time_point until) {
    auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

// A read or write limit as a poll's wait: -1 (for ever) for no limit, else at most what an
// int holds.
inline int limit_ms(Millis limit) {
    return limit.count() > 0 ? static_cast<int>(std::min<long long>(limit.count(), 0x7fffffff)) : -1;
}

}  // namespace kestrum_sys::net::detail
