#include "kestrum_sys/fs.hpp"

#include "../fs_detail.hpp"
#include "kestrum_sys/error.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrum_sys::fs {

namespace {

std::string error_text() {
    if (errno == 0) return "input/output error";
    return error::text(errno);
}

}  // namespace

std::string last_error() { return error_text(); }

void WFile::take(WFile& other) noexcept { fd_ = std::exchange(other.fd_, -1); }

std::expected<WFile, std::string> WFile::create_new(const stdfs::path& p) {
    // O_EXCL with O_CREAT never follows a final link: a dangling link counts as existing.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    WFile f;
    f.fd_ = fd;
    return f;
}

std::expected<WFile, std::string> WFile::open_write(const stdfs::path& p, bool truncate) {
    // Non-blocking, so that a named pipe planted under the name cannot hold the writer for ever;
    // only a plain file is then written.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : 0);
    int fd;
    do fd = ::open(p.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(std::string("the path is a link; writes never follow links"));
        if (errno == ENXIO) return std::unexpected(std::string("the path is not a plain file"));
        return std::unexpected(last_error());
    }
    struct ::stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("the path is not a plain file"));
    }
    if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    WFile f;
    f.fd_ = fd;
    return f;
}

bool WFile::is_open() const { return fd_ >= 0; }

std::expected<void, std::string> WFile::seek_end() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_END) < 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::string> WFile::write(std::span<const char> data) {
    if (fd_ < 0) return std::unexpected(std::string("file not open"));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return std::unexpected(std::string("the device accepted no bytes"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> WFile::sync() {
    if (fd_ < 0) return std::unexpected(std::string("file not open"));
    int r;
    do r = ::fsync(fd_);
    while (r != 0 && errno == EINTR);
    if (r != 0) return std::unexpected(last_error());
    return {};
}

void WFile::set_executable() {
    struct ::stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    mode_t m = st.st_mode & 07777;
    // Execute follows read, the way chmod +x under an ordinary umask would set it.
    if (m & S_IRUSR) m |= S_IXUSR;
    if (m & S_IRGRP) m |= S_IXGRP;
    if (m & S_IROTH) m |= S_IXOTH;
    (void)::fchmod(fd_, m);
}

std::expected<void, std::string> WFile::close() {
    if (fd_ < 0) return {};
    int r = ::close(fd_);
    fd_ = -1;
    // After close the descriptor is gone even on EINTR; only a real error is reported.
    if (r != 0 && errno != EINTR) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::string> rename_over(const stdfs::path& from, const stdfs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::string> rename_new(const stdfs::path& from, const stdfs::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(last_error());
#endif
    // Where the file system cannot rename without replacing: a hard link is made only when
    // the name is free, then the old name goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return std::unexpected(last_error());
    // FAT and some FUSE file systems have neither; the check and the rename are then two
    // steps, which is as close as such a volume allows.
    struct ::stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return std::unexpected(last_error());
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

namespace detail {
bool make_one_dir(const stdfs::path& p, std::string& err) {
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    int code = errno;
    struct ::stat st;
    if (code == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = code;
    err = error_text();
    return false;
}
bool dir_at(const stdfs::path& p) {
    struct ::stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool entry_exists(const stdfs::path& p) {
    struct ::stat st;
    return ::lstat(p.c_str(), &st) == 0;
}
}  // namespace detail

bool executable(const stdfs::path& p) {
    struct ::stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

bool is_link(const stdfs::path& p) {
    struct ::stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_junction(const stdfs::path&) { return false; }

}  // namespace kestrum_sys::fs
