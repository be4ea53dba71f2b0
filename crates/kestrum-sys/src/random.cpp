/*
 * Fills a buffer with random bytes from the operating system, looping until every byte is written.
 * An empty buffer succeeds at once; after an error the buffer may be partly filled and must not be
 * used.
 */
#include "kestrum_sys/random.hpp"

#include <algorithm>

#include "kestrum_sys/error.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace kestrum_sys::random {

#ifdef _WIN32
std::expected<void, std::string> fill(std::span<unsigned char> buf) {
    // One call holds at most a ULONG of bytes; our callers ask for a few dozen.
    std::size_t at = 0;
    while (at < buf.size()) {
        // Chunks of at most 1 MiB keep the cast to ULONG from cutting a large size.
        ULONG n = static_cast<ULONG>(std::min<std::size_t>(buf.size() - at, 1u << 20));
        if (BCryptGenRandom(nullptr, buf.data() + at, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return std::unexpected(std::string("the system's random source failed"));
        at += n;
    }
    return {};
}
#else
std::expected<void, std::string> fill(std::span<unsigned char> buf) {
    std::size_t at = 0;
    while (at < buf.size()) {
        // getrandom may deliver fewer bytes than asked, so at advances by the count returned.
        ssize_t n = ::getrandom(buf.data() + at, buf.size() - at, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("the system's random source failed: " + error::text(errno));
        }
        at += static_cast<std::size_t>(n);
    }
    return {};
}
#endif

}  // namespace kestrum_sys::random
