/*
 * Lets a starting launcher find one that already serves the same root, and holds the scan result
 * for the threads that wait for it. root_id names the root, write_hint records the port under that
 * id, and running tries the wanted port and then the recorded one through answers. That probe
 * searches the reply for the very text that state_json writes, so the two must change together.
 * Slot guards its value with one mutex; an empty value means that scanning goes on.
 */
#include "kestrum_launcher/ctl.hpp"

#include "kestrum_scan/scan.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/net.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

#include <algorithm>

namespace kestrum_launcher::ctl {

namespace sfs = kestrum_sys::fs;
namespace net = kestrum_sys::net;

std::string root_id(const std::filesystem::path& root) {
    auto c = sfs::canonical(root);
    // Hashing the canonical path gives different spellings of one folder the same id.
    return kestrum_sys::text::hex(kestrum_sys::text::fnv1a(sfs::to_utf8(c ? *c : root)), 16);
}

std::optional<std::filesystem::path> hint_file(const std::string& id) {
    std::filesystem::path dir;
    if (auto run = kestrum_sys::env::get("XDG_RUNTIME_DIR"); run && !run->empty()) {
        dir = sfs::from_utf8(*run);
    } else {
        // The shared temporary folder: in a folder of our own, so that no other user can
        // plant or replace the hint under its predictable name.
        auto own = sfs::own_folder(kestrum_sys::env::temp_dir(), "kestrum");
        if (!own) return std::nullopt;
        dir = std::move(*own);
    }
    return dir / sfs::from_utf8("kestrum-" + id + ".port");
}

bool write_hint(const std::string& id, std::uint16_t port) {
    auto file = hint_file(id);
    return file && sfs::write_private(*file, std::to_string(port)).has_value();
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
    // More digits than any port has are refused before they are read.
    if (s.size() > (s.starts_with('+') ? 6 : 5)) return std::nullopt;
    // The length check lets 99999 through, so the bound of 65535 is still needed here; "+65535"
    // passes both.
    auto v = kestrum_sys::text::decimal(s, 65535);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

bool answers(std::uint16_t port, const std::string& id, net::Clock::time_point deadline) {
    auto left = [&] { return std::chrono::duration_cast<net::Millis>(deadline - net::Clock::now()); };
    if (left().count() <= 0) return false;
    // A connect that hangs on the wanted port costs at most 300 ms of the shared limit, leaving
    // time for the hinted port.
    auto sock = net::connect("127.0.0.1", port, std::min<net::Millis>(left(), std::chrono::milliseconds(300)));
    if (!sock) return false;
    // However the peer trickles its bytes, the probe ends at the deadline.
    sock->set_deadline(deadline);
    // Connecting may have used up the time, and left() can then be zero or negative; the timeout
    // is kept at 1 ms or more.
    sock->set_write_timeout(std::max<net::Millis>(left(), net::Millis(1)));
    std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (!sock->write_all(req)) return false;
    std::string got;
    char buf[4096];
    while (got.size() < 4096) {
        // Shrinks the last read so that got never grows past 4096 bytes; both markers must lie
        // within them.
        std::size_t room = 4096 - got.size();
        auto n = sock->read_some(std::span<char>(buf, std::min(room, sizeof(buf))));
        if (!n) return false;
        if (*n == 0) break;
        got.append(buf, *n);
    }
    if (!kestrum_sys::unicode::is_valid(got)) return false;
    // The match is byte for byte, without spaces around the colons. The root id tells apart an
    // instance that serves another stick on this port.
    return got.find("\"app\":\"kestrum\"") != std::string::npos &&
           got.find("\"root_id\":\"" + id + "\"") != std::string::npos;
}

std::optional<std::uint16_t> running(std::uint16_t wanted, const std::string& id) {
    // One deadline covers both tries, so a slow first probe shortens the second.
    auto deadline = net::Clock::now() + probe_limit;
    if (answers(wanted, id, deadline)) return wanted;
    auto file = hint_file(id);
    if (!file) return std::nullopt;
    auto text = sfs::read_private(*file, 64);
    if (!text) return std::nullopt;
    auto hinted = parse_port(kestrum_sys::unicode::trim(*text));
    // A hint equal to the wanted port has just been tried and failed.
    if (!hinted || *hinted == wanted) return std::nullopt;
    if (answers(*hinted, id, deadline)) return hinted;
    return std::nullopt;
}

std::string state_json(const std::string& id, std::uint16_t port, const std::optional<std::string>& lan,
                       bool scanning) {
    auto [seen, total] = kestrum_scan::progress();
    // The id and the address go in without JSON escaping, so neither may contain quotes or
    // backslashes.
    std::string s = "{\"app\":\"kestrum\",\"root_id\":\"" + id +
                    "\",\"local\":\"http://127.0.0.1:" + std::to_string(port) + "/\",\"lan\":";
    s += lan ? "\"" + *lan + "\"" : std::string("null");
    s += ",\"scanning\":";
    s += scanning ? "true" : "false";
    s += ",\"seen\":" + std::to_string(seen) + ",\"total\":" + std::to_string(total) + "}";
    return s;
}

void Slot::put(std::variant<Json, std::string> result) {
    {
        std::lock_guard lock(mu_);
        value_ = std::move(result);
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    cv_.notify_all();
}

Found Slot::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate returns at once when the slot was filled earlier and ignores spurious
    // wake-ups.
    cv_.wait_for(lock, limit, [&] { return value_.has_value(); });
    if (!value_) return std::monostate{};
    // Copies the shared pointer, not the library text; the failure text below is copied in full.
    if (auto* j = std::get_if<Json>(&*value_)) return *j;
    return std::get<std::string>(*value_);
}

bool Slot::scanning() {
    std::lock_guard lock(mu_);
    return !value_.has_value();
}

}  // namespace kestrum_launcher::ctl
