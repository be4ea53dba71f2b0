// The Winsock 2 calls under the socket layer.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "../net_addr.hpp"
#include "../net_sys.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_sys::net::sys {

namespace {

SOCKET raw(Handle h) { return static_cast<SOCKET>(h); }
// Folds Winsock's INVALID_SOCKET into the portable none, so callers of open and accept test for
// one failure value.
Handle wrap(SOCKET s) { return s == INVALID_SOCKET ? none : static_cast<Handle>(s); }

const sockaddr* sa(const Addr& a) { return reinterpret_cast<const sockaddr*>(a.raw.data()); }

short events_of(Dir dir) { return dir == Dir::read ? POLLRDNORM : POLLWRNORM; }

// Winsock counts in int: every call here moves less than 1 GiB, as the portable part asks.
int int_size(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 0x7fffffff)); }

}  // namespace

// parse and open both call this, since either may be the first call to need Winsock. The once_flag
// makes repeated and concurrent calls cheap, and a second caller waits until the first WSAStartup
// has returned.
void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::optional<Addr> parse(std::string_view address, std::uint16_t port) {
    init();
    return detail::parse_addr(address, port);
}

int last_error() { return WSAGetLastError(); }

// Takes a code from last_error or connect_error. Failure::again means the socket is merely not
// ready, so the caller can wait and repeat the call.
Failure kind(int code) {
    if (code == WSAEINTR) return Failure::interrupted;
    // WSAETIMEDOUT now comes only from a connection the system gave up on, never a time limit.
    if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS) return Failure::again;
    return Failure::other;
}

Handle open(bool v6, Type type) {
    init();
    int t = type == Type::stream ? SOCK_STREAM : SOCK_DGRAM;
    int proto = type == Type::stream ? IPPROTO_TCP : IPPROTO_UDP;
    return wrap(
        WSASocketW(v6 ? AF_INET6 : AF_INET, t, proto, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

bool set_nonblocking(Handle h) {
    u_long mode = 1;
    return ioctlsocket(raw(h), FIONBIO, &mode) == 0;
}

void close(Handle h) { ::closesocket(raw(h)); }

// Closing only the write side tells the peer that no more bytes follow while replies can still be
// read. Any other direction closes both sides.
void shutdown(Handle h, Dir dir) { ::shutdown(raw(h), dir == Dir::write ? SD_SEND : SD_BOTH); }

// Gives 1 when ready, 0 when ms runs out and -1 on failure. WSAPoll also counts a socket with an
// error or a hang-up, so 1 does not promise that data can move; the next recv or send tells.
int wait(Handle h, Dir dir, int ms) {
    for (;;) {
        WSAPOLLFD p{};
        p.fd = raw(h);
        p.events = events_of(dir);
        int r = WSAPoll(&p, 1, ms);
        if (r < 0 && WSAGetLastError() == WSAEINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// A buffer above the int range is clamped, so one call may handle less than the span holds. The
// result is Winsock's own: 0 when the peer has closed its side, -1 on failure with the code in
// last_error.
long long recv(Handle h, std::span<char> buf) { return ::recv(raw(h), buf.data(), int_size(buf.size()), 0); }

long long send(Handle h, std::string_view bytes) { return ::send(raw(h), bytes.data(), int_size(bytes.size()), 0); }

long long send_file(Handle, const fs::File&, std::uint64_t, std::size_t) {
    // TransmitFile would need an overlapped wait of its own; the buffered copy keeps the one
    // progress limit of write_all.
    return unsupported;
}

void listen_options(Handle h, bool v6) {
    int one = 1;
    // Exclusive use: plain SO_REUSEADDR on Windows would let another program take the port.
    ::setsockopt(raw(h), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    // Keeps IPv4 traffic off an IPv6 listener, so a separate IPv4 socket can listen on the same
    // port.
    if (v6) ::setsockopt(raw(h), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
}

void hold_partial(Handle) {}

bool bind(Handle h, const Addr& a) { return ::bind(raw(h), sa(a), a.len) == 0; }

bool listen(Handle h, int backlog) { return ::listen(raw(h), backlog) == 0; }

// Gives 0 when connected at once, 1 when a nonblocking connect is under way and -1 on failure.
// After 1, wait_connected waits for the outcome and connect_error reads it.
int connect(Handle h, const Addr& a) {
    if (::connect(raw(h), sa(a), a.len) == 0) return 0;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : -1;
}

// Winsock reports a failed connect in the except set and a successful one in the write set, so
// both are watched. A result of 1 only says the attempt is settled; connect_error tells which way.
int wait_connected(Handle h, int ms) {
    // select, not WSAPoll: WSAPoll does not report a refused connection on older systems.
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(raw(h), &wr);
    FD_SET(raw(h), &ex);
    timeval tv{};
    // 2500 ms becomes 2 seconds and 500000 microseconds.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    int w = ::select(0, nullptr, &wr, &ex, &tv);
    return w < 0 ? -1 : (w == 0 ? 0 : 1);
}

// A result of 0 means the connection stands. If the query itself fails, its own error code is
// returned instead, so the caller sees a nonzero value either way.
int connect_error(Handle h) {
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(raw(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return WSAGetLastError();
    return err;
}

Handle accept(Handle listener) {
    SOCKET s = ::accept(raw(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return none;
    // open asks for a handle that child processes do not inherit when it creates the socket; an
    // accepted socket has the flag cleared afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (!set_nonblocking(wrap(s))) {
        // closesocket may overwrite the thread's last error, so the code is saved and put back for
        // last_error to report.
        int e = WSAGetLastError();
        ::closesocket(s);
        WSASetLastError(e);
        return none;
    }
    return wrap(s);
}

std::optional<Endpoint> local(Handle h) { return detail::endpoint_of(raw(h), false); }

std::optional<Endpoint> peer(Handle h) { return detail::endpoint_of(raw(h), true); }

int poll(std::span<Polled> handles, int ms) {
    // Each thread keeps its own array, so repeated polls reuse the memory and threads do not share
    // it.
    thread_local std::vector<WSAPOLLFD> fds;
    fds.resize(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        fds[i] = {};
        fds[i].fd = raw(handles[i].handle);
        fds[i].events = events_of(handles[i].dir);
    }
    int r = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
    // Every ready flag is rewritten on each call, and all become false on a timeout or failure.
    // Errors and hang-ups set revents too, so they count as ready.
    for (std::size_t i = 0; i < handles.size(); ++i) handles[i].ready = r > 0 && fds[i].revents != 0;
    return r;
}

}  // namespace kestrum_sys::net::sys
