#include "kestrum_sys/fs.hpp"

#include "kestrum_sys/error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace kestrum_sys::fs {

std::optional<Stamp> stamp(const File& f) {
    struct ::stat st;
    if (f.native() < 0 || ::fstat(f.native(), &st) != 0) return std::nullopt;
    Stamp s;
    s.type = S_ISREG(st.st_mode) ? Type::file : S_ISDIR(st.st_mode) ? Type::dir : Type::other;
    s.size = static_cast<std::uint64_t>(st.st_size);
    // A file dated past 2262 or before 1677 has no 64-bit nanosecond count; it stops at the edge.
    constexpr std::int64_t ns = 1000000000LL;
    auto sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    if (sec > INT64_MAX / ns - 1)
        s.mtime_ns = INT64_MAX;
    else if (sec < INT64_MIN / ns + 1)
        s.mtime_ns = INT64_MIN;
    else
        s.mtime_ns = sec * ns + st.st_mtim.tv_nsec;
    return s;
}

std::expected<void, std::string> write_private(const stdfs::path& p, std::string_view bytes) {
    // O_NONBLOCK: a named pipe planted at the path must not hold the writer until a reader
    // comes; it is then refused below as not a plain file.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected("cannot write " + p.string() + ": " + error::text(errno));
    // An older file of that name may have been made with wider rights.
    struct ::stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0 &&
              ::ftruncate(fd, 0) == 0;
    while (ok && !bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) return std::unexpected("cannot write " + p.string());
    return {};
}

std::optional<std::string> read_private(const stdfs::path& p, std::uint64_t cap) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct ::stat st;
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        static_cast<std::uint64_t>(st.st_size) <= cap) {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
        if (n >= 0) {
            bytes.resize(static_cast<std::size_t>(n));
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

std::expected<stdfs::path, std::string> own_folder(const stdfs::path& parent, std::string_view stem) {
    stdfs::path dir = parent / (std::string(stem) + "-" + std::to_string(::geteuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot make " + dir.string() + ": " + error::text(errno));
    struct ::stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        return std::unexpected("cannot read " + dir.string() + ": " + error::text(errno));
    // Someone else's folder, a link, or one that others may write into could hold their files.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return std::unexpected(dir.string() + " is not this user's own folder");
    return dir;
}

}  // namespace kestrum_sys::fs
