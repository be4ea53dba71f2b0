// The POSIX body of the socket layer.
#include "kestrum_sys/net.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <mutex>

#include "../net_addr.hpp"
#include "kestrum_sys/error.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_sys::net {

namespace {

using detail::limit_ms;
using detail::parse_addr;
constexpr std::intptr_t none = -1;

int raw(std::intptr_t h) { return static_cast<int>(h); }
// Folds any negative result into none, so callers have one value to test.
std::intptr_t wrap(int s) { return s < 0 ? none : static_cast<std::intptr_t>(s); }
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Ignoring SIGPIPE holds for the whole process. Without it, a sendfile to a peer that has gone
// would end the program instead of failing with EPIPE, because sendfile has no counterpart to
// MSG_NOSIGNAL.
void init() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::string error_text(const char* what, int e) { return std::string(what) + ": " + error::text(e); }

std::optional<Endpoint> local_of(std::intptr_t h) {
    if (h == none) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(raw(h), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return detail::to_endpoint(ss);
}

// A new socket that child processes do not inherit.
std::intptr_t open_socket(int family, int type, int proto) {
    init();
    return wrap(::socket(family, type | SOCK_CLOEXEC, proto));
}

// Every socket of ours stays non-blocking: each read and write first waits in poll under its
// own limit, so no system call can block past a limit.
bool set_nonblocking(std::intptr_t h) {
    int flags = fcntl(raw(h), F_GETFL, 0);
    return flags >= 0 && ((flags & O_NONBLOCK) || fcntl(raw(h), F_SETFL, flags | O_NONBLOCK) == 0);
}

// Waits for the events; -1 waits for ever. 1 ready, 0 timed out, -1 error.
int wait_for(std::intptr_t h, short events, int ms) {
    for (;;) {
        pollfd p{};
        p.fd = raw(h);
        p.events = events;
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        // Ready also covers POLLERR and POLLHUP, which poll reports unasked; the call that follows
        // then meets the actual error or the end of the stream.
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// Splits the limit into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A limit of
// zero or less gives a zero timeval, which these options take as no limit, matching what limit_ms
// does for poll.
bool set_timeout_opt(std::intptr_t h, int opt, Millis limit) {
    long long ms = std::max<long long>(0, limit.count());
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(raw(h), SOL_SOCKET, opt, &tv, sizeof tv) == 0;
}

}  // namespace

void ignore_sigpipe() { init(); }

bool is_ip(std::string_view text) { return parse_addr(text, 0).has_value(); }

// ---- Socket ----

Socket::Socket(std::intptr_t handle) : handle_(handle) {
    if (handle_ != none) set_nonblocking(handle_);
}

void Socket::close() {
    if (handle_ != none) ::close(raw(handle_));
    handle_ = none;
}

// Returns as soon as some bytes arrive, not when the buffer is full. A result of 0 means that the
// peer has finished sending, or that the buffer was empty.
std::expected<std::size_t, std::string> Socket::read_some(std::span<char> buf) {
    if (handle_ == none) return std::unexpected("socket is closed");
    if (buf.empty()) return 0;
    for (;;) {
        int wait = limit_ms(read_timeout_);
        // The shorter of the two limits wins: with a read limit of 5000 ms and 1200 ms left to the
        // deadline, the wait is 1200. Without a read limit, wait is -1 and the deadline alone
        // counts. The remainder is worked out anew each round, so repeated wakeups cannot stretch
        // the deadline.
        if (deadline_) {
            int left = detail::millis_left(*deadline_);
            if (left <= 0) return std::unexpected("timed out");
            wait = wait < 0 ? left : std::min(wait, left);
        }
        int w = wait_for(handle_, POLLIN, wait);
        if (w == 0) return std::unexpected("timed out");
        if (w < 0) return std::unexpected(error_text("poll", errno));
        auto n = ::recv(raw(handle_), buf.data(), std::min<std::size_t>(buf.size(), 1 << 30), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        // EINTR, or a poll that saw data which then vanished: wait again.
        if (errno == EINTR || would_block(errno)) continue;
        return std::unexpected(error_text("recv", errno));
    }
}

std::expected<void, std::string> Socket::write_all(std::string_view bytes) {
    if (handle_ == none) return std::unexpected("socket is closed");
    while (!bytes.empty()) {
        // Sending comes first and polling only once the socket's buffer is full, which spares a
        // system call in the usual case. A partial send just shortens the view, and the loop goes
        // on with the rest.
        auto n = ::send(raw(handle_), bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 30),
                        MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (!would_block(errno)) return std::unexpected(error_text("send", errno));
        // The limit starts again with every byte the peer takes.
        int w = wait_for(handle_, POLLOUT, limit_ms(write_timeout_));
        if (w == 0) return std::unexpected("timed out");
        if (w < 0) return std::unexpected(error_text("poll", errno));
    }
    return {};
}

// Lets the kernel copy straight from the file and waits in poll whenever the socket's buffer is
// full. If the file system cannot do this, Stream::send_file carries on from the offset reached so
// far.
std::expected<void, std::string> Socket::send_file(const fs::File& file, std::uint64_t offset, std::uint64_t len) {
#ifdef __linux__
    if (handle_ == none) return std::unexpected("socket is closed");
    init();
    // sendfile takes no per-call flag like MSG_DONTWAIT, so the descriptor itself has to be
    // non-blocking; otherwise a stalled peer could hold the call past the write limit.
    if (!set_nonblocking(handle_)) return std::unexpected(error_text("fcntl", errno));
    while (len > 0) {
        // A fresh copy each round, since sendfile writes the new position into it; offset and len
        // move by n alone.
        off_t at = static_cast<off_t>(offset);
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, 1 << 30));
        ssize_t n = ::sendfile(raw(handle_), file.native(), &at, want);
        if (n > 0) {
            offset += static_cast<std::uint64_t>(n);
            len -= static_cast<std::uint64_t>(n);
            continue;
        }
        // Bytes are still owed here, so 0 means the file is shorter than the range asked for.
        // Going on would loop without progress.
        if (n == 0) return std::unexpected("the file ended early");
        if (errno == EINTR) continue;
        // File systems without sendfile support still get served.
        if (errno == EINVAL || errno == ENOSYS) return Stream::send_file(file, offset, len);
        if (!would_block(errno)) return std::unexpected(error_text("sendfile", errno));
        int w = wait_for(handle_, POLLOUT, limit_ms(write_timeout_));
        if (w == 0) return std::unexpected("timed out");
        if (w < 0) return std::unexpected(error_text("poll", errno));
    }
    return {};
#else
    return Stream::send_file(file, offset, len);
#endif
}

bool Socket::set_read_timeout(Millis limit) {
    if (handle_ == none) return false;
    // Stored before the option is set, so read_some uses the new limit even when this returns
    // false.
    read_timeout_ = limit;
    // The poll bounds our own reads; the option covers any other reader of the handle.
    return set_timeout_opt(handle_, SO_RCVTIMEO, limit);
}

bool Socket::set_write_timeout(Millis limit) {
    if (handle_ == none) return false;
    write_timeout_ = limit;
    return set_timeout_opt(handle_, SO_SNDTIMEO, limit);
}

void Socket::shutdown_write() {
    if (handle_ != none) ::shutdown(raw(handle_), SHUT_WR);
}

void Socket::shutdown_both() {
    // The descriptor stays open, so its number cannot be reused for something else before close(),
    // while a poll waiting on it wakes up.
    if (handle_ != none) ::shutdown(raw(handle_), SHUT_RDWR);
}

// Closing a TCP socket with unread input can send a reset, which may destroy the last bytes sent
// before the peer has read them. So the sending side ends first, and input is then read and thrown
// away until the peer finishes, an error comes or the drain time is over.
void Socket::close_gracefully(Millis drain) {
    if (handle_ == none) return;
    shutdown_write();
    auto until = Clock::now() + drain;
    char buf[16384];
    // Bounds the work for a peer that keeps sending: at most 32 reads of 16 KiB, 512 KiB in all.
    for (int i = 0; i < 32; ++i) {
        int left = detail::millis_left(until);
        if (left <= 0 || wait_for(handle_, POLLIN, left) <= 0) break;
        auto n = ::recv(raw(handle_), buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR && !would_block(errno))) break;
    }
    close();
}

std::optional<Endpoint> Socket::peer() const {
    if (handle_ == none) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(raw(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return detail::to_endpoint(ss);
}

std::optional<Endpoint> Socket::local() const { return local_of(handle_); }

// ---- Listener ----

void Listener::close() {
    if (handle_ != none) ::close(raw(handle_));
    handle_ = none;
}

std::expected<Listener, std::string> Listener::bind(std::string_view address, std::uint16_t port, int backlog) {
    auto a = parse_addr(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    // The listener owns the handle from here on, so each early return below closes it; the error
    // text is built from errno before that close runs.
    Listener l;
    l.handle_ = open_socket(a->family(), SOCK_STREAM, IPPROTO_TCP);
    if (l.handle_ == none) return std::unexpected(error_text("socket", errno));
    int one = 1;
    // Lets a restarted program bind again while old connections linger in TIME_WAIT.
    ::setsockopt(raw(l.handle_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // An IPv6 listener then takes no IPv4 connections, so a separate IPv4 listener can use the
    // same port.
    if (a->family() == AF_INET6) ::setsockopt(raw(l.handle_), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(raw(l.handle_), reinterpret_cast<const sockaddr*>(&a->ss), a->len) != 0)
        return std::unexpected(error_text("bind", errno));
    if (::listen(raw(l.handle_), std::max(1, backlog)) != 0) return std::unexpected(error_text("listen", errno));
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    auto ep = local_of(l.handle_);
    if (!ep) return std::unexpected("cannot read the bound address");
    l.port_ = ep->port;
    return l;
}

std::optional<Endpoint> Listener::local() const { return local_of(handle_); }

std::expected<Socket, std::string> Listener::accept() {
    if (handle_ == none) return std::unexpected("listener is closed");
    for (;;) {
        // The flags apply to the accepted socket, not to the listener. bind leaves the listener
        // blocking, so this call waits until a connection comes.
        int s = ::accept4(raw(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s >= 0) return Socket(wrap(s));
        if (errno == EINTR) continue;
        return std::unexpected(error_text("accept", errno));
    }
}

// ---- connect ----

std::expected<Socket, std::string> connect(std::string_view address, std::uint16_t port, Millis limit) {
    auto a = parse_addr(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    // The Socket constructor makes the handle non-blocking, so the connect below returns at once
    // with EINPROGRESS and the limit can be kept by poll. The handle is closed on each failing
    // return.
    Socket s(open_socket(a->family(), SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) return std::unexpected(error_text("socket", errno));
    auto h = s.native();
    if (::connect(raw(h), reinterpret_cast<const sockaddr*>(&a->ss), a->len) != 0) {
        // After EINTR the attempt goes on in the background, so it is waited for like EINPROGRESS
        // and not started again.
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(error_text("connect", errno));
        // A limit of zero or less is no endless wait here: it allows one poll without waiting,
        // then times out.
        auto until = Clock::now() + Millis(std::clamp<long long>(limit.count(), 0, 0x7fffffff));
        for (;;) {
            int w = wait_for(h, POLLOUT, detail::millis_left(until));
            if (w == 0) return std::unexpected("connect: timed out");
            if (w < 0) return std::unexpected(error_text("connect", errno));
            break;
        }
        // Writable only means that the attempt is over, whether it worked or not; SO_ERROR holds
        // the outcome, with 0 for success.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(raw(h), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return std::unexpected(error_text("connect", errno));
        if (err != 0) return std::unexpected(error_text("connect", err));
    }
    return s;
}

// Finds which local address the system would use to reach the given one. Connecting a UDP socket
// sends no packet; it only makes the kernel choose a route and a source address, which local_of
// then reads.
std::optional<std::string> local_address_toward(std::string_view address, std::uint16_t port) {
    auto a = parse_addr(address, port);
    if (!a) return std::nullopt;
    auto h = open_socket(a->family(), SOCK_DGRAM, IPPROTO_UDP);
    if (h == none) return std::nullopt;
    std::optional<std::string> out;
    // The wildcard must be of the same family as the target; port 0 leaves the choice of port to
    // the system.
    auto any = parse_addr(a->family() == AF_INET ? "0.0.0.0" : "::", 0);
    if (any && ::bind(raw(h), reinterpret_cast<const sockaddr*>(&any->ss), any->len) == 0 &&
        ::connect(raw(h), reinterpret_cast<const sockaddr*>(&a->ss), a->len) == 0) {
        if (auto ep = local_of(h)) out = ep->address;
    }
    ::close(raw(h));
    return out;
}

}  // namespace kestrum_sys::net
