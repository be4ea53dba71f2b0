#include "kestrum_sys/net.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kestrum_sys::net {

namespace {

#ifdef _WIN32
using raw_t = SOCKET;
constexpr std::intptr_t none = -1;
raw_t raw(std::intptr_t h) { return static_cast<raw_t>(h); }
std::intptr_t wrap(raw_t s) {
    return s == INVALID_SOCKET ? none : static_cast<std::intptr_t>(s);
}
int last_error() { return WSAGetLastError(); }
bool would_block(int e) { return e == WSAEWOULDBLOCK || e == WSAETIMEDOUT; }
bool interrupted(int e) { return e == WSAEINTR; }
void close_raw(std::intptr_t h) { ::closesocket(raw(h)); }

std::string describe(int e) {
    wchar_t* msg = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(e), 0,
                             reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    std::string out;
    if (n && msg) {
        int len = WideCharToMultiByte(CP_UTF8, 0, msg, static_cast<int>(n), nullptr, 0,
                                      nullptr, nullptr);
        if (len > 0) {
            out.resize(static_cast<std::size_t>(len));
            WideCharToMultiByte(CP_UTF8, 0, msg, static_cast<int>(n), out.data(), len, nullptr,
                                nullptr);
        }
    }
    if (msg) LocalFree(msg);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                            out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "socket error " + std::to_string(e);
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] + 32);
    return out;
}
#else
using raw_t = int;
constexpr std::intptr_t none = -1;
raw_t raw(std::intptr_t h) { return static_cast<raw_t>(h); }
std::intptr_t wrap(raw_t s) { return s < 0 ? none : static_cast<std::intptr_t>(s); }
int last_error() { return errno; }
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
bool interrupted(int e) { return e == EINTR; }
void close_raw(std::intptr_t h) { ::close(raw(h)); }
std::string describe(int e) { return std::strerror(e); }
#endif

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#else
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
}

std::string error_text(const char* what, int e) {
    return std::string(what) + ": " + describe(e);
}

// A numeric address and port as a socket address; nothing for a text that is not one.
struct Addr {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family() const { return ss.ss_family; }
};

std::optional<Addr> parse_addr(std::string_view address, std::uint16_t port) {
    std::string text(address);
    if (text.size() > 64 || text.find('\0') != std::string::npos) return std::nullopt;
    Addr a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.len = sizeof(sockaddr_in);
        return a;
    }
    a.ss = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.len = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

std::optional<Endpoint> to_endpoint(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN + 1] = {};
    Endpoint ep;
    if (ss.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&ss);
        if (!inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf)) return std::nullopt;
        ep.port = ntohs(v4->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (!inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf)) return std::nullopt;
        ep.port = ntohs(v6->sin6_port);
    } else {
        return std::nullopt;
    }
    ep.address = buf;
    return ep;
}

