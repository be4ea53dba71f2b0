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
#include <condition_variable>
#include <deque>
#include <mutex>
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

// Connection threads are kept for the next connection instead of ending after one answer:
// starting and ending a thread per request costs more than the answer itself.
struct Workers {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<net::Socket> queue;
    unsigned idle = 0;
    bool closing = false;
};

void serve_connections(std::shared_ptr<Workers> w, std::shared_ptr<State> state,
                       std::shared_ptr<std::atomic<unsigned>> live, bool via_share) {
    while (true) {
        net::Socket c;
        {
            std::unique_lock lock(w->mu);
            ++w->idle;
            bool got = w->cv.wait_for(lock, 60s, [&] { return !w->queue.empty() || w->closing; });
            --w->idle;
            if (!got || w->queue.empty()) return;
            c = std::move(w->queue.front());
            w->queue.pop_front();
        }
        try {
            (void)handle(c, state, via_share);
        } catch (...) {
            // One failed answer closes its connection and nothing else.
        }
        c.close();
        live->fetch_sub(1);
    }
}

}  // namespace

void run(net::Listener listener, std::shared_ptr<State> state, std::shared_ptr<std::atomic<bool>> stop) {
    auto live = std::make_shared<std::atomic<unsigned>>(0);
    auto workers = std::make_shared<Workers>();
    bool via_share = stop != nullptr;
    while (true) {
        auto conn = listener.accept();
        if (!conn) {
            // Out of handles or a connection reset before accept: back off a little.
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (stop && stop->load()) {
            conn->close();
            listener.close();
            std::lock_guard lock(workers->mu);
            workers->closing = true;
            workers->cv.notify_all();
            return;
        }
        if (live->fetch_add(1) >= max_live) {
            live->fetch_sub(1);
            conn->close();
            continue;
        }
        bool spawn = false;
        {
            std::lock_guard lock(workers->mu);
            workers->queue.push_back(std::move(*conn));
            spawn = workers->queue.size() > workers->idle;
        }
        if (!spawn) {
            workers->cv.notify_one();
            continue;
        }
        try {
            std::thread(serve_connections, workers, state, live, via_share).detach();
        } catch (const std::system_error&) {
            // Without a new thread the connection waits for a busy one to finish, unless
            // there is none: then it is dropped.
            std::lock_guard lock(workers->mu);
            if (workers->idle == 0 && live->load() == workers->queue.size()) {
                workers->queue.back().close();
                workers->queue.pop_back();
                live->fetch_sub(1);
            }
        }
    }
}

}  // namespace kestrum_launcher::serve
