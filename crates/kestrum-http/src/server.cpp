#include "kestrum_http/server.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrum_http::server {

namespace net = kestrum_sys::net;
using Clock = net::Clock;
using namespace std::chrono_literals;

namespace {

// Bytes kept of a head that has not ended: past this the reader refuses it anyway.
constexpr std::size_t head_cap = max_head + 4;
// Connections taken from the listener in one wake, so the others are not kept waiting.
constexpr int accepts_per_wake = 64;
// After a failed accept (out of handles, say) the listener rests this long.
constexpr auto accept_rest = 10ms;
// Answered connections waiting for the peer's last bytes; past this the oldest closes at once.
constexpr std::size_t closing_cap = 1024;
// Reads of a closing connection's last bytes (16 KiB each) before it closes anyway.
constexpr int drain_reads = 32;

// Whether the bytes hold the empty line that ends a head, looked for from `from` on.
bool head_ended(std::string_view bytes, std::size_t from) {
    if (bytes.starts_with("\n") || bytes.starts_with("\r\n")) return true;
    from = from > 2 ? from - 2 : 0;
    return bytes.find("\n\n", from) != std::string_view::npos || bytes.find("\n\r\n", from) != std::string_view::npos;
}

// The connection as the reader sees it: the bytes the loop read first, then the socket.
class Prefixed final : public net::Stream {
public:
    Prefixed(net::Socket& conn, std::string_view first) : conn_(conn), first_(first) {}
    std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
        if (first_.empty()) return conn_.read_some(buf);
        std::size_t n = std::min(buf.size(), first_.size());
        std::copy_n(first_.data(), n, buf.data());
        first_.remove_prefix(n);
        return n;
    }
    std::expected<void, std::string> write_all(std::string_view bytes) override { return conn_.write_all(bytes); }

private:
    net::Socket& conn_;
    std::string_view first_;
};

// A connection the loop holds before its worker: its head so far and its time.
struct Pending {
    net::Socket conn;
    std::string head;
    Clock::time_point since;
    Clock::time_point until;
    std::string peer;
    bool gone = false;
};

// An answered connection waiting for the peer to close its side.
struct Closing {
    net::Socket conn;
    Clock::time_point until;
    int reads = 0;
    bool gone = false;
};

// What the loop and its workers share: the queue of complete requests, the per-peer counts,
// and the answered connections on their way back to the loop.
struct Shared {
    Limits limits;
    Handler handler;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Pending> ready;
    unsigned threads = 0;
    unsigned idle = 0;
    bool ended = false;
    std::map<std::string, unsigned> peers;
    std::vector<net::Socket> answered;
    // A byte written into `wake_in` wakes the loop's wait, which watches `wake_out`.
    net::Socket wake_in;
    net::Socket wake_out;
    std::atomic<bool> woken{false};
};

void answer(Shared& sh, Pending& p) {
    net::Socket& conn = p.conn;
    const Limits& lim = sh.limits;
    if (!conn.set_read_timeout(lim.read) || (lim.write.count() > 0 && !conn.set_write_timeout(lim.write))) {
        conn.close();
        return;
    }
    conn.set_deadline(p.until);
    Prefixed in(conn, p.head);
    auto req = read(in, lim.max_body);
    conn.clear_deadline();
    p.head = std::string();
    try {
        sh.handler(conn, req);
    } catch (...) {
        // The top of a connection's work: a failure ends this answer and nothing else.
    }
}

void work(const std::shared_ptr<Shared>& sh) {
    std::unique_lock lock(sh->mu);
    for (;;) {
        ++sh->idle;
        sh->cv.wait(lock, [&] { return sh->ended || !sh->ready.empty(); });
        --sh->idle;
        if (sh->ready.empty()) {
            --sh->threads;
            return;
        }
        Pending p = std::move(sh->ready.front());
        sh->ready.pop_front();
        lock.unlock();
        answer(*sh, p);
        // The peer reads the end of the answer now; the loop waits for its side to close.
        p.conn.shutdown_write();
        lock.lock();
        if (sh->limits.per_peer > 0) {
            auto it = sh->peers.find(p.peer);
            if (it != sh->peers.end() && --it->second == 0) sh->peers.erase(it);
        }
        if (!p.conn.valid()) continue;
        if (!sh->ended) {
            sh->answered.push_back(std::move(p.conn));
            if (!sh->woken.exchange(true)) (void)sh->wake_in.write_all("w");
            continue;
        }
        lock.unlock();
        p.conn.close_gracefully(sh->limits.drain);
        lock.lock();
    }
}

