#include "kestrum_launcher/serve.hpp"

#include "kestrum_http/guard.hpp"
#include "kestrum_http/http.hpp"
#include "kestrum_launcher/api.hpp"
#include "kestrum_launcher/assets.hpp"
#include "kestrum_launcher/cache.hpp"
#include "kestrum_launcher/http.hpp"
#include "kestrum_launcher/reply.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <thread>

namespace kestrum_launcher::serve {

namespace net = kestrum_sys::net;
namespace sfs = kestrum_sys::fs;
using namespace std::chrono_literals;

namespace {

constexpr auto library_wait = 120s;

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// The picture's MIME type comes from the media file, so only image types pass; anything
// else is told by the bytes. Never a type a browser would run as a page.
std::string cover_type(std::string_view mime, std::string_view bytes) {
    static constexpr std::array<std::string_view, 6> allowed = {
        "image/jpeg", "image/png", "image/gif", "image/webp", "image/avif", "image/bmp"};
    std::string lower = kestrum_sys::unicode::ascii_lower(kestrum_sys::unicode::trim(mime));
    for (auto a : allowed)
        if (lower == a) return std::string(a);
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" &&
        (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis"))
        return "image/avif";
    if (bytes.starts_with("BM")) return "image/bmp";
    return "application/octet-stream";
}

reply::Written cover(net::Stream& conn, State& st, const kestrum_http::Request& req, std::string_view rest,
                     bool head) {
    auto file = http::media_file(st.root, rest);
    if (!file) return reply::text(conn, 404, "no cover", head);
    file->file.close();
    std::string tag = cache::etag('c', file->path, file->stamp.size, file->stamp.mtime_ns);
    if (cache::fresh(view(req.if_none_match), tag)) return reply::not_modified(conn, tag);
    auto pic = kestrum_scan::tags::picture(file->path);
    if (!pic) return reply::text(conn, 404, "no cover", head);
    return reply::tagged(conn, cover_type(pic->first, pic->second), pic->second, tag, head);
}

reply::Written get(net::Socket& conn, State& st, const kestrum_http::Request& req, bool head) {
    const std::string& path = req.path;
    if (auto a = assets::asset(path)) return reply::body(conn, a->first, a->second, head);
    if (path == "/api/lan") {
        auto shown = st.lan.shown();
        if (!shown) return reply::text(conn, 404, "not on a LAN", head);
        return reply::body(conn, "text/plain; charset=utf-8", shown->first, head);
    }
    if (path == "/api/state") return api::state(conn, st, head);
    if (path == "/api/library") {
        auto found = st.slot.wait(library_wait);
        if (auto* json = std::get_if<ctl::Json>(&found)) return reply::body(conn, "application/json", **json, head);
        if (auto* err = std::get_if<std::string>(&found)) return reply::text(conn, 503, *err, head);
        return reply::text(conn, 503, "still scanning the stick", head);
    }
    if (path == "/api/lan.svg") {
        auto shown = st.lan.shown();
        if (!shown) return reply::text(conn, 404, "not on a LAN", head);
        return reply::body(conn, "image/svg+xml", shown->second, head);
    }
    if (path.starts_with("/cover/")) return cover(conn, st, req, std::string_view(path).substr(6), head);
    if (path.starts_with("/chapters/")) {
        auto list = assets::chapters(st.root, std::string_view(path).substr(9));
        if (!list) return reply::text(conn, 404, "no chapters", head);
        return reply::body(conn, "application/json", *list, head);
    }
    if (path.starts_with("/sub/")) {
        auto text = assets::subtitle(st.root, std::string_view(path).substr(4));
        if (!text) return reply::text(conn, 404, "no subtitles", head);
        return reply::body(conn, "text/vtt; charset=utf-8", *text, head);
    }
    auto file = http::media_file(st.root, path);
    if (!file) return reply::text(conn, 404, "not found", head);
    reply::Conditions c{req.range, req.if_range, req.if_none_match};
    return reply::media(conn, file->path, file->file, file->stamp, c, head);
}

}  // namespace

std::expected<void, std::string> handle(net::Socket& conn, const std::shared_ptr<State>& state,
                                        bool via_share) {
    if (!conn.set_read_timeout(10s) || !conn.set_write_timeout(60s))
        return std::unexpected("cannot set the time limits");
    // A client trickling bytes must not hold its slot past the limit of one request.
    conn.set_deadline(net::Clock::now() + 10s);
    auto req = kestrum_http::read(conn, 0);
    conn.clear_deadline();
    if (!req) return reply::text(conn, 400, "bad request", false);
    if (!kestrum_http::guard::host_ok(req->host, state->lan.ip()))
        return reply::text(conn, 403, "unknown host", false);
    if (req->method == "POST") return api::post(conn, state, *req, via_share);
    if (req->method == "GET") return get(conn, *state, *req, false);
    if (req->method == "HEAD") return get(conn, *state, *req, true);
    return reply::text(conn, 405, "method not allowed", false);
}

namespace {

// Every idle thread of a listener waits in accept and answers what it accepts itself, so no
// connection is handed from thread to thread; one more thread is started whenever the last
// waiting one takes a connection, so that someone is always there to refuse the 65th.
struct Loop {
    net::Listener listener;
    std::shared_ptr<State> state;
    std::shared_ptr<std::atomic<bool>> stop;
    std::atomic<unsigned> live{0};
    std::atomic<unsigned> waiting{0};
    std::atomic<bool> ended{false};
};

void accept_loop(const std::shared_ptr<Loop>& loop, bool counted);

// The new thread counts as waiting from here on, so that others do not start more while it
// is still on its way into accept.
void add_thread(const std::shared_ptr<Loop>& loop) {
    loop->waiting.fetch_add(1);
    try {
        std::thread([loop] { accept_loop(loop, true); }).detach();
    } catch (const std::system_error&) {
        // Later connections then wait in the backlog until a busy thread is free again.
        loop->waiting.fetch_sub(1);
    }
}

// Wakes every thread still waiting in accept so that each sees the end, then closes the
// listener, so that the system refuses further connections.
void end(Loop& loop) {
    // Two threads may both see the stop flag; only the first one closes the listener.
    if (loop.ended.exchange(true)) return;
    auto local = loop.listener.local();
    auto give_up = std::chrono::steady_clock::now() + 5s;
    while (local && loop.waiting.load() > 0 && std::chrono::steady_clock::now() < give_up) {
        (void)net::connect(local->address, local->port, 300ms);
        std::this_thread::sleep_for(1ms);
    }
    loop.listener.close();
}

// Threads stay until their listener ends (at most about one more than the live limit):
// starting and ending a thread costs more than a small answer.
void accept_loop(const std::shared_ptr<Loop>& loop, bool counted) {
    bool via_share = loop->stop != nullptr;
    while (true) {
        // Counted before the check, so that end() never misses a thread on its way in.
        if (!counted) loop->waiting.fetch_add(1);
        counted = false;
        if (loop->ended) {
            loop->waiting.fetch_sub(1);
            return;
        }
        auto conn = loop->listener.accept();
        unsigned still = loop->waiting.fetch_sub(1) - 1;
        if (loop->ended) return;
        if (loop->stop && loop->stop->load()) {
            if (conn) conn->close();
            end(*loop);
            return;
        }
        if (!conn) {
            // Out of handles or a connection reset before accept: back off a little.
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (loop->live.fetch_add(1) >= max_live) {
            loop->live.fetch_sub(1);
            conn->close();
            continue;
        }
        if (still == 0) add_thread(loop);
        try {
            (void)handle(*conn, loop->state, via_share);
        } catch (...) {
            // One failed answer closes its connection and nothing else.
        }
        // Given back before the close: a client that reconnects the moment it sees the end
        // of its answer must not find its own old slot still taken.
        loop->live.fetch_sub(1);
        conn->close();
    }
}

}  // namespace

void run(net::Listener listener, std::shared_ptr<State> state, std::shared_ptr<std::atomic<bool>> stop) {
    auto loop = std::make_shared<Loop>();
    loop->listener = std::move(listener);
    loop->state = std::move(state);
    loop->stop = std::move(stop);
    accept_loop(loop, false);
}

}  // namespace kestrum_launcher::serve
