/*
 * Answers the state request and carries out the POST commands, which turn sharing on or off or
 * quit the launcher. The switch in the shared state holds the current share; both sharing commands
 * change it and then reply with the fresh state. Each share runs its accept loop on a detached
 * thread, which ends through the stop flag kept in the switch.
 */
#include "kestrum_launcher/api.hpp"

#include "kestrum_http/guard.hpp"
#include "kestrum_launcher/qr.hpp"
#include "kestrum_launcher/reply.hpp"

#include <system_error>
#include <thread>

namespace kestrum_launcher::api {

namespace net = kestrum_sys::net;

namespace {

bool loopback_peer(const net::Socket& conn) {
    auto peer = conn.peer();
    // An unreadable peer address counts as remote, so the command is refused.
    if (!peer) return false;
    return peer->address.starts_with("127.") || peer->address == "::1";
}

}  // namespace

Written state(net::Stream& conn, serve::State& st, bool head) {
    std::optional<std::string> url;
    if (auto shown = st.lan.shown()) url = shown->first;
    std::string json = ctl::state_json(st.id, st.port, url, st.slot.scanning());
    return reply::body(conn, "application/json", json, head);
}

Written post(net::Socket& conn, const std::shared_ptr<serve::State>& st, const kestrum_http::Request& req,
             bool via_share) {
    // Checked before the path, so a refused caller gets 403 even for an unknown command.
    if (via_share || !loopback_peer(conn) || !req.kq || !kestrum_http::guard::origin_ok(req.origin, st->port))
        return reply::text(conn, 403, "only this computer can do that", false);
    if (req.path == "/api/lan/off") {
        lan_off(*st);
        return state(conn, *st, false);
    }
    if (req.path == "/api/lan/on") {
        auto ip = st->lan_ip ? st->lan_ip() : std::nullopt;
        if (!ip) return reply::text(conn, 503, "no network found on this computer", false);
        if (auto on = lan_on(st, *ip); !on)
            return reply::text(conn, 503, "cannot share on " + *ip + ": " + on.error(), false);
        return state(conn, *st, false);
    }
    if (req.path == "/api/quit") {
        // The reply goes out and the connection closes before quit runs; after a failed write quit
        // is not called.
        auto w = reply::text(conn, 200, "bye", false);
        conn.close();
        if (w && st->quit) st->quit();
        return w;
    }
    return reply::text(conn, 405, "method not allowed", false);
}

std::expected<void, std::string> lan_on(const std::shared_ptr<serve::State>& st, const std::string& ip) {
    if (st->lan.ip() == ip) return {};
    // The old share ends first, so a failure further down leaves sharing off.
    if (auto old = st->lan.take()) old->close();
    if (!st->serve_share) return std::unexpected(std::string("no server for the share"));
    auto listener = net::Listener::bind(ip, st->port);
    // Port 0 lets the system pick a free port, hence the URL takes its port from the bound
    // listener.
    if (!listener) listener = net::Listener::bind(ip, 0);
    if (!listener) return std::unexpected(listener.error());
    auto local = listener->local();
    if (!local) {
        listener->close();
        return std::unexpected(std::string("cannot read the shared address"));
    }
    lan::On on;
    std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    on.url = "http://" + host + ":" + std::to_string(local->port) + "/";
    on.addr = *local;
    on.stop = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread(st->serve_share, std::move(*listener), st, on.stop).detach();
    } catch (const std::system_error&) {
        return std::unexpected(std::string("failed to spawn thread"));
    }
    on.svg = qr::svg(on.url).value_or(std::string());
    // Two calls at once can both get here; the later put closes the earlier share.
    if (auto raced = st->lan.put(std::move(on))) raced->close();
    return {};
}

void lan_off(serve::State& st) {
    if (auto old = st.lan.take()) old->close();
}

}  // namespace kestrum_launcher::api
