// The POSIX system calls under the socket layer.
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
#include <vector>

#include "../net_addr.hpp"
#include "../net_sys.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_sys::net::sys {

namespace {

// The cast undoes the one in wrap, so a handle made there reaches the system as the same
// descriptor number.
int raw(Handle h) { return static_cast<int>(h); }
Handle wrap(int s) { return s < 0 ? none : static_cast<Handle>(s); }

const sockaddr* sa(const Addr& a) { return reinterpret_cast<const sockaddr*>(a.raw.data()); }

// Asks for one event only, but poll reports errors and hang-ups whether asked for or not, so a
// wait in either direction also ends when the connection breaks.
short events_of(Dir dir) { return dir == Dir::read ? POLLIN : POLLOUT; }

}  // namespace

// Ignoring SIGPIPE holds for the whole process. Both open and send_file come through here, and
// call_once makes repeated and concurrent calls harmless.
void init() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::optional<Addr> parse(std::string_view address, std::uint16_t port) { return detail::parse_addr(address, port); }

int last_error() { return errno; }

// An unfinished connect (EINPROGRESS) counts as "again", just like a full or empty buffer: in each
// case the caller waits for readiness and goes on.
Failure kind(int code) {
    if (code == EINTR) return Failure::interrupted;
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS) return Failure::again;
    return Failure::other;
}

// The socket starts out blocking; set_nonblocking changes that. SOCK_CLOEXEC is set in the
// creating call itself, leaving no moment in which a child started by another thread could inherit
// the descriptor.
Handle open(bool v6, Type type) {
    init();
    int t = (type == Type::stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
    return wrap(::socket(v6 ? AF_INET6 : AF_INET, t, type == Type::stream ? IPPROTO_TCP : IPPROTO_UDP));
}

bool set_nonblocking(Handle h) {
    int flags = fcntl(raw(h), F_GETFL, 0);
    return flags >= 0 && ((flags & O_NONBLOCK) || fcntl(raw(h), F_SETFL, flags | O_NONBLOCK) == 0);
}

void close(Handle h) { ::close(raw(h)); }

// Only Dir::write leaves the other half open, so the peer sees the end of the data while its
// answer can still be read. Dir::read ends both directions.
void shutdown(Handle h, Dir dir) { ::shutdown(raw(h), dir == Dir::write ? SHUT_WR : SHUT_RDWR); }

// Gives 1 when ready, 0 when the time is up and -1 on failure. Ready includes an error or hang-up,
// which the next call on the handle then reports.
int wait(Handle h, Dir dir, int ms) {
    for (;;) {
        pollfd p{};
        p.fd = raw(h);
        p.events = events_of(dir);
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

long long recv(Handle h, std::span<char> buf) { return ::recv(raw(h), buf.data(), buf.size(), 0); }

// Does not block even on a blocking handle. A full buffer gives -1 with an errno that kind maps to
// "again", and a stream may take fewer bytes than offered, so the caller must send the rest.
long long send(Handle h, std::string_view bytes) {
    return ::send(raw(h), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

long long send_file(Handle h, const fs::File& file, std::uint64_t offset, std::size_t len) {
#ifdef __linux__
    // sendfile has no MSG_NOSIGNAL: a closed peer must not end the process.
    init();
    // sendfile advances this local copy, not the file's own position, so the caller has to add the
    // returned count to its offset.
    off_t at = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(raw(h), file.native(), &at, len);
    // These two codes mean that sendfile cannot serve this pair of descriptors or is missing,
    // which is kept apart from a connection error so that the caller can copy the bytes another
    // way.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) return unsupported;
    return n;
#else
    (void)h, (void)file, (void)offset, (void)len;
    return unsupported;
#endif
}

void listen_options(Handle h, bool v6) {
    int one = 1;
    // Lets a restarted program bind again while old connections linger in TIME_WAIT.
    ::setsockopt(raw(h), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keeps the IPv6 socket off IPv4 traffic, so an IPv4 listener can hold the same port beside
    // it.
    if (v6) ::setsockopt(raw(h), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
}

void hold_partial(Handle listener) {
#ifdef __linux__
    // Accepted connections take the option over from their listener, so it costs no call
    // per connection.
    int one = 1;
    ::setsockopt(raw(listener), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
#else
    (void)listener;
#endif
}

bool bind(Handle h, const Addr& a) { return ::bind(raw(h), sa(a), static_cast<socklen_t>(a.len)) == 0; }

bool listen(Handle h, int backlog) { return ::listen(raw(h), backlog) == 0; }

// 0 means connected, 1 under way, -1 failed. An interrupted connect carries on in the background,
// so it counts as under way; after a 1, wait_connected tells when it has ended and connect_error
// how.
int connect(Handle h, const Addr& a) {
    if (::connect(raw(h), sa(a), static_cast<socklen_t>(a.len)) == 0) return 0;
    return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int wait_connected(Handle h, int ms) { return wait(h, Dir::write, ms); }

// SO_ERROR holds the outcome of a background connect, 0 for success. Reading it clears it, so the
// value must be kept from this one call.
int connect_error(Handle h) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(raw(h), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// On Linux an accepted socket does not take O_NONBLOCK from its listener, so both flags are asked
// for here.
Handle accept(Handle listener) {
    return wrap(::accept4(raw(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

std::optional<Endpoint> local(Handle h) { return detail::endpoint_of(raw(h), false); }

std::optional<Endpoint> peer(Handle h) { return detail::endpoint_of(raw(h), true); }

int poll(std::span<Polled> handles, int ms) {
    // Kept per thread so that repeated polling reuses the storage instead of allocating each time.
    thread_local std::vector<pollfd> fds;
    fds.resize(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) fds[i] = {raw(handles[i].handle), events_of(handles[i].dir), 0};
    // Unlike wait, an interrupted call is not repeated: it returns -1, and the loop below then
    // marks every handle as not ready.
    int r = ::poll(fds.data(), fds.size(), ms);
    for (std::size_t i = 0; i < handles.size(); ++i) handles[i].ready = r > 0 && fds[i].revents != 0;
    return r;
}

}  // namespace kestrum_sys::net::sys
