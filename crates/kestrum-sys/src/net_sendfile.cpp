/*
 * Sends a range of a file's bytes to a socket, through the kernel's sendfile on Linux and through
 * a read-and-write loop on other systems. The loop also takes over on Linux when the kernel
 * answers EINVAL or ENOSYS; it then gets the advanced offset and the remaining length, so bytes
 * already sent are not sent twice.
 */
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/net.hpp"

#include <algorithm>
#include <vector>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <sys/sendfile.h>
#endif

namespace kestrum_sys::net {

namespace {

std::expected<void, std::string> copy_loop(Socket& sock, const fs::File& file, std::uint64_t offset,
                                           std::uint64_t len) {
    // A range of 600 KiB goes out as at most 256, 256 and 88 KiB per round; a length of 0 gives an
    // empty buffer and skips the loop.
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(len, 256 * 1024)));
    while (len > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        auto got = file.read_at(offset, std::span<char>(buf.data(), want));
        if (!got) return std::unexpected("cannot read the file");
        if (*got == 0) return std::unexpected("the file ended early");
        if (auto w = sock.write_all(std::string_view(buf.data(), *got)); !w) return w;
        offset += *got;
        len -= *got;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> send_file(Socket& sock, const fs::File& file, std::uint64_t offset,
                                           std::uint64_t len) {
    ignore_sigpipe();
#ifdef __linux__
    while (len > 0) {
        // sendfile advances this copy, not the file's own position; progress is counted from n
        // alone.
        off_t at = static_cast<off_t>(offset);
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, 1 << 30));
        ssize_t n = ::sendfile(static_cast<int>(sock.handle()), file.fd_, &at, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected("timed out");
            // File systems without sendfile support still get served.
            if (errno == EINVAL || errno == ENOSYS) return copy_loop(sock, file, offset, len);
            return std::unexpected(std::string("sendfile: ") + std::strerror(errno));
        }
        if (n == 0) return std::unexpected("the file ended early");
        offset += static_cast<std::uint64_t>(n);
        len -= static_cast<std::uint64_t>(n);
    }
    return {};
#else
    return copy_loop(sock, file, offset, len);
#endif
}

}  // namespace kestrum_sys::net
