#pragma once
// Numeric socket addresses, shared by the POSIX and the Windows socket files: both systems
// speak the same sockaddr, inet_pton and inet_ntop. Included after the system's own socket
// headers.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_sys/net.hpp"
#include "net_sys.hpp"

namespace kestrum_sys::net::detail {

// Nothing for a text that is not a numeric IPv4 or IPv6 address; names are never looked up.
inline std::optional<sys::Addr> parse_addr(std::string_view address, std::uint16_t port) {
    std::string text(address);
    if (text.size() > 64 || text.find('\0') != std::string::npos) return std::nullopt;
    static_assert(sizeof(sockaddr_storage) <= sizeof(sys::Addr::raw));
    sockaddr_storage ss{};
    sys::Addr a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.len = sizeof(sockaddr_in);
    } else if (ss = {}; inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.len = sizeof(sockaddr_in6);
        a.v6 = true;
    } else {
        return std::nullopt;
    }
    std::memcpy(a.raw.data(), &ss, sizeof ss);
    return a;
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

// The local or the peer's address of a system socket (an int on POSIX, a SOCKET on Windows).
template <typename Native>
std::optional<Endpoint> endpoint_of(Native s, bool peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    auto* at = reinterpret_cast<sockaddr*>(&ss);
    if ((peer ? ::getpeername(s, at, &len) : ::getsockname(s, at, &len)) != 0) return std::nullopt;
    return to_endpoint(ss);
}

}  // namespace kestrum_sys::net::detail
