#pragma once
// TCP and UDP sockets of the operating system. Addresses are numeric IPv4 or IPv6 texts
// ("127.0.0.1", "::1"); names are never looked up. Every call reports failure as a value and
// never throws. Writing to a closed peer never raises SIGPIPE.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum_sys::fs {
class File;
}

namespace kestrum_sys::net {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One address and port; `address` in its usual text form (no brackets around IPv6).
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
};

// A byte stream: what the HTTP reader and writers need of a connection. Tests and fuzz
// targets supply their own.
class Stream {
public:
    virtual ~Stream() = default;
    // Up to buf.size() bytes; 0 when the peer has closed its side; an error on failure or
    // when a time limit passes.
    virtual std::expected<std::size_t, std::string> read_some(std::span<char> buf) = 0;
    // All of the bytes, or the first error.
    virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
    // `len` bytes of the open file from `offset`, or the first error. Fails when the file
    // ends before `len` bytes were sent: a file that shrinks while it is being served is cut
    // off, never padded. This one reads through a small buffer into write_all; a stream that
    // can move file bytes itself overrides it.
    virtual std::expected<void, std::string> send_file(const fs::File& file, std::uint64_t offset, std::uint64_t len);
};

// A connected TCP socket that owns its handle, which is non-blocking.
class Socket final : public Stream {
public:
    Socket() = default;
    // Takes a non-blocking handle the platform layer made.
    explicit Socket(std::intptr_t handle);
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() override;

    bool valid() const { return handle_ != -1; }

    std::expected<std::size_t, std::string> read_some(std::span<char> buf) override;
    // What has already arrived, without waiting: nothing when no byte is there yet, 0 when the
    // peer has closed its side. Limits and the deadline play no part.
    std::expected<std::optional<std::size_t>, std::string> read_now(std::span<char> buf);
    std::expected<void, std::string> write_all(std::string_view bytes) override;
    // Straight from the file to the socket where the system can (sendfile on Linux), under
    // the same progress limit as write_all.
    std::expected<void, std::string> send_file(const fs::File& file, std::uint64_t offset, std::uint64_t len) override;

    // Each single read waits at most this long (zero or negative: no limit).
    bool set_read_timeout(Millis limit);
    // A write fails once the peer has taken no byte for this long, however large the write
    // (zero or negative: no limit). A client that stops reading cannot hold the connection.
    bool set_write_timeout(Millis limit);
    // Every read after `when` fails, however the bytes trickle in; bounds the whole of one
    // request where a per-read limit alone would let a slow client go on for ever.
    void set_deadline(Clock::time_point when) { deadline_ = when; }
    void clear_deadline() { deadline_.reset(); }

    // Ends our sending side; the peer reads end of stream.
    void shutdown_write();
    // Ends both sides; a read blocked in another thread returns.
    void shutdown_both();
    void close();
    // Closes without cutting the answer short: ends our sending side, reads and drops what
    // the peer still sends (at most `drain` long and a few hundred KiB), then closes. Closing
    // with unread bytes would reset the connection and drop the peer's unread answer.
    void close_gracefully(Millis drain);

    std::optional<Endpoint> peer() const;
    std::optional<Endpoint> local() const;

    // The system's own socket handle, for the platform layer's bodies only; the Socket keeps it.
    std::intptr_t native() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
    Millis read_timeout_{0};
    Millis write_timeout_{0};
    std::optional<Clock::time_point> deadline_;
};

// A listening TCP socket that owns its handle.
class Listener {
public:
    Listener() = default;
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // Listens on the address and port; port 0 lets the system pick one (see port()). The
    // servers stop accepting while all their slots are taken, so connections past them wait
    // in this queue: it is long enough that a crowd of slow clients cannot fill it and turn
    // everyone else away (the system may shorten it to its own limit).
    static std::expected<Listener, std::string> bind(std::string_view address, std::uint16_t port, int backlog = 1024);

    bool valid() const { return handle_ != -1; }
    // The bound port (the picked one after binding port 0).
    std::uint16_t port() const { return port_; }
    std::optional<Endpoint> local() const;
    // Waits for the next connection; the system wakes one of the threads waiting here for
    // each one.
    std::expected<Socket, std::string> accept();
    // Every connection accepted from now on holds back its last segment that is not full
    // until more bytes come or its sending side is ended (shut down or closed), so that an
    // answer's head leaves with its body and its end with its last bytes. Only for servers
    // that end every answer that way: an answer left open would wait. Nothing on systems
    // without the option.
    void hold_partial_segments();
    void close();

private:
    std::intptr_t handle_ = -1;
    std::uint16_t port_ = 0;
};

// One wait over many sockets: a server's single thread watching every connection that is
// still sending its request (poll on POSIX, WSAPoll on Windows).
class Poll {
public:
    // Watches for bytes, an end or a failure; returns the index to ask ready() with.
    std::size_t add(const Socket& s);
    void clear();
    std::size_t size() const { return handles_.size(); }
    // Until at least one watched socket is ready or `limit` passes (negative: no limit).
    std::expected<void, std::string> wait(Millis limit);
    // Whether the last wait found that socket ready.
    bool ready(std::size_t i) const { return i < ready_.size() && ready_[i] != 0; }

private:
    std::vector<std::intptr_t> handles_;
    std::vector<unsigned char> ready_;
};

// Two sockets on this computer connected to each other: a byte written into one wakes a Poll
// that watches the other.
std::expected<std::pair<Socket, Socket>, std::string> socket_pair();

// Connects to address:port, giving up after `limit`.
std::expected<Socket, std::string> connect(std::string_view address, std::uint16_t port, Millis limit);

// The local address the system would send from toward address:port: a UDP socket bound to
// the unspecified address of the same family and connected, which sends nothing.
std::optional<std::string> local_address_toward(std::string_view address, std::uint16_t port);

// Whether the text is a numeric IPv4 or IPv6 address.
bool is_ip(std::string_view text);

// Makes sure that a write to a closed connection cannot end the process; every socket call
// here does this itself, so callers need it only for pipes of their own.
void ignore_sigpipe();

}  // namespace kestrum_sys::net
