// The socket layer's algorithms, written once over the system calls of net_sys.hpp.
#include "kestrum_sys/net.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kestrum_sys/error.hpp"
#include "kestrum_sys/fs.hpp"
#include "net_sys.hpp"

namespace kestrum_sys::net {

namespace {

using sys::Dir;
using sys::Failure;
using sys::none;

// Small enough that 64 answers at once stay a few MiB, large enough for full-speed copies.
constexpr std::uint64_t copy_chunk = 64 * 1024;
// One call never moves more than this, so its count always fits the system's types.
constexpr std::size_t call_cap = std::size_t{1} << 30;

std::string error_text(const char* what, int code) { return std::string(what) + ": " + error::text(code); }
// The code is fetched before any text is built; call this right after the failing call, since a
// later socket call on the thread may replace the code.
std::string last_error_text(const char* what) { return error_text(what, sys::last_error()); }

// Milliseconds left until `until` for a wait: at least 0, at most what an int holds.
int millis_left(Clock::time_point until) {
    // The cast drops fractions, so with 0.9 ms left the result is 0 and callers treat the time as
    // used up.
    auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

// A read or write limit as a wait: -1 (for ever) for no limit, else at most what an int holds.
int limit_ms(Millis limit) {
    // Zero and negative limits both mean no limit here, so a limit of 0 never turns into a wait
    // that returns at once.
    return limit.count() > 0 ? static_cast<int>(std::min<long long>(limit.count(), 0x7fffffff)) : -1;
}

// Waits until a write may go on after the system took what it could; the limit starts again
// with every byte the peer takes.
std::expected<void, std::string> wait_writable(std::intptr_t h, Millis limit) {
    int w = sys::wait(h, Dir::write, limit_ms(limit));
    if (w == 0) return std::unexpected("timed out");
    if (w < 0) return std::unexpected(last_error_text("poll"));
    return {};
}

}  // namespace

void ignore_sigpipe() { sys::init(); }

// Port 0 only fills the parameter. A host name gives false, as parsing never looks names up.
bool is_ip(std::string_view text) { return sys::parse(text, 0).has_value(); }

// ---- Stream ----

std::expected<void, std::string> Stream::send_file(const fs::File& file, std::uint64_t offset, std::uint64_t len) {
    // The buffer is no larger than the range asked for. A `len` of 150000 goes out as reads of at
    // most 65536, 65536 and 18928 bytes; a shorter read just moves `offset` and `len` by what
    // came, and the loop asks again.
    std::vector<char> buf(static_cast<std::size_t>(std::min(len, copy_chunk)));
    while (len > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        auto got = file.read(offset, std::span<char>(buf.data(), want));
        if (!got) return std::unexpected("cannot read the file");
        // A read of nothing would leave `len` unchanged and the loop would never end, so a file
        // shorter than the promised range is an error.
        if (*got == 0) return std::unexpected("the file ended early");
        if (auto w = write_all(std::string_view(buf.data(), *got)); !w) return w;
        offset += *got;
        len -= *got;
    }
    return {};
}

// ---- Socket ----

Socket::Socket(std::intptr_t handle) : handle_(handle) {}

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_),
      read_timeout_(other.read_timeout_),
      write_timeout_(other.write_timeout_),
      deadline_(other.deadline_) {
    // Ownership moves with the handle: without this reset both destructors would close the same
    // one.
    other.handle_ = none;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Moving a socket onto itself must do nothing, because the close below would end the very
    // handle being kept.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        read_timeout_ = other.read_timeout_;
        write_timeout_ = other.write_timeout_;
        deadline_ = other.deadline_;
        other.handle_ = none;
    }
    return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
    if (handle_ != none) sys::close(handle_);
    handle_ = none;
}