// Queues a complete (or failed) request for a worker, starting one when none is free.
void dispatch(const std::shared_ptr<Shared>& sh, Pending&& p) {
    bool start = false;
    {
        std::lock_guard lock(sh->mu);
        if (sh->limits.per_peer > 0) {
            unsigned& held = sh->peers[p.peer];
            if (held >= sh->limits.per_peer) {
                p.conn.close();
                return;
            }
            ++held;
        }
        sh->ready.push_back(std::move(p));
        start = sh->idle < sh->ready.size() && sh->threads < sh->limits.workers;
        if (start) ++sh->threads;
    }
    sh->cv.notify_one();
    if (!start) return;
    try {
        std::thread([sh] { work(sh); }).detach();
    } catch (const std::system_error&) {
        // The request waits in the queue for a busy worker instead.
        std::lock_guard lock(sh->mu);
        --sh->threads;
    }
}

// One thread's loop over the listener, the heads still coming and the connections closing.
class Loop {
public:
    Loop(net::Listener listener, std::shared_ptr<Shared> sh, std::shared_ptr<std::atomic<bool>> stop)
        : listener_(std::move(listener)), sh_(std::move(sh)), stop_(std::move(stop)) {
        // Without the pair the loop still works, looking for answered connections often.
        if (auto pair = net::socket_pair()) {
            sh_->wake_in = std::move(pair->first);
            sh_->wake_out = std::move(pair->second);
        }
    }

    void run() {
        while (!stopped()) {
            take_answered();
            expire(Clock::now());
            if (!wait()) continue;
            if (wake_at_ && poll_.ready(*wake_at_)) drain_wake();
            read_heads();
            read_closing();
            if (listen_at_ && poll_.ready(*listen_at_)) accept_some();
            sweep();
        }
        end();
    }

private:
    bool stopped() const { return stop_ && stop_->load(); }

    void take_answered() {
        std::vector<net::Socket> got;
        {
            std::lock_guard lock(sh_->mu);
            got.swap(sh_->answered);
        }
        auto until = Clock::now() + sh_->limits.drain;
        for (auto& s : got) {
            if (closing_.size() >= closing_cap) {
                closing_.front().conn.close();
                closing_.erase(closing_.begin());
            }
            closing_.push_back({std::move(s), until});
        }
    }

    void drain_wake() {
        char buf[64];
        while (true) {
            auto n = sh_->wake_out.read_now(buf);
            if (!n || !*n || **n == 0) break;
        }
        sh_->woken = false;
    }

    // Heads whose time ran out go to a worker, which reads what came and then fails; closing
    // connections whose time ran out close.
    void expire(Clock::time_point now) {
        for (auto& p : pending_)
            if (p.until <= now) hand_over(p);
        for (auto& c : closing_)
            if (c.until <= now) finish(c);
        sweep();
    }

    std::size_t queued() {
        std::lock_guard lock(sh_->mu);
        return sh_->ready.size();
    }

    // One wait over everything; false when it failed and the loop should look again.
    bool wait() {
        auto now = Clock::now();
        poll_.clear();
        wake_at_.reset();
        listen_at_.reset();
        if (sh_->wake_out.valid()) wake_at_ = poll_.add(sh_->wake_out);
        // A full house still takes new connections while one of them can be pushed out.
        if (now >= rest_until_ && (pending_.size() + queued() < sh_->limits.waiting || !pending_.empty()))
            listen_at_ = poll_.add(listener_);
        heads_at_ = poll_.size();
        for (auto& p : pending_) poll_.add(p.conn);
        closing_at_ = poll_.size();
        for (auto& c : closing_) poll_.add(c.conn);

        auto next = Clock::time_point::max();
        for (auto& p : pending_) next = std::min(next, p.until);
        for (auto& c : closing_) next = std::min(next, c.until);
        if (!listen_at_ && now < rest_until_) next = std::min(next, rest_until_);
        if (!wake_at_) next = std::min(next, now + 50ms);
        auto limit = next == Clock::time_point::max()
                         ? net::Millis(-1)
                         : std::max(net::Millis(0), std::chrono::ceil<net::Millis>(next - now));
        if (poll_.wait(limit)) return true;
        std::this_thread::sleep_for(accept_rest);
        return false;
    }

