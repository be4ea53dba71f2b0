#include "kestrum_launcher/serve.hpp"

#include "kestrum_http/guard.hpp"
#include "kestrum_http/http.hpp"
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
#include <map>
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
    auto got = src.file.read_at(pic.offset, std::span<char>(first.data(), first.size()));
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

std::expected<void, std::string> handle(net::Socket& conn, const std::shared_ptr<State>& state, bool via_share) {
    const Limits& lim = limits();
    if (!conn.set_read_timeout(lim.read) || !conn.set_write_timeout(lim.write))
        return std::unexpected("cannot set the time limits");
    // A client trickling bytes must not hold its slot past the limit of one request.
    conn.set_deadline(net::Clock::now() + lim.read);
    auto req = kestrum_http::read(conn, 0);
    conn.clear_deadline();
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

namespace {

// Every idle thread of a listener waits in accept and answers what it accepts itself, so no
// connection is handed from thread to thread; one more thread is started whenever the last
// waiting one takes a connection, up to one per slot. With every slot busy nobody accepts:
// new connections wait in the system's listen queue until a slot frees.
struct Loop {
    net::Listener listener;
    std::shared_ptr<State> state;
    std::shared_ptr<std::atomic<bool>> stop;
    std::atomic<unsigned> threads{1};
    std::atomic<unsigned> waiting{0};
    std::atomic<bool> ended{false};
    // Slots held per peer address (the sharing listener only).
    std::mutex mu;
    std::map<std::string, unsigned> peers;
};

void accept_loop(const std::shared_ptr<Loop>& loop, bool counted);

// The new thread counts as waiting from here on, so that others do not start more while it
// is still on its way into accept.
void add_thread(const std::shared_ptr<Loop>& loop) {
    unsigned t = loop->threads.load();
    do {
        if (t >= max_live) return;
    } while (!loop->threads.compare_exchange_weak(t, t + 1));
    loop->waiting.fetch_add(1);
    try {
        std::thread([loop] { accept_loop(loop, true); }).detach();
    } catch (const std::system_error&) {
        // Later connections then wait in the listen queue until a busy thread is free again.
        loop->waiting.fetch_sub(1);
        loop->threads.fetch_sub(1);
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

// Takes a slot for the peer on the sharing listener; false when that address already holds
// its fair part, so that one device cannot take the share from the others.
bool take_peer(Loop& loop, const std::string& peer) {
    std::lock_guard lock(loop.mu);
    unsigned& held = loop.peers[peer];
    if (held >= max_per_peer) return false;
    ++held;
    return true;
}

void give_peer(Loop& loop, const std::string& peer) {
    std::lock_guard lock(loop.mu);
    auto it = loop.peers.find(peer);
    if (it != loop.peers.end() && --it->second == 0) loop.peers.erase(it);
}

void answer(Loop& loop, net::Socket& conn, bool via_share) {
    try {
        (void)handle(conn, loop.state, via_share);
    } catch (...) {
        // One failed answer closes its connection and nothing else.
    }
    conn.close_gracefully(drain_limit);
}

// Threads stay until their listener ends (at most one per slot): starting and ending a
// thread costs more than a small answer.
void accept_loop(const std::shared_ptr<Loop>& loop, bool counted) {
    bool via_share = loop->stop != nullptr;
    while (true) {
        // Counted before the check, so that end() never misses a thread on its way in.
        if (!counted) loop->waiting.fetch_add(1);
        counted = false;
        if (loop->ended) {
            loop->waiting.fetch_sub(1);
            loop->threads.fetch_sub(1);
            return;
        }
        auto conn = loop->listener.accept();
        unsigned still = loop->waiting.fetch_sub(1) - 1;
        if (loop->ended) {
            loop->threads.fetch_sub(1);
            return;
        }
        if (loop->stop && loop->stop->load()) {
            if (conn) conn->close();
            end(*loop);
            loop->threads.fetch_sub(1);
            return;
        }
        if (!conn) {
            // Out of handles or a connection reset before accept: back off a little.
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (still == 0) add_thread(loop);
        if (!via_share) {
            answer(*loop, *conn, false);
            continue;
        }
        auto peer = conn->peer();
        std::string who = peer ? peer->address : std::string();
        if (!take_peer(*loop, who)) {
            conn->close();
            continue;
        }
        answer(*loop, *conn, true);
        give_peer(*loop, who);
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
