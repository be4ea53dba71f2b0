#pragma once
// The launcher's shared state: built once at start-up and shared by every thread for the life
// of the process.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestrum_launcher/ctl.hpp"
#include "kestrum_launcher/lan.hpp"
#include "kestrum_sys/net.hpp"

namespace kestrum_launcher::serve {

struct State {
    std::filesystem::path root;
    std::string id;
    std::function<std::optional<std::string>()> lan_ip;
    std::function<void()> quit;
    ctl::Slot slot;
    lan::Switch lan;
    std::uint16_t port = 0;
    // Serves a sharing listener until its stop flag is set: the server's accept loop, handed
    // in so that the commands that start a share need not know the server that answers it.
    std::function<void(kestrum_sys::net::Listener, std::shared_ptr<State>, std::shared_ptr<std::atomic<bool>>)>
        serve_share;
};

}  // namespace kestrum_launcher::serve