// There are three kinds of success or failure to tell apart: a count, where 0 for a non-empty
// buffer means the peer has ended; an empty optional when nothing can be read now; and an error
// text. It relies on the handle being non-blocking, otherwise it would wait in the system call.
std::expected<std::optional<std::size_t>, std::string> Socket::read_now(std::span<char> buf) {
    if (handle_ == none) return std::unexpected("socket is closed");
    if (buf.empty()) return std::optional<std::size_t>(0);
    for (;;) {
        auto n = sys::recv(handle_, buf.first(std::min(buf.size(), call_cap)));
        if (n >= 0) return std::optional(static_cast<std::size_t>(n));
        int e = sys::last_error();
        if (sys::kind(e) == Failure::interrupted) continue;
        if (sys::kind(e) == Failure::again) return std::optional<std::size_t>();
        return std::unexpected(error_text("recv", e));
    }
}

// Waits first and reads after, returning as soon as some bytes arrive, so the count may be less
// than the buffer holds. The read limit starts anew with each wait, while the deadline is a fixed
// moment that repeated waits and calls cannot push back.
std::expected<std::size_t, std::string> Socket::read_some(std::span<char> buf) {
    if (handle_ == none) return std::unexpected("socket is closed");
    if (buf.empty()) return 0;
    for (;;) {
        int wait = limit_ms(read_timeout_);
        if (deadline_) {
            int left = millis_left(*deadline_);
            if (left <= 0) return std::unexpected("timed out");
            // The shorter bound wins: a limit of 5000 ms with 1200 ms to the deadline waits 1200.
            // The -1 for no limit needs its own case, since a plain minimum would pick it and wait
            // for ever.
            wait = wait < 0 ? left : std::min(wait, left);
        }
        int w = sys::wait(handle_, Dir::read, wait);
        if (w == 0) return std::unexpected("timed out");
        if (w < 0) return std::unexpected(last_error_text("poll"));
        auto n = read_now(buf);
        if (!n) return std::unexpected(n.error());
        // Nothing after all (the bytes the wait saw went elsewhere): wait again.
        if (*n) return **n;
    }
}

// Sends first and waits only once the system refuses more, so a write that fits needs no wait. An
// error can come after part of the bytes has gone out, and the caller is not told how much, so the
// same bytes cannot simply be sent again.
std::expected<void, std::string> Socket::write_all(std::string_view bytes) {
    if (handle_ == none) return std::unexpected("socket is closed");
    while (!bytes.empty()) {
        auto n = sys::send(handle_, bytes.substr(0, call_cap));
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        int e = sys::last_error();
        if (sys::kind(e) == Failure::interrupted) continue;
        if (sys::kind(e) == Failure::other) return std::unexpected(error_text("send", e));
        // Only `again` is left at this point. Each such wait gets the full write limit, so it
        // bounds a stalled peer and not the whole write.
        if (auto w = wait_writable(handle_, write_timeout_); !w) return w;
    }
    return {};
}

