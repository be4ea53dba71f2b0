/*
 * Finds this machine's address on the local network and holds the state of sharing behind a mutex.
 * Switch hands a replaced or removed On back to its caller, so closing it, which may wait on a
 * connection, can happen outside the lock.
 */
#include "kestrum_launcher/lan.hpp"

namespace kestrum_launcher::lan {

namespace net = kestrum_sys::net;

std::optional<std::string> lan_ip() {
    // TEST-NET-1: never routed, and connecting a UDP socket sends nothing.
    auto ip = net::local_address_toward("192.0.2.1", 9);
    if (!ip) return std::nullopt;
    // A loopback or unspecified address is of no use to another device, so it counts as none.
    if (ip->starts_with("127.") || *ip == "0.0.0.0" || *ip == "::1" || *ip == "::" || ip->empty()) return std::nullopt;
    return ip;
}

void On::close() {
    // The flag goes first, so that a loop woken by the connection below already finds it set.
    if (stop) stop->store(true);
    // A failed wake-up only means the loop ends at its next connection.
    auto wake = net::connect(addr.address, addr.port, std::chrono::milliseconds(300));
    if (wake) wake->close();
}

std::optional<std::string> Switch::ip() {
    std::lock_guard lock(mu_);
    if (!on_) return std::nullopt;
    return on_->addr.address;
}

std::optional<std::pair<std::string, std::string>> Switch::shown() {
    std::lock_guard lock(mu_);
    if (!on_) return std::nullopt;
    return std::pair{on_->url, on_->svg};
}

std::optional<On> Switch::take() {
    std::lock_guard lock(mu_);
    std::optional<On> out = std::move(on_);
    // A moved-from optional still holds a value; without the reset, sharing would still read as
    // on.
    on_.reset();
    return out;
}

std::optional<On> Switch::put(On on) {
    std::lock_guard lock(mu_);
    std::optional<On> out = std::move(on_);
    on_ = std::move(on);
    return out;
}

std::string lan_line(const std::optional<std::string>& url) {
    if (url) return "LAN: open " + *url + " on a phone or TV on this network";
    return "LAN: no network address found, sharing stays off";
}

}  // namespace kestrum_launcher::lan
