#include "kestrum_launcher/serve.hpp"

#include "kestrum_http/guard.hpp"
#include "kestrum_http/http.hpp"
#include "kestrum_http/server.hpp"
#include "kestrum_launcher/api.hpp"
#include "kestrum_launcher/assets.hpp"
#include "kestrum_launcher/cache.hpp"
#include "kestrum_launcher/http.hpp"
#include "kestrum_launcher/reply.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_scan/tags/flac.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/mem.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    static constexpr std::array<std::string_view, 6> allowed = {"image/jpeg", "image/png",  "image/gif",
                                                                "image/webp", "image/avif", "image/bmp"};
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

// Answers that must be built in memory (subtitles converted to WebVTT, Ogg covers decoded
// from base64) take a turn here, a few at a time, so that a burst of them costs a few answers'
// worth of memory however many connections ask at once.
class Turns {
public:
    explicit Turns(unsigned n) : free_(n) {}
    void take() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return free_ > 0; });
        --free_;
    }
    void give() {
        {
            std::lock_guard lock(mu_);
            ++free_;
        }
        cv_.notify_one();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    unsigned free_;
};

Turns& heavy() {
    static Turns turns(2);
    return turns;
}

// Builds an answer's bytes in a turn. The turn covers the building alone, where the
// conversion's own copies live; a slow client then holds only its answer, never a turn.
template <typename F>
auto in_turn(F&& make) {
    heavy().take();
    struct Give {
        ~Give() { heavy().give(); }
    } give;
    return make();
}

// Runs `answer` (which builds, sends and frees a large in-memory answer, and tells how much
// it held), then gives that memory back to the system.
template <typename F>
reply::Written freed_after(F&& answer) {
    std::size_t held = 0;
    reply::Written w = answer(held);
    kestrum_sys::mem::give_back(held);
    return w;
}

// The picture's MIME type from the tag, else the bytes at its place in the file.
std::string cover_type(const kestrum_scan::tags::Src& src, const kestrum_scan::tags::Picture& pic) {
    std::string first(16, '\0');
    auto got = src.file.read(pic.offset, std::span<char>(first.data(), first.size()));
    first.resize(got ? *got : 0);
    return cover_type(pic.mime, first);
}

// The picture comes from the very handle that passed the path checks, and from its place in
// the file: nothing of it is held in memory but for Ogg covers, which are base64 text.
reply::Written cover(net::Stream& conn, State& st, const kestrum_http::Request& req, std::string_view rest, bool head) {
    auto file = http::media_file(st.root, rest);
    if (!file) return reply::text(conn, 404, "no cover", head);
    std::string tag = cache::etag('c', file->path, file->stamp.size, file->stamp.mtime_ns);
    if (cache::fresh(view(req.if_none_match), tag)) return reply::not_modified(conn, tag);
    kestrum_scan::tags::Src src;
    src.file = std::move(file->file);
    src.size = file->stamp.size;
    if (kestrum_scan::tags::is_ogg(src)) {
        return freed_after([&](std::size_t& held) {
            auto pic = in_turn([&] { return kestrum_scan::tags::flac::ogg_cover(src); });
            if (!pic) return reply::text(conn, 404, "no cover", head);
            held = pic->second.size();
            return reply::tagged(conn, cover_type(pic->first, pic->second), pic->second, tag, head);
        });
    }
    auto pic = kestrum_scan::tags::cover_place(src);
    if (!pic) return reply::text(conn, 404, "no cover", head);
    return reply::tagged(conn, cover_type(src, *pic), src.file, pic->offset, pic->length, tag, head);
}

reply::Written get(net::Socket& conn, State& st, const kestrum_http::Request& req, bool head) {
    const std::string& path = req.path;
    if (auto a = assets::asset(path)) return reply::page(conn, a->first, a->second, head);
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
        return freed_after([&](std::size_t& held) {
            auto text = in_turn([&] { return assets::subtitle(st.root, std::string_view(path).substr(4)); });
            if (!text) return reply::text(conn, 404, "no subtitles", head);
            // The conversion held a few times the answer's size.
            held = text->size() * 4;
            return reply::body(conn, "text/vtt; charset=utf-8", *text, head);
        });
    }
    auto file = http::media_file(st.root, path);
    if (!file) return reply::text(conn, 404, "not found", head);
    reply::Conditions c{req.range, req.if_range, req.if_none_match};
    return reply::media(conn, file->path, file->file, file->stamp, c, head);
}

}  // namespace

std::expected<void, std::string> handle(net::Socket& conn, const std::optional<kestrum_http::Request>& req,
                                        const std::shared_ptr<State>& state, bool via_share) {
    if (!req) return reply::text(conn, 400, "bad request", false);
    if (!kestrum_http::guard::host_ok(req->host, state->lan.ip())) return reply::text(conn, 403, "unknown host", false);
    if (req->method == "POST") return api::post(conn, state, *req, via_share);
    if (req->method == "GET") return get(conn, *state, *req, false);
    if (req->method == "HEAD") return get(conn, *state, *req, true);
    return reply::text(conn, 405, "method not allowed", false);
}

const Limits& limits() {
    static const Limits lim = [] {
        Limits l;
        auto ms = [](const char* name) -> std::optional<std::chrono::milliseconds> {
            auto v = kestrum_sys::env::get(name);
            auto n = v ? kestrum_sys::text::decimal(*v, 999'999'999, kestrum_sys::text::Plus::refused) : std::nullopt;
            if (!n || *n == 0) return std::nullopt;
            return std::chrono::milliseconds(*n);
        };
        if (auto r = ms("KQ_READ_LIMIT_MS")) l.read = *r;
        if (auto w = ms("KQ_WRITE_LIMIT_MS")) l.write = *w;
        return l;
    }();
    return lim;
}

void run(net::Listener listener, std::shared_ptr<State> state, std::shared_ptr<std::atomic<bool>> stop) {
    bool via_share = stop != nullptr;
    kestrum_http::server::Limits l;
    l.workers = max_live;
    l.per_peer = via_share ? max_per_peer : 0;
    l.waiting_per_peer = via_share ? l.waiting / 4 : 0;
    l.read = limits().read;
    l.write = limits().write;
    l.drain = drain_limit;
    // Every request that declares a body is refused.
    l.max_body = 0;
    auto answer = [state, via_share](net::Socket& conn, const std::optional<kestrum_http::Request>& req) {
        (void)handle(conn, req, state, via_share);
    };
    kestrum_http::server::run(std::move(listener), l, answer, std::move(stop));
}

}  // namespace kestrum_launcher::serve
