#pragma once
// Sharing on the local network: the computer's address, the running share and the switch
// that holds it.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kestrum_sys/net.hpp"

namespace kestrum_launcher::lan {

// The address the system would use toward the network (a UDP connect that sends nothing);
// nothing when there is no network (loopback or unspecified).
std::optional<std::string> lan_ip();

// One running share.
struct On {
    std::string url;  // "http://<ip>:<port>/"
    std::string svg;  // the QR code of url (empty when it cannot be made)
    kestrum_sys::net::Endpoint addr;
    std::shared_ptr<std::atomic<bool>> stop;

    // Stops the share's accept loop: sets the flag, then wakes the loop with a connection.
    void close();
};

class Switch {
public:
    std::optional<std::string> ip();
    // (url, svg) of the current share.
    std::optional<std::pair<std::string, std::string>> shown();
    std::optional<On> take();
    // Stores the share; returns the one it replaces.
    std::optional<On> put(On on);

private:
    std::mutex mu_;
    std::optional<On> on_;
};

// The console line about sharing at start-up.
std::string lan_line(const std::optional<std::string>& url);

}  // namespace kestrum_launcher::lan
