#include "kestrum_http/server.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kestrum_http::server {

namespace net = kestrum_sys::net;
using Clock = net::Clock;
using namespace std::chrono_literals;

namespace {

// Bytes kept of a head that has not ended: past this the reader refuses it anyway.
constexpr std::size_t head_cap = max_head + 4;
// A head that did not come with its connection mostly follows within a moment: the worker
// that accepted it waits that long, no longer, before it leaves the connection to the loop.
constexpr auto head_moment = 20ms;
// After a failed accept (out of handles, say) the thread rests this long.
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

// The connection as the reader sees it: the bytes read first, then the socket.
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

struct Shared;

// What one peer address holds: workers answering it, and connections of its still sending
// their heads or waiting for a worker.
struct Held {
    unsigned answering = 0;
    unsigned waiting = 0;
};
using Peers = std::map<std::string, Held>;

// One of a peer's waiting places. It is given back wherever the connection leaves the waiting
// ones: to a worker, closed, or dropped when the listener ends.
class Place {
public:
    Place() = default;
    Place(Shared* sh, Peers::iterator at) : sh_(sh), at_(at) {}
    Place(Place&& other) noexcept : sh_(std::exchange(other.sh_, nullptr)), at_(other.at_) {}
    Place& operator=(Place&& other) noexcept {
        if (this != &other) {
            give();
            sh_ = std::exchange(other.sh_, nullptr);
            at_ = other.at_;
        }
        return *this;
    }
    ~Place() { give(); }
    void give();

private:
    Shared* sh_ = nullptr;
    Peers::iterator at_;
};

// A connection before its answer: its head so far and its time.
struct Pending {
    net::Socket conn;
    std::string head;
    Clock::time_point since;
    Clock::time_point until;
    std::string peer;
    Place place;
    bool gone = false;
};

// An answered connection waiting for the peer to close its side.
struct Closing {
    net::Socket conn;
    Clock::time_point until;
    int reads = 0;
    bool gone = false;
};

// What the workers and the loop share: the listener, the requests whose heads the loop saw
// end, the per-peer counts, and the connections on their way to the loop.
struct Shared {
    Limits limits;
    Handler handler;
    net::Listener listener;
    std::optional<net::Endpoint> address;
    std::shared_ptr<std::atomic<bool>> stop;
    std::atomic<unsigned> threads{0};
    std::atomic<unsigned> accepting{0};
    std::mutex accept_turn;
    std::atomic<bool> ended{false};
    std::atomic<std::size_t> queued{0};
    // Before the connections below, so that it outlives their places. Its lock is taken
    // last: nothing else is locked while it is held.
    std::mutex peers_mu;
    Peers peers;
    std::mutex mu;
    std::deque<Pending> ready;
    // Heads not whole at accept, and answered connections whose peer may still send.
    std::vector<Pending> arrived;
    std::vector<net::Socket> answered;
    // A byte written into `wake_in` wakes the loop's wait, which watches `wake_out`.
    net::Socket wake_in;
    net::Socket wake_out;
    std::atomic<bool> woken{false};
};

void work(const std::shared_ptr<Shared>& sh);

// With the lock held: the loop looks at what came for it.
void wake_loop(Shared& sh) {
    if (!sh.woken.exchange(true)) (void)sh.wake_in.write_all("w");
}

// One more worker while there is room; false when there is none or it cannot be started.
bool add_thread(const std::shared_ptr<Shared>& sh) {
    unsigned t = sh->threads.load();
    do {
        if (t >= sh->limits.workers) return false;
    } while (!sh->threads.compare_exchange_weak(t, t + 1));
    try {
        std::thread([sh] { work(sh); }).detach();
        return true;
    } catch (const std::system_error&) {
        // The work waits for a busy worker instead.
        sh->threads.fetch_sub(1);
        return false;
    }
}

// With the peers' lock held: forgets a peer that holds nothing.
void forget_idle(Shared& sh, Peers::iterator at) {
    if (at->second.answering == 0 && at->second.waiting == 0) sh.peers.erase(at);
}

void Place::give() {
    if (!sh_) return;
    std::lock_guard lock(sh_->peers_mu);
    --at_->second.waiting;
    forget_idle(*sh_, at_);
    sh_ = nullptr;
}

// One of the peer's waiting places for the connection; false when it holds all of them.
bool take_place(Shared& sh, Pending& p) {
    if (sh.limits.waiting_per_peer == 0) return true;
    std::lock_guard lock(sh.peers_mu);
    auto at = sh.peers.try_emplace(p.peer).first;
    if (at->second.waiting >= sh.limits.waiting_per_peer) {
        forget_idle(sh, at);
        return false;
    }
    ++at->second.waiting;
    p.place = Place(&sh, at);
    return true;
}

// A worker of the peer's share; false when it holds all of them.
bool take_peer(Shared& sh, const std::string& peer) {
    if (sh.limits.per_peer == 0) return true;
    std::lock_guard lock(sh.peers_mu);
    auto at = sh.peers.try_emplace(peer).first;
    if (at->second.answering >= sh.limits.per_peer) {
        forget_idle(sh, at);
        return false;
    }
    ++at->second.answering;
    return true;
}

void give_peer(Shared& sh, const std::string& peer) {
    if (sh.limits.per_peer == 0) return;
    std::lock_guard lock(sh.peers_mu);
    auto at = sh.peers.find(peer);
    if (at == sh.peers.end()) return;
    --at->second.answering;
    forget_idle(sh, at);
}

// Reads the rest of the request and answers it; whether the request was read whole.
bool answer(Shared& sh, Pending& p) {
    net::Socket& conn = p.conn;
    const Limits& lim = sh.limits;
    if (!conn.set_read_timeout(lim.read) || (lim.write.count() > 0 && !conn.set_write_timeout(lim.write))) {
        conn.close();
        return false;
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
    return req.has_value();
}

// After the answer. A peer that sent one whole request and nothing after it is closed at
// once. One that may still be sending goes to the loop, which waits for its last bytes:
// closing on unread bytes would reset the connection and could drop the answer unread.
void finish(const std::shared_ptr<Shared>& sh, net::Socket& conn, bool whole) {
    if (!conn.valid()) return;
    if (whole) {
        char c;
        auto n = conn.read_now(std::span<char>(&c, 1));
        if (n && (!*n || **n == 0)) {
            conn.close();
            return;
        }
    }
    conn.shutdown_write();
    std::unique_lock lock(sh->mu);
    if (!sh->ended) {
        sh->answered.push_back(std::move(conn));
        wake_loop(*sh);
        return;
    }
    lock.unlock();
    conn.close_gracefully(sh->limits.drain);
}

// Answers a request whose head has come, within the peer's share.
void serve_one(const std::shared_ptr<Shared>& sh, Pending& p) {
    p.place = Place();
    if (!take_peer(*sh, p.peer)) return;
    bool whole = answer(*sh, p);
    give_peer(*sh, p.peer);
    finish(sh, p.conn, whole);
}

// A connection just accepted: answered here when its head has come with it, else left to the
// loop until it has, so that no worker waits for a slow head. One past its peer's waiting
// places is closed before it takes any.
void take_new(const std::shared_ptr<Shared>& sh, net::Socket conn) {
    auto now = Clock::now();
    Pending p{std::move(conn), {}, now, now + sh->limits.read, {}, {}};
    if (sh->limits.per_peer > 0 || sh->limits.waiting_per_peer > 0) {
        auto peer = p.conn.peer();
        p.peer = peer ? peer->address : std::string();
    }
    if (!take_place(*sh, p)) return;
    // The head mostly comes a moment after the connection is accepted, so the wait comes
    // first: a read before it would mostly find nothing. A failure here is the loop's to see.
    char buf[head_cap];
    p.conn.set_deadline(now + head_moment);
    auto got = p.conn.read_some(std::span<char>(buf, sizeof buf));
    p.conn.clear_deadline();
    bool closed = got && *got == 0;
    if (got) p.head.assign(buf, *got);
    if (closed || p.head.size() >= head_cap || head_ended(p.head, 0)) {
        serve_one(sh, p);
        return;
    }
    std::lock_guard lock(sh->mu);
    if (sh->ended) return;
    sh->arrived.push_back(std::move(p));
    wake_loop(*sh);
}

std::optional<Pending> take_ready(Shared& sh) {
    if (sh.queued.load() == 0) return std::nullopt;
    std::lock_guard lock(sh.mu);
    if (sh.ready.empty()) return std::nullopt;
    Pending p = std::move(sh.ready.front());
    sh.ready.pop_front();
    sh.queued.fetch_sub(1);
    return p;
}

// Makes a thread waiting in accept come out with a connection of its own (which ends at once).
void poke(Shared& sh) {
    if (!sh.address) return;
    auto c = net::connect(sh.address->address, sh.address->port, 300ms);
    if (c) c->close();
}

// Wakes the threads still waiting in accept, each with a connection of its own, then closes
// the listener so that the system refuses what comes next.
void end(const std::shared_ptr<Shared>& sh) {
    if (sh->ended.exchange(true)) return;
    {
        std::lock_guard lock(sh->mu);
        wake_loop(*sh);
    }
    auto give_up = Clock::now() + 5s;
    while (sh->accepting.load() > 0 && Clock::now() < give_up) {
        poke(*sh);
        std::this_thread::sleep_for(1ms);
    }
    sh->listener.close();
}

// Every idle worker waits in accept, and answers what it accepts itself when the head came
// with the connection; before each accept it answers what the loop saw end. One more thread is
// started whenever the last one waiting in accept takes a connection, up to the bound.
void work(const std::shared_ptr<Shared>& sh) {
    for (;;) {
        while (auto p = take_ready(*sh)) serve_one(sh, *p);
        // Counted before the last look at the queue, so that the loop, which looks at this
        // count after it queued, never leaves a request with no one to see it.
        sh->accepting.fetch_add(1);
        if (sh->ended || sh->queued.load() > 0) {
            sh->accepting.fetch_sub(1);
            if (sh->ended) break;
            continue;
        }
        std::optional<std::expected<net::Socket, std::string>> conn;
        {
            // One worker waits in the system's accept, the others for this lock: many waiting
            // there contend for the listener's own lock on every connection.
            std::lock_guard turn(sh->accept_turn);
            if (!sh->ended && sh->queued.load() == 0) conn = sh->listener.accept();
        }
        unsigned still = sh->accepting.fetch_sub(1) - 1;
        if (sh->ended) break;
        if (sh->stop && sh->stop->load()) {
            end(sh);
            break;
        }
        // Requests came for the workers while this one waited for its turn.
        if (!conn) continue;
        if (!*conn) {
            std::this_thread::sleep_for(accept_rest);
            continue;
        }
        if (still == 0) add_thread(sh);
        take_new(sh, std::move(**conn));
    }
    sh->threads.fetch_sub(1);
}

// The one thread that waits for the heads not whole at accept and for the answered
// connections whose peer may still send.
class Loop {
public:
    explicit Loop(std::shared_ptr<Shared> sh) : sh_(std::move(sh)) {}

    void run() {
        while (take()) {
            expire(Clock::now());
            if (!wait()) continue;
            if (wake_at_ && poll_.ready(*wake_at_)) drain_wake();
            read_heads();
            read_closing();
            sweep();
        }
        pending_.clear();
        closing_.clear();
        std::lock_guard lock(sh_->mu);
        sh_->ready.clear();
        sh_->arrived.clear();
        sh_->answered.clear();
    }

private:
    // Takes what the workers left for the loop; false once the listener has ended.
    bool take() {
        if (sh_->ended) return false;
        // Without any worker (none could be started) nothing is accepted: try again.
        if (sh_->threads.load() == 0) add_thread(sh_);
        std::vector<Pending> came;
        std::vector<net::Socket> answered;
        {
            std::lock_guard lock(sh_->mu);
            came.swap(sh_->arrived);
            answered.swap(sh_->answered);
        }
        for (auto& p : came) {
            if (pending_.size() + sh_->queued.load() >= sh_->limits.waiting) {
                // The one that has been sending its head longest makes room, the newcomer
                // among them.
                auto oldest = std::min_element(pending_.begin(), pending_.end(),
                                               [](const Pending& a, const Pending& b) { return a.since < b.since; });
                if (oldest == pending_.end() || p.since < oldest->since) continue;
                pending_.erase(oldest);
            }
            pending_.push_back(std::move(p));
        }
        auto until = Clock::now() + sh_->limits.drain;
        for (auto& s : answered) {
            if (closing_.size() >= closing_cap) closing_.erase(closing_.begin());
            closing_.push_back({std::move(s), until});
        }
        return true;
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

    // One wait over everything; false when it failed and the loop should look again.
    bool wait() {
        auto now = Clock::now();
        poll_.clear();
        wake_at_.reset();
        if (sh_->wake_out.valid()) wake_at_ = poll_.add(sh_->wake_out);
        heads_at_ = poll_.size();
        for (auto& p : pending_) poll_.add(p.conn);
        closing_at_ = poll_.size();
        for (auto& c : closing_) poll_.add(c.conn);

        auto next = Clock::time_point::max();
        for (auto& p : pending_) next = std::min(next, p.until);
        for (auto& c : closing_) next = std::min(next, c.until);
        // Without the wake-up pair, or without a worker, look again often.
        if (!wake_at_ || sh_->threads.load() == 0) next = std::min(next, now + 50ms);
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
        char buf[head_cap];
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

    // Queues the request for the next free worker: a new one while there is room, else one
    // that waits in accept, made to come out; with every worker busy, the first one done.
    void hand_over(Pending& p) {
        if (p.gone) return;
        p.gone = true;
        {
            std::lock_guard lock(sh_->mu);
            sh_->ready.push_back(std::move(p));
            sh_->queued.fetch_add(1);
        }
        if (!add_thread(sh_) && sh_->accepting.load() > 0) poke(*sh_);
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

    void sweep() {
        std::erase_if(pending_, [](const Pending& p) { return p.gone; });
        std::erase_if(closing_, [](const Closing& c) { return c.gone; });
    }

    std::shared_ptr<Shared> sh_;
    net::Poll poll_;
    std::optional<std::size_t> wake_at_;
    std::size_t heads_at_ = 0;
    std::size_t closing_at_ = 0;
    std::vector<Pending> pending_;
    std::vector<Closing> closing_;
};

}  // namespace

void run(net::Listener listener, const Limits& limits, Handler handler, std::shared_ptr<std::atomic<bool>> stop) {
    auto sh = std::make_shared<Shared>();
    sh->limits = limits;
    sh->handler = std::move(handler);
    sh->address = listener.local();
    // Every answer here ends by closing or shutting down our side, which sends what is held.
    listener.hold_partial_segments();
    sh->listener = std::move(listener);
    sh->stop = std::move(stop);
    // Without the pair the loop still works, looking at what the workers left often.
    if (auto pair = net::socket_pair()) {
        sh->wake_in = std::move(pair->first);
        sh->wake_out = std::move(pair->second);
    }
    add_thread(sh);
    Loop(sh).run();
}

}  // namespace kestrum_http::server