// `offset` and `len` advance together after every partial send, so the fallback to the base
// class's copy loop takes over exactly where the system calls stopped. The `unsupported` result
// has to be tested before the error code is read, as it is a return value of its own and not a
// failed call.
std::expected<void, std::string> Socket::send_file(const fs::File& file, std::uint64_t offset, std::uint64_t len) {
    if (handle_ == none) return std::unexpected("socket is closed");
    while (len > 0) {
        auto n =
            sys::send_file(handle_, file, offset, static_cast<std::size_t>(std::min<std::uint64_t>(len, call_cap)));
        if (n > 0) {
            offset += static_cast<std::uint64_t>(n);
            len -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return std::unexpected("the file ended early");
        // Systems and file systems that cannot move file bytes themselves still get served.
        if (n == sys::unsupported) return Stream::send_file(file, offset, len);
        int e = sys::last_error();
        if (sys::kind(e) == Failure::interrupted) continue;
        if (sys::kind(e) == Failure::other) return std::unexpected(error_text("sendfile", e));
        if (auto w = wait_writable(handle_, write_timeout_); !w) return w;
    }
    return {};
}

// Every read and write of ours waits under its limit before the system call, so the limits
// need no option on the handle.
bool Socket::set_read_timeout(Millis limit) {
    // A closed socket keeps its old limit and reports false. A limit of zero or less lifts the
    // limit, as `limit_ms` turns it into an endless wait.
    if (handle_ == none) return false;
    read_timeout_ = limit;
    return true;
}

bool Socket::set_write_timeout(Millis limit) {
    if (handle_ == none) return false;
    write_timeout_ = limit;
    return true;
}

void Socket::shutdown_write() {
    if (handle_ != none) sys::shutdown(handle_, Dir::write);
}

void Socket::shutdown_both() {
    // `Dir::read` asks for both sides to be ended, not only the reading one.
    if (handle_ != none) sys::shutdown(handle_, Dir::read);
}

// Ends our sending side, then reads and drops what the peer still sends until it ends too. Closing
// a TCP socket with unread input can reset the connection, and the peer may then lose the last
// bytes sent to it. `drain` bounds the whole exchange, not each read; zero or less closes without
// reading.
void Socket::close_gracefully(Millis drain) {
    if (handle_ == none) return;
    shutdown_write();
    auto until = Clock::now() + drain;
    char buf[16384];
    // The round count is a second bound, for a peer that keeps sending: at most 32 reads of 16384
    // bytes, 512 KiB in all, are dropped.
    for (int i = 0; i < 32; ++i) {
        int left = millis_left(until);
        if (left <= 0 || sys::wait(handle_, Dir::read, left) <= 0) break;
        auto n = read_now(buf);
        // An error or a count of 0 ends the draining; an empty optional only means nothing was
        // there after all, and uses up a round.
        if (!n || (*n && **n == 0)) break;
    }
    close();
}

std::optional<Endpoint> Socket::peer() const { return handle_ == none ? std::nullopt : sys::peer(handle_); }

std::optional<Endpoint> Socket::local() const { return handle_ == none ? std::nullopt : sys::local(handle_); }

// ---- Listener ----

Listener::Listener(Listener&& other) noexcept : handle_(other.handle_), port_(other.port_) { other.handle_ = none; }

Listener& Listener::operator=(Listener&& other) noexcept {
    // As for `Socket`, the old handle is closed before the new one is taken, and self-assignment
    // is left alone.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        port_ = other.port_;
        other.handle_ = none;
    }
    return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
    if (handle_ != none) sys::close(handle_);
    handle_ = none;
}

