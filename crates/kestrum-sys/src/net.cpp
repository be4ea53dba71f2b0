#include "kestrum_sys/net.hpp"

#include <algorithm>
#include <vector>

#include "kestrum_sys/fs.hpp"

namespace kestrum_sys::net {

namespace {
// Small enough that 64 answers at once stay a few MiB, large enough for full-speed copies.
constexpr std::uint64_t copy_chunk = 64 * 1024;
constexpr std::intptr_t none = -1;
}  // namespace

// Moving and dropping a socket or listener is the same on every system; only close() is
// the system's own.

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_),
      read_timeout_(other.read_timeout_),
      write_timeout_(other.write_timeout_),
      deadline_(other.deadline_) {
    other.handle_ = none;
}

Socket& Socket::operator=(Socket&& other) noexcept {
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

Listener::Listener(Listener&& other) noexcept : handle_(other.handle_), port_(other.port_) { other.handle_ = none; }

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

std::expected<void, std::string> Stream::send_file(const fs::File& file, std::uint64_t offset, std::uint64_t len) {
    std::vector<char> buf(static_cast<std::size_t>(std::min(len, copy_chunk)));
    while (len > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        auto got = file.read_at(offset, std::span<char>(buf.data(), want));
        if (!got) return std::unexpected("cannot read the file");
        if (*got == 0) return std::unexpected("the file ended early");
        if (auto w = write_all(std::string_view(buf.data(), *got)); !w) return w;
        offset += *got;
        len -= *got;
    }
    return {};
}

}  // namespace kestrum_sys::net
