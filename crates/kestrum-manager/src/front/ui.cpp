/*
 * Serves the manager's page and its JSON API over HTTP on the local machine. run binds the
 * listener, builds the Api state with a fresh token, prints the address and then stays in serve.
 * Each request goes through handle, which sends paths under /api/ to the Api object and answers
 * others from the page's embedded files. All requests share the one Api object.
 */
#include "kestrum_manager/front/ui.hpp"

#include <array>
#include <cstdio>

#include "kestrum_http/guard.hpp"
#include "kestrum_http/server.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/mem.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/random.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::ui {

namespace net = kestrum_sys::net;
namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Each of the 16 random bytes becomes two hex digits, so the token has 32 characters. A failed
// random source is an error, never a weaker token.
std::expected<std::string, std::string> token() {
    std::array<unsigned char, 16> bytes{};
    if (auto r = kestrum_sys::random::fill(bytes); !r)
        return std::unexpected("cannot make the access token: " + r.error());
    std::string out;
    for (unsigned char b : bytes) kestrum_sys::text::append_hex(out, b, 2);
    return out;
}

namespace {

stdfs::path home() {
    if (auto h = kestrum_sys::env::home_dir()) return *h;
    return stdfs::path("/");
}

// A given folder wins; otherwise it is the folder of the running program, or an empty path when
// that cannot be found.
stdfs::path default_bin(const stdfs::path& given) {
    if (!given.empty()) return given;
    auto self = sysfs::self_exe();
    if (!self || !self->has_parent_path()) return {};
    return self->parent_path();
}

void plain(net::Socket& conn, std::uint16_t status, std::string_view text) {
    (void)kestrum_http::respond(conn, status, "text/plain; charset=utf-8", text);
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

std::expected<std::shared_ptr<api::Api>, std::string> api(std::uint16_t port, const stdfs::path& bin) {
    auto t = token();
    if (!t) return std::unexpected(t.error());
    auto a = std::make_shared<api::Api>();
    a->token = std::move(*t);
    a->home = home();
    a->bin = default_bin(bin);
    // The variable is read once and given to both functions, so the list of sticks and the probe
    // of each start from the same folder.
    auto under = kestrum_sys::env::get("KQ_STICKS_UNDER");
    a->sticks = page::lister(under);
    a->prober = page::prober(under);
    a->net = [] { return std::make_unique<kestrum_enrich::net::Curl>(); };
    a->port = port;
    return a;
}

void handle(net::Socket& conn, const std::optional<kestrum_http::Request>& req, api::Api& api) {
    if (!req) return plain(conn, 400, "bad request\n");
    if (req->path.size() >= 5 && req->path.starts_with("/api/")) {
        std::size_t held = 0;
        {
            auto a = api.handle(*req);
            (void)kestrum_http::respond(conn, a.status, "application/json", a.json);
            // The size is noted while the answer still exists; the inner block then destroys the
            // answer, so its memory is already free when give_back runs.
            held = a.json.size();
        }
        // A large answer (a folder of very many subfolders) goes back to the system once sent.
        kestrum_sys::mem::give_back(held);
        return;
    }
    // The order of checks decides the status: a foreign host gets 403 even for a missing file, an
    // unknown path gets 404 whatever the method, and a POST to /mgr.js gets 405.
    if (!kestrum_http::guard::host_ok(view(req->host), std::nullopt))
        return plain(conn, 403, "this address is not served\n");
    auto file = page::asset(req->path);
    if (!file) return plain(conn, 404, "not found\n");
    if (req->method != "GET") return plain(conn, 405, "wrong method\n");
    (void)kestrum_http::respond(conn, 200, file->first, file->second);
}

void serve(net::Listener listener, const std::shared_ptr<api::Api>& api) {
    kestrum_http::server::Limits l;
    l.workers = max_live;
    // The same bound as the launcher's: a client trickling bytes gets 10 s for one request.
    l.read = 10s;
    l.max_body = max_body;
    // The lambda holds its own shared_ptr, so the Api lives as long as the server keeps the
    // handler.
    auto answer = [api](net::Socket& conn, const std::optional<kestrum_http::Request>& req) {
        handle(conn, req, *api);
    };
    kestrum_http::server::run(std::move(listener), l, answer, nullptr);
}

std::expected<void, std::string> run(std::uint16_t port, const stdfs::path& bin, bool open) {
    // Binding comes before building the state because the Api needs the real port: when port is 0
    // the system picks one, and only the bound listener knows it.
    auto listener = net::Listener::bind("127.0.0.1", port);
    if (!listener) return std::unexpected(listener.error());
    auto local = listener->local();
    if (!local) {
        listener->close();
        return std::unexpected(std::string("cannot read the listener's address"));
    }
    auto state = api(local->port, bin);
    if (!state) return std::unexpected(state.error());
    // The token stands after "#", a part of the address that browsers keep to themselves and do
    // not send in the request.
    std::string address = "http://127.0.0.1:" + std::to_string(local->port) + "/#t=" + (*state)->token;
    kestrum_sys::proc::print(stdout, "manager API on " + address + " (this computer only; Ctrl+C stops it)\n");
    if (open && !kestrum_sys::proc::open_browser(address))
        kestrum_sys::proc::print(stdout, "no browser opened; open " + address + " in one\n");
    serve(std::move(*listener), *state);
    return {};
}

}  // namespace kestrum_manager::ui
