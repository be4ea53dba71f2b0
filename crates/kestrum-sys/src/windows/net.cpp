// The Windows body of the socket layer (Winsock 2).
#include "kestrum_sys/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "../net_addr.hpp"
#include "kestrum_sys/error.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_sys::net {

namespace {

using detail::limit_ms;
using detail::parse_addr;
// Marks a closed or never opened handle. Zero cannot serve, since only INVALID_SOCKET is ruled out
// as a socket value.
constexpr std::intptr_t none = -1;

SOCKET raw(std::intptr_t h) { return static_cast<SOCKET>(h); }
// Turns Winsock's failure value into none, so the rest of the code has one value to test; raw goes
// the other way.
std::intptr_t wrap(SOCKET s) { return s == INVALID_SOCKET ? none : static_cast<std::intptr_t>(s); }
bool would_block(int e) { return e == WSAEWOULDBLOCK || e == WSAETIMEDOUT; }

// Winsock calls fail until WSAStartup has run. The once flag lets several threads arrive here
// together: one runs it and the others wait until it is done.
void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string error_text(const char* what, int e) { return std::string(what) + ": " + error::text(e); }

// After a bind to port 0 this gives the port the system picked, which is how Listener::bind learns
// it.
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
    return wrap(WSASocketW(family, type, proto, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

// Every socket of ours stays non-blocking: each read and write first waits in WSAPoll under
// its own limit, so no call can block past a limit.
bool set_nonblocking(std::intptr_t h) {
    u_long mode = 1;
    return ioctlsocket(raw(h), FIONBIO, &mode) == 0;
}

// Waits for the events; -1 waits for ever. 1 ready, 0 timed out, -1 error.
int wait_for(std::intptr_t h, short events, int ms) {
    for (;;) {
        WSAPOLLFD p{};
        p.fd = raw(h);
        p.events = events;
        int r = WSAPoll(&p, 1, ms);
        if (r < 0 && WSAGetLastError() == WSAEINTR) continue;
        // A positive result also covers hang-up and error flags, which are not looked at here: the
        // recv that follows a read wait meets the condition and reports its cause.
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

bool set_timeout_opt(std::intptr_t h, int opt, Millis limit) {
    // Negative limits become 0, which Winsock takes as no timeout, and large ones stop at
    // 0x7fffffff so the cast to DWORD cannot wrap.
    long long ms = std::max<long long>(0, limit.count());
    DWORD v = static_cast<DWORD>(std::min<long long>(ms, 0x7fffffff));
    return ::setsockopt(raw(h), SOL_SOCKET, opt, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

}  // namespace

// Windows has no SIGPIPE, so all that is left to do is start Winsock.
void ignore_sigpipe() { init(); }

bool is_ip(std::string_view text) { return parse_addr(text, 0).has_value(); }

// ---- Socket ----

Socket::Socket(std::intptr_t handle) : handle_(handle) {
    // The waits in read_some, write_all and connect rely on this mode; wrapping the handle here
    // covers both accepted and connecting sockets.
    if (handle_ != none) set_nonblocking(handle_);
}

void Socket::close() {
    if (handle_ != none) ::closesocket(raw(handle_));
    handle_ = none;
}

// Returns as soon as some bytes arrive, so a short count is normal. Zero means the peer ended its
// stream, or that buf was empty.
std::expected<std::size_t, std::string> Socket::read_some(std::span<char> buf) {
    if (handle_ == none) return std::unexpected("socket is closed");
    if (buf.empty()) return 0;
    for (;;) {
        int wait = limit_ms(read_timeout_);
        if (deadline_) {
            int left = detail::millis_left(*deadline_);
            if (left <= 0) return std::unexpected("timed out");
            // The shorter of the two limits wins: with a 30000 ms read timeout and 4000 ms left to
            // the deadline the wait is 4000. A negative wait means no read timeout, so the
            // deadline alone counts. It is worked out anew on every pass, so retries cannot
            // outlast the deadline.
            wait = wait < 0 ? left : std::min(wait, left);
        }
        int w = wait_for(handle_, POLLRDNORM, wait);
        if (w == 0) return std::unexpected("timed out");
        if (w < 0) return std::unexpected(error_text("poll", WSAGetLastError()));
        int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
        int n = ::recv(raw(handle_), buf.data(), want, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        int e = WSAGetLastError();
        // An interrupted call, or a poll that saw data which then vanished: wait again.
        if (e == WSAEINTR || would_block(e)) continue;
        return std::unexpected(error_text("recv", e));
    }
}

// Tries send first and waits only when the socket's buffer is full, so small writes cost no poll.
// On an error part of the bytes may already have gone out, and the caller is not told how many.
std::expected<void, std::string> Socket::write_all(std::string_view bytes) {
    if (handle_ == none) return std::unexpected("socket is closed");
    while (!bytes.empty()) {
        int want = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        int n = ::send(raw(handle_), bytes.data(), want, 0);
        if (n >= 0) {
            // send may take fewer bytes than offered; the view shrinks by what was taken and the
            // loop offers the rest.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        if (!would_block(e)) return std::unexpected(error_text("send", e));
        // The limit starts again with every byte the peer takes.
        int w = wait_for(handle_, POLLWRNORM, limit_ms(write_timeout_));
        if (w == 0) return std::unexpected("timed out");
        if (w < 0) return std::unexpected(error_text("poll", WSAGetLastError()));
    }
    return {};
}

std::expected<void, std::string> Socket::send_file(const fs::File& file, std::uint64_t offset, std::uint64_t len) {
    // TransmitFile would need an overlapped wait of its own; the buffered copy keeps the one
    // progress limit of write_all.
    return Stream::send_file(file, offset, len);
}

// The limit is kept in read_timeout_ for the poll in read_some and also set on the socket itself.
// The result reports only the socket option; the field changes either way once the socket is open.
bool Socket::set_read_timeout(Millis limit) {
    if (handle_ == none) return false;
    read_timeout_ = limit;
    return set_timeout_opt(handle_, SO_RCVTIMEO, limit);
}

bool Socket::set_write_timeout(Millis limit) {
    if (handle_ == none) return false;
    write_timeout_ = limit;
    return set_timeout_opt(handle_, SO_SNDTIMEO, limit);
}

// Tells the peer that no more data will come while reading still works, which close_gracefully
// needs for its drain.
void Socket::shutdown_write() {
    if (handle_ != none) ::shutdown(raw(handle_), SD_SEND);
}

// Ends traffic both ways but keeps the handle, so close must still follow to release it.
void Socket::shutdown_both() {
    if (handle_ != none) ::shutdown(raw(handle_), SD_BOTH);
}

// Closing a TCP socket with unread input can send a reset, which may cost the peer the last bytes
// sent to it. So the sending side ends first and incoming data is read and dropped until the peer
// ends too.
void Socket::close_gracefully(Millis drain) {
    if (handle_ == none) return;
    shutdown_write();
    auto until = Clock::now() + drain;
    char buf[16384];
    // Bounds the drain by amount as well as time: 32 reads of 16384 bytes drop at most 512 KiB, so
    // a peer that keeps sending cannot hold the socket open.
    for (int i = 0; i < 32; ++i) {
        int left = detail::millis_left(until);
        if (left <= 0 || wait_for(handle_, POLLRDNORM, left) <= 0) break;
        int n = ::recv(raw(handle_), buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && !would_block(WSAGetLastError()))) break;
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
    if (handle_ != none) ::closesocket(raw(handle_));
    handle_ = none;
}

std::expected<Listener, std::string> Listener::bind(std::string_view address, std::uint16_t port, int backlog) {
    auto a = parse_addr(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    Listener l;
    l.handle_ = open_socket(a->family(), SOCK_STREAM, IPPROTO_TCP);
    if (l.handle_ == none) return std::unexpected(error_text("socket", WSAGetLastError()));
    int one = 1;
    // Exclusive use: plain SO_REUSEADDR on Windows would let another program take the port.
    ::setsockopt(raw(l.handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (a->family() == AF_INET6)
        ::setsockopt(raw(l.handle_), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(raw(l.handle_), reinterpret_cast<const sockaddr*>(&a->ss), a->len) != 0)
        return std::unexpected(error_text("bind", WSAGetLastError()));
    // A backlog of zero or less is raised to 1.
    if (::listen(raw(l.handle_), std::max(1, backlog)) != 0)
        return std::unexpected(error_text("listen", WSAGetLastError()));
    auto ep = local_of(l.handle_);
    if (!ep) return std::unexpected("cannot read the bound address");
    l.port_ = ep->port;
    return l;
}

std::optional<Endpoint> Listener::local() const { return local_of(handle_); }

// The listening socket is not made non-blocking here, so this waits without limit for a
// connection.
std::expected<Socket, std::string> Listener::accept() {
    if (handle_ == none) return std::unexpected("listener is closed");
    for (;;) {
        SOCKET s = ::accept(raw(handle_), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            // accept has no flag against inheritance, so it is cleared afterwards; a child process
            // holding a copy would keep the connection open after our close.
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            return Socket(wrap(s));
        }
        int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        return std::unexpected(error_text("accept", e));
    }
}

// ---- connect ----

std::expected<Socket, std::string> connect(std::string_view address, std::uint16_t port, Millis limit) {
    auto a = parse_addr(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    Socket s(open_socket(a->family(), SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) return std::unexpected(error_text("socket", WSAGetLastError()));
    auto h = s.native();
    if (::connect(raw(h), reinterpret_cast<const sockaddr*>(&a->ss), a->len) != 0) {
        int e = WSAGetLastError();
        // The Socket constructor made the handle non-blocking, so WSAEWOULDBLOCK only means the
        // attempt is under way.
        if (e != WSAEWOULDBLOCK) return std::unexpected(error_text("connect", e));
        int ms = static_cast<int>(std::clamp<long long>(limit.count(), 0, 0x7fffffff));
        // select, not WSAPoll: WSAPoll does not report a refused connection on older systems.
        fd_set wr, ex;
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(raw(h), &wr);
        FD_SET(raw(h), &ex);
        timeval tv{};
        tv.tv_sec = ms / 1000;
        // The limit is split into seconds and microseconds: 1500 ms gives 1 and 500000. A limit of
        // zero or less checks once without waiting.
        tv.tv_usec = (ms % 1000) * 1000;
        // Winsock reports a finished connection in the write set and a failed one in the exception
        // set, so both are watched. The first argument is ignored on Windows.
        int w = ::select(0, nullptr, &wr, &ex, &tv);
        if (w == 0) return std::unexpected("connect: timed out");
        if (w < 0) return std::unexpected(error_text("connect", WSAGetLastError()));
        // select tells only that the attempt ended; SO_ERROR holds the outcome, 0 for connected or
        // the code of the failure.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(raw(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
            return std::unexpected(error_text("connect", WSAGetLastError()));
        if (err != 0) return std::unexpected(error_text("connect", err));
    }
    return s;
}

// Connecting a UDP socket sends nothing: it only makes the system choose a route, and with it the
// local address that local_of then reads. The target need not be listening or even reachable.
std::optional<std::string> local_address_toward(std::string_view address, std::uint16_t port) {
    auto a = parse_addr(address, port);
    if (!a) return std::nullopt;
    auto h = open_socket(a->family(), SOCK_DGRAM, IPPROTO_UDP);
    if (h == none) return std::nullopt;
    std::optional<std::string> out;
    // The wildcard must be of the target's own family, or the connect after it would fail.
    auto any = parse_addr(a->family() == AF_INET ? "0.0.0.0" : "::", 0);
    if (any && ::bind(raw(h), reinterpret_cast<const sockaddr*>(&any->ss), any->len) == 0 &&
        ::connect(raw(h), reinterpret_cast<const sockaddr*>(&a->ss), a->len) == 0) {
        if (auto ep = local_of(h)) out = ep->address;
    }
    ::closesocket(raw(h));
    return out;
}

}  // namespace kestrum_sys::net