    void read_heads() {
        for (std::size_t i = 0; i < pending_.size() && heads_at_ + i < closing_at_; ++i)
            if (poll_.ready(heads_at_ + i)) read_head(pending_[i]);
    }

    // Takes what has come of the head; a whole head, an end or a failure goes to a worker.
    void read_head(Pending& p) {
        char buf[max_head + 8];
        std::size_t want = std::min(sizeof buf, head_cap - p.head.size());
        auto n = p.conn.read_now(std::span<char>(buf, want));
        if (!n) {
            p.conn.close();
            p.gone = true;
            return;
        }
        if (!*n) return;
        std::size_t from = p.head.size();
        p.head.append(buf, **n);
        if (**n == 0 || p.head.size() >= head_cap || head_ended(p.head, from)) hand_over(p);
    }

    void hand_over(Pending& p) {
        if (p.gone) return;
        p.gone = true;
        dispatch(sh_, std::move(p));
    }

    void read_closing() {
        for (std::size_t i = 0; i < closing_.size() && closing_at_ + i < poll_.size(); ++i) {
            Closing& c = closing_[i];
            if (!poll_.ready(closing_at_ + i)) continue;
            char buf[16384];
            auto n = c.conn.read_now(buf);
            if (!n || (*n && **n == 0) || ++c.reads >= drain_reads) finish(c);
        }
    }

    void finish(Closing& c) {
        c.conn.close();
        c.gone = true;
    }

    void accept_some() {
        for (int i = 0; i < accepts_per_wake; ++i) {
            auto s = listener_.accept_now();
            if (!s) {
                // Out of handles, say: the listener rests, and those already in go on.
                rest_until_ = Clock::now() + accept_rest;
                return;
            }
            if (!*s) return;
            // The stop comes with a connection of its own; nothing accepted after it is answered.
            if (stopped()) return;
            take(std::move(**s));
        }
    }

    void take(net::Socket conn) {
        sweep();
        if (pending_.size() + queued() >= sh_->limits.waiting) {
            auto oldest = std::min_element(pending_.begin(), pending_.end(),
                                           [](const Pending& a, const Pending& b) { return a.since < b.since; });
            if (oldest == pending_.end()) return;
            oldest->conn.close();
            pending_.erase(oldest);
        }
        auto now = Clock::now();
        Pending p{std::move(conn), {}, now, now + sh_->limits.read, {}};
        if (sh_->limits.per_peer > 0) {
            auto peer = p.conn.peer();
            p.peer = peer ? peer->address : std::string();
        }
        pending_.push_back(std::move(p));
        // The head has often come with the connection: no need to wait for it.
        read_head(pending_.back());
    }

    void sweep() {
        std::erase_if(pending_, [](const Pending& p) { return p.gone; });
        std::erase_if(closing_, [](const Closing& c) { return c.gone; });
    }

    void end() {
        listener_.close();
        pending_.clear();
        closing_.clear();
        std::deque<Pending> dropped;
        {
            std::lock_guard lock(sh_->mu);
            sh_->ended = true;
            dropped.swap(sh_->ready);
            for (auto& s : sh_->answered) s.close();
            sh_->answered.clear();
        }
        sh_->cv.notify_all();
    }

    net::Listener listener_;
    std::shared_ptr<Shared> sh_;
    std::shared_ptr<std::atomic<bool>> stop_;
    net::Poll poll_;
    std::optional<std::size_t> wake_at_;
    std::optional<std::size_t> listen_at_;
    std::size_t heads_at_ = 0;
    std::size_t closing_at_ = 0;
    Clock::time_point rest_until_{};
    std::vector<Pending> pending_;
    std::vector<Closing> closing_;
};

}  // namespace

void run(net::Listener listener, const Limits& limits, Handler handler, std::shared_ptr<std::atomic<bool>> stop) {
    auto sh = std::make_shared<Shared>();
    sh->limits = limits;
    sh->handler = std::move(handler);
    Loop(std::move(listener), std::move(sh), std::move(stop)).run();
}

}  // namespace kestrum_http::server
