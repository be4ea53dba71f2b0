#pragma once
// One running launcher per stick root: the root id, the port hint file, the probe of a
// running instance, the state answer, and the library slot that the scanner thread fills.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "kestrum_sys/net.hpp"

namespace kestrum_launcher::serve {
struct State;
}

namespace kestrum_launcher::ctl {

// 16 lower-case hex digits of FNV-1a 64 over the root's canonical path (the path itself
// when it cannot be canonicalised).
std::string root_id(const std::filesystem::path& root);

// "kestrum-<id>.port" in $XDG_RUNTIME_DIR when set, else in the folder of our own that
// fs::own_folder gives inside the temporary folder; nothing when there is no such folder.
std::optional<std::filesystem::path> hint_file(const std::string& id);

// Records the port in the hint file (readable by the user alone, never through a link, never
// waiting on a named pipe).
bool write_hint(const std::string& id, std::uint16_t port);

// How long the whole check for a running instance may take, every connection and read of it.
inline constexpr std::chrono::milliseconds probe_limit{3000};

// Whether an instance for this root answers GET /api/state on 127.0.0.1:port by `deadline`.
bool answers(std::uint16_t port, const std::string& id,
             kestrum_sys::net::Clock::time_point deadline = kestrum_sys::net::Clock::now() + probe_limit);

// The port of a running instance for this root: the wanted port, else the one in a hint
// file of the running user's own; both tries within one probe_limit.
std::optional<std::uint16_t> running(std::uint16_t wanted, const std::string& id);

// The state answer; the scan counters are read at the time of the call.
std::string state_json(const std::string& id, std::uint16_t port, const std::optional<std::string>& lan, bool scanning);

// An optional "+" and ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The library JSON once the scan is done, shared by every answer that sends it.
using Json = std::shared_ptr<const std::string>;

// What a reader finds in the slot: still scanning, the library, or the scan's failure.
using Found = std::variant<std::monostate, Json, std::string>;

class Slot {
public:
    // Stores the library (a Json) or the failure text and wakes every waiter.
    void put(std::variant<Json, std::string> result);
    // The scanner thread's body: scan, model, summary line, JSON, then put.
    static void fill(Slot& slot, const std::shared_ptr<serve::State>& state);
    // Waits up to `limit` for the slot to be filled.
    Found wait(std::chrono::milliseconds limit);
    bool scanning();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::variant<Json, std::string>> value_;
};

}  // namespace kestrum_launcher::ctl