// The options must be set before the bind, as they govern who may share the port. `l` owns the
// handle from the moment it is opened, so every early return closes it, after the error text has
// been built.
std::expected<Listener, std::string> Listener::bind(std::string_view address, std::uint16_t port, int backlog) {
    auto a = sys::parse(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    Listener l;
    l.handle_ = sys::open(a->v6, sys::Type::stream);
    if (l.handle_ == none) return std::unexpected(last_error_text("socket"));
    sys::listen_options(l.handle_, a->v6);
    if (!sys::bind(l.handle_, *a)) return std::unexpected(last_error_text("bind"));
    if (!sys::listen(l.handle_, std::max(1, backlog))) return std::unexpected(last_error_text("listen"));
    // With port 0 the system picks a free port, so the real number has to be asked for after
    // binding.
    auto ep = sys::local(l.handle_);
    if (!ep) return std::unexpected("cannot read the bound address");
    l.port_ = ep->port;
    return l;
}

void Listener::hold_partial_segments() {
    if (handle_ != none) sys::hold_partial(handle_);
}

std::optional<Endpoint> Listener::local() const { return handle_ == none ? std::nullopt : sys::local(handle_); }

// Only an interrupted call is repeated; any other failure goes to the caller. The returned
// `Socket` owns the new handle.
std::expected<Socket, std::string> Listener::accept() {
    if (handle_ == none) return std::unexpected("listener is closed");
    for (;;) {
        auto s = sys::accept(handle_);
        if (s != none) return Socket(s);
        int e = sys::last_error();
        if (sys::kind(e) != Failure::interrupted) return std::unexpected(error_text("accept", e));
    }
}

// ---- Poll ----

std::size_t Poll::add(const Socket& s) {
    // Only the handle's value is kept, so the socket must stay open until the wait is over. The
    // returned index is its place in the results, valid until `clear`.
    handles_.push_back(s.native());
    return handles_.size() - 1;
}

void Poll::clear() {
    handles_.clear();
    ready_.clear();
}

// Results land in `ready_` at the index `add` gave. Unlike a socket's read limit, 0 here means
// look once and return; only a negative limit waits for ever. The list is kept per thread to reuse
// its memory between calls.
std::expected<void, std::string> Poll::wait(Millis limit) {
    thread_local std::vector<sys::Polled> polled;
    polled.clear();
    for (auto h : handles_) polled.push_back({h, Dir::read, false});
    if (sys::poll(polled, limit.count() < 0 ? -1 : static_cast<int>(std::min<long long>(limit.count(), 0x7fffffff))) <
        0) {
        int e = sys::last_error();
        // A signal cut the wait short: the caller looks again as after a time-out.
        if (sys::kind(e) != Failure::interrupted) return std::unexpected(error_text("poll", e));
        // The interrupted call's marks are not relied on, so every socket counts as not ready and
        // the wait still succeeds.
        for (auto& p : polled) p.ready = false;
    }
    ready_.resize(polled.size());
    for (std::size_t i = 0; i < polled.size(); ++i) ready_[i] = polled[i].ready ? 1 : 0;
    return {};
}

// ---- connect ----

std::expected<Socket, std::string> connect(std::string_view address, std::uint16_t port, Millis limit) {
    auto a = sys::parse(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    Socket s(sys::open(a->v6, sys::Type::stream));
    if (!s.valid()) return std::unexpected(last_error_text("socket"));
    auto h = s.native();
    // This must come before the connect: a blocking one would wait as long as the system likes and
    // ignore `limit`.
    if (!sys::set_nonblocking(h)) return std::unexpected(last_error_text("socket"));
    int c = sys::connect(h, *a);
    if (c < 0) return std::unexpected(last_error_text("connect"));
    if (c == 1) {
        // A zero or negative limit becomes 0, a single look, and not the endless wait that -1
        // would mean.
        int w = sys::wait_connected(h, static_cast<int>(std::clamp<long long>(limit.count(), 0, 0x7fffffff)));
        if (w == 0) return std::unexpected("connect: timed out");
        if (w < 0) return std::unexpected(last_error_text("connect"));
        // The wait reports that the attempt finished, not that it succeeded; a refused connection
        // shows only here.
        if (int err = sys::connect_error(h); err != 0) return std::unexpected(error_text("connect", err));
    }
    return s;
}

std::optional<std::string> local_address_toward(std::string_view address, std::uint16_t port) {
    auto a = sys::parse(address, port);
    if (!a) return std::nullopt;
    auto any = sys::parse(a->v6 ? "::" : "0.0.0.0", 0);
    // This is a bare handle with no owner, so every path after a successful open has to reach the
    // close below.
    auto h = sys::open(a->v6, sys::Type::datagram);
    if (h == none) return std::nullopt;
    std::optional<std::string> out;
    // Connecting a datagram socket sends nothing; it only makes the system pick the way out.
    if (any && sys::bind(h, *any) && sys::connect(h, *a) == 0) {
        // Once connected, the socket's own address is the one the system chose for that route, in
        // place of the wildcard it was bound to.
        if (auto ep = sys::local(h)) out = ep->address;
    }
    sys::close(h);
    return out;
}

std::expected<std::pair<Socket, Socket>, std::string> socket_pair() {
    auto l = Listener::bind("127.0.0.1", 0, 4);
    if (!l) return std::unexpected(l.error());
    // One thread can do both ends, because the system completes the connection into the listener's
    // queue before `accept` is called.
    auto ours = connect("127.0.0.1", l->port(), Millis(2000));
    if (!ours) return std::unexpected(ours.error());
    auto want = ours->local();
    // Another program on this computer may connect to the port first: only our own peer counts.
    for (int i = 0; i < 8; ++i) {
        // A stranger's connection is closed when `s` goes out of scope, and the next one is tried.
        auto s = l->accept();
        if (!s) return std::unexpected(s.error());
        auto got = s->peer();
        if (want && got && got->port == want->port && got->address == want->address)
            return std::pair<Socket, Socket>(std::move(*ours), std::move(*s));
    }
    return std::unexpected("cannot connect a socket pair");
}

}  // namespace kestrum_sys::net