std::optional<Endpoint> local_of(std::intptr_t h) {
    if (h == none) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(raw(h), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return to_endpoint(ss);
}

// A new socket that child processes do not inherit.
std::intptr_t open_socket(int family, int type, int proto) {
    init();
#ifdef _WIN32
    return wrap(WSASocketW(family, type, proto, nullptr, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
#else
    return wrap(::socket(family, type | SOCK_CLOEXEC, proto));
#endif
}

bool set_blocking(std::intptr_t h, bool blocking) {
#ifdef _WIN32
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(raw(h), FIONBIO, &mode) == 0;
#else
    int flags = fcntl(raw(h), F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(raw(h), F_SETFL, flags) == 0;
#endif
}

// Waits until the socket is readable; -1 waits for ever. 1 ready, 0 timed out, -1 error.
int wait_readable(std::intptr_t h, int ms) {
    for (;;) {
#ifdef _WIN32
        WSAPOLLFD p{};
        p.fd = raw(h);
        p.events = POLLRDNORM;
        int r = WSAPoll(&p, 1, ms);
#else
        pollfd p{};
        p.fd = raw(h);
        p.events = POLLIN;
        int r = ::poll(&p, 1, ms);
#endif
        if (r < 0 && interrupted(last_error())) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

bool set_timeout_opt(std::intptr_t h, int opt, Millis limit) {
    long long ms = std::max<long long>(0, limit.count());
#ifdef _WIN32
    DWORD v = static_cast<DWORD>(std::min<long long>(ms, 0x7fffffff));
    return ::setsockopt(raw(h), SOL_SOCKET, opt, reinterpret_cast<const char*>(&v), sizeof v) == 0;
#else
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(raw(h), SOL_SOCKET, opt, &tv, sizeof tv) == 0;
#endif
}

}  // namespace

void ignore_sigpipe() { init(); }

bool is_ip(std::string_view text) { return parse_addr(text, 0).has_value(); }

// ---- Socket ----

Socket::Socket(std::intptr_t handle) : handle_(handle) {}

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_), read_timeout_(other.read_timeout_), deadline_(other.deadline_) {
    other.handle_ = none;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        read_timeout_ = other.read_timeout_;
        deadline_ = other.deadline_;
        other.handle_ = none;
    }
    return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
    if (handle_ != none) close_raw(handle_);
    handle_ = none;
}

std::expected<std::size_t, std::string> Socket::read_some(std::span<char> buf) {
    if (handle_ == none) return std::unexpected("socket is closed");
    if (buf.empty()) return 0;
    for (;;) {
        long long wait = read_timeout_.count() > 0 ? read_timeout_.count() : -1;
        if (deadline_) {
            long long left = std::chrono::duration_cast<Millis>(*deadline_ - Clock::now()).count();
            if (left <= 0) return std::unexpected("timed out");
            wait = wait < 0 ? left : std::min(wait, left);
        }
        int w = wait_readable(handle_, static_cast<int>(std::min<long long>(wait, 0x7fffffff)));
        if (w == 0) return std::unexpected("timed out");
        if (w < 0) return std::unexpected(error_text("poll", last_error()));
        int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
        auto n = ::recv(raw(handle_), buf.data(), want, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        int e = last_error();
        if (interrupted(e)) continue;
        // A poll that saw data which then vanished: wait again.
        if (would_block(e)) continue;
        return std::unexpected(error_text("recv", e));
    }
}

std::expected<void, std::string> Socket::write_all(std::string_view bytes) {
    if (handle_ == none) return std::unexpected("socket is closed");
    while (!bytes.empty()) {
        int want = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
#ifdef _WIN32
        auto n = ::send(raw(handle_), bytes.data(), want, 0);
#else
        auto n = ::send(raw(handle_), bytes.data(), static_cast<std::size_t>(want), MSG_NOSIGNAL);
#endif
        if (n < 0) {
            int e = last_error();
            if (interrupted(e)) continue;
            if (would_block(e)) return std::unexpected("timed out");
            return std::unexpected(error_text("send", e));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool Socket::set_read_timeout(Millis limit) {
    if (handle_ == none) return false;
    read_timeout_ = limit;
    // The poll bounds our own reads; the option covers any other reader of the handle.
    return set_timeout_opt(handle_, SO_RCVTIMEO, limit);
}

bool Socket::set_write_timeout(Millis limit) {
    if (handle_ == none) return false;
    return set_timeout_opt(handle_, SO_SNDTIMEO, limit);
}

void Socket::shutdown_write() {
#ifdef _WIN32
    if (handle_ != none) ::shutdown(raw(handle_), SD_SEND);
#else
    if (handle_ != none) ::shutdown(raw(handle_), SHUT_WR);
#endif
}

void Socket::shutdown_both() {
#ifdef _WIN32
    if (handle_ != none) ::shutdown(raw(handle_), SD_BOTH);
#else
    if (handle_ != none) ::shutdown(raw(handle_), SHUT_RDWR);
#endif
}

std::optional<Endpoint> Socket::peer() const {
    if (handle_ == none) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(raw(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return std::nullopt;
    return to_endpoint(ss);
}

std::optional<Endpoint> Socket::local() const { return local_of(handle_); }

// ---- Listener ----

Listener::Listener(Listener&& other) noexcept : handle_(other.handle_), port_(other.port_) {
    other.handle_ = none;
}

Listener& Listener::operator=(Listener&& other) noexcept {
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
    if (handle_ != none) close_raw(handle_);
    handle_ = none;
}

std::expected<Listener, std::string> Listener::bind(std::string_view address, std::uint16_t port,
                                                    int backlog) {
    auto a = parse_addr(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    Listener l;
    l.handle_ = open_socket(a->family(), SOCK_STREAM, IPPROTO_TCP);
    if (l.handle_ == none) return std::unexpected(error_text("socket", last_error()));
    int one = 1;
#ifdef _WIN32
    // Exclusive use: plain SO_REUSEADDR on Windows would let another program take the port.
    ::setsockopt(raw(l.handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&one), sizeof one);
#else
    // Lets a restarted program bind again while old connections linger in TIME_WAIT.
    ::setsockopt(raw(l.handle_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (a->family() == AF_INET6) {
        ::setsockopt(raw(l.handle_), IPPROTO_IPV6, IPV6_V6ONLY,
                     reinterpret_cast<const char*>(&one), sizeof one);
    }
    if (::bind(raw(l.handle_), reinterpret_cast<const sockaddr*>(&a->ss), a->len) != 0) {
        return std::unexpected(error_text("bind", last_error()));
    }
    if (::listen(raw(l.handle_), std::max(1, backlog)) != 0) {
        return std::unexpected(error_text("listen", last_error()));
    }
    auto ep = local_of(l.handle_);
    if (!ep) return std::unexpected("cannot read the bound address");
    l.port_ = ep->port;
    return l;
}

std::optional<Endpoint> Listener::local() const { return local_of(handle_); }

std::expected<Socket, std::string> Listener::accept() {
    if (handle_ == none) return std::unexpected("listener is closed");
    for (;;) {
#ifdef _WIN32
        SOCKET s = ::accept(raw(handle_), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            return Socket(wrap(s));
        }
#else
        int s = ::accept4(raw(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) return Socket(wrap(s));
#endif
        int e = last_error();
        if (interrupted(e)) continue;
        return std::unexpected(error_text("accept", e));
    }
}

// ---- connect ----

std::expected<Socket, std::string> connect(std::string_view address, std::uint16_t port,
                                           Millis limit) {
    auto a = parse_addr(address, port);
    if (!a) return std::unexpected("not an IP address: " + std::string(address));
    Socket s(open_socket(a->family(), SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) return std::unexpected(error_text("socket", last_error()));
    auto h = s.handle();
    if (!set_blocking(h, false)) return std::unexpected(error_text("fcntl", last_error()));
    int r = ::connect(raw(h), reinterpret_cast<const sockaddr*>(&a->ss), a->len);
    if (r != 0) {
        int e = last_error();
#ifdef _WIN32
        bool pending = e == WSAEWOULDBLOCK;
#else
        bool pending = e == EINPROGRESS || e == EINTR;
#endif
        if (!pending) return std::unexpected(error_text("connect", e));
        int ms = static_cast<int>(std::clamp<long long>(limit.count(), 0, 0x7fffffff));
#ifdef _WIN32
        // select, not WSAPoll: WSAPoll does not report a refused connection on older systems.
        fd_set wr, ex;
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(raw(h), &wr);
        FD_SET(raw(h), &ex);
        timeval tv{};
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        int w = ::select(0, nullptr, &wr, &ex, &tv);
        if (w == 0) return std::unexpected("connect: timed out");
        if (w < 0) return std::unexpected(error_text("connect", last_error()));
#else
        auto until = Clock::now() + Millis(ms);
        for (;;) {
            pollfd p{};
            p.fd = raw(h);
            p.events = POLLOUT;
            long long left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
            int w = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
            if (w < 0 && errno == EINTR) continue;
            if (w == 0) return std::unexpected("connect: timed out");
            if (w < 0) return std::unexpected(error_text("connect", errno));
            break;
        }
#endif
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(raw(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
            return std::unexpected(error_text("connect", last_error()));
        if (err != 0) return std::unexpected(error_text("connect", err));
    }
    if (!set_blocking(h, true)) return std::unexpected(error_text("fcntl", last_error()));
    return s;
}

std::optional<std::string> local_address_toward(std::string_view address, std::uint16_t port) {
    auto a = parse_addr(address, port);
    if (!a) return std::nullopt;
    auto h = open_socket(a->family(), SOCK_DGRAM, IPPROTO_UDP);
    if (h == none) return std::nullopt;
    std::optional<std::string> out;
    auto any = parse_addr(a->family() == AF_INET ? "0.0.0.0" : "::", 0);
    if (any && ::bind(raw(h), reinterpret_cast<const sockaddr*>(&any->ss), any->len) == 0 &&
        ::connect(raw(h), reinterpret_cast<const sockaddr*>(&a->ss), a->len) == 0) {
        if (auto ep = local_of(h)) out = ep->address;
    }
    close_raw(h);
    return out;
}

}  // namespace kestrum_sys::net
