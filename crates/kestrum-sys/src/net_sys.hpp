#pragma once
// The few calls each system's socket body gives (posix/net.cpp, windows/net.cpp). Everything
// built over them, waiting under limits, whole writes, the graceful close, binding and
// connecting, is written once in net.cpp. No handle these calls make is inherited by child
// processes; accepted ones are non-blocking, as every Socket's handle is.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrum_sys/net.hpp"

namespace kestrum_sys::fs {
class File;
}

namespace kestrum_sys::net::sys {

using Handle = std::intptr_t;
inline constexpr Handle none = -1;

// A numeric socket address, kept as the system's own bytes.
struct Addr {
    alignas(8) std::array<unsigned char, 128> raw{};
    int len = 0;
    bool v6 = false;
};

// Nothing for a text that is not a numeric IPv4 or IPv6 address; names are never looked up.
std::optional<Addr> parse(std::string_view address, std::uint16_t port);

// The code of the last failed socket call on this thread.
int last_error();
// What a failure means to a loop: try again after a wait, try again now, or give up.
enum class Failure { again, interrupted, other };
Failure kind(int code);

enum class Type { stream, datagram };
// A new socket of the address family, blocking; none on failure.
Handle open(bool v6, Type type);
// Makes a new handle non-blocking.
bool set_nonblocking(Handle h);
void close(Handle h);
enum class Dir { read, write };
// Ends the sending side (write) or both sides (read).
void shutdown(Handle h, Dir dir);

// Waits until the handle can be read (or has ended) or written; ms -1 waits for ever.
// 1 ready, 0 timed out, -1 failed.
int wait(Handle h, Dir dir, int ms);

// One system call each: the bytes moved, or -1 (see last_error).
long long recv(Handle h, std::span<char> buf);
long long send(Handle h, std::string_view bytes);
// Moves up to `len` bytes of the file straight to the socket: the bytes moved, 0 at the end
// of the file, -1 failed, or `unsupported` where the system or the file cannot.
inline constexpr long long unsupported = -2;
long long send_file(Handle h, const fs::File& file, std::uint64_t offset, std::size_t len);

// The system's options of a listening socket: who else may bind the port, IPv6 only.
void listen_options(Handle h, bool v6);
// Makes the connections the listener accepts from now on hold back a segment that is not full
// until more bytes fill it or the sending side ends (nothing where the system has no such
// option).
void hold_partial(Handle listener);
bool bind(Handle h, const Addr& a);
bool listen(Handle h, int backlog);
// 0 connected, 1 still connecting, -1 failed.
int connect(Handle h, const Addr& a);
// Waits for a connect under way: 1 finished (either way), 0 timed out, -1 failed.
int wait_connected(Handle h, int ms);
// The error a finished connect ended with, 0 for none.
int connect_error(Handle h);
// The next connection, non-blocking; waits for one.
Handle accept(Handle listener);

std::optional<Endpoint> local(Handle h);
std::optional<Endpoint> peer(Handle h);

// One handle of a many-socket wait.
struct Polled {
    Handle handle = none;
    Dir dir = Dir::read;
    bool ready = false;
};
// Waits until one of the handles is ready or `ms` passes (-1: for ever); the number ready, or
// -1 on failure.
int poll(std::span<Polled> handles, int ms);

// Called once before the first socket: no SIGPIPE on POSIX, Winsock started on Windows.
void init();

}  // namespace kestrum_sys::net::sys
