/*
 * Opens files for reading, looks up what a path or an open file is, and lists folders, using POSIX
 * calls. A `File` owns one descriptor, with -1 for none, and hands it on by move; opening checks
 * the type through the descriptor before the `File` is given out. Reads name their own offset, so
 * they neither use nor move a shared position. Most failures come back as an empty optional, while
 * listing a folder returns an error text.
 */
#include "kestrum_sys/fs.hpp"

#include "kestrum_sys/unicode.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrum_sys::fs {

std::string to_utf8(const stdfs::path& p) { return unicode::lenient(p.native()); }

// Overwrites `fd_` without closing it, so a descriptor held before must be closed first. The other
// file is left at -1 and its later close does nothing.
void File::take(File& other) noexcept { fd_ = std::exchange(other.fd_, -1); }

std::optional<File> File::open_read(const stdfs::path& p) {
    Stamp seen;
    return open_read(p, seen);
}

std::optional<File> File::open_read(const stdfs::path& p, Stamp& seen) {
    // Non-blocking, so that opening a named pipe does not wait for a writer; only plain files
    // and folders are then kept, since a read from a pipe or device could wait for ever.
    File f;
    f.fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd_ < 0) return std::nullopt;
    // The type is read from the open descriptor, not from the path, so it describes the very file
    // later reads will use, even if the name is replaced meanwhile.
    auto st = stamp(f);
    if (!st || st->type == Type::other) {
        f.close();
        // Set after the close, which may itself change `errno`; the caller then sees a definite
        // reason.
        errno = EINVAL;
        return std::nullopt;
    }
    // No other status flag was asked for, so none needs reading first.
    ::fcntl(f.fd_, F_SETFL, 0);
    // `seen` is written only on success; after a failure it still holds what the caller put there.
    seen = *st;
    return f;
}

bool File::is_open() const { return fd_ >= 0; }

std::optional<File> duplicate(const File& f) {
    if (f.fd_ < 0) return std::nullopt;
    // The copy is a descriptor of its own, closed separately from the first, and child programs do
    // not inherit it across exec.
    int fd = ::fcntl(f.fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    File out;
    out.fd_ = fd;
    return out;
}

// Keeps reading until the buffer is full or the file ends, so a short count means the end was
// reached: 100 bytes asked at offset 950 of a 1000-byte file give 50. An error gives nothing, even
// if earlier rounds had read some bytes.
std::optional<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buf) const {
    if (fd_ < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    std::size_t done = 0;
    while (done < buf.size()) {
        std::uint64_t at = offset + done;
        // `off_t` is signed, so a position past its 64-bit maximum would turn negative in the cast
        // below.
        if (at > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::optional<std::uint64_t> File::size() const {
    struct ::stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::int64_t> File::mtime() const {
    struct ::stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtime);
}

std::optional<stdfs::path> File::final_path() const {
    if (fd_ < 0) return std::nullopt;
    // One readlink, without the library's check that the entry is a link first.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
    char p[PATH_MAX];
    ssize_t n = ::readlink(link, p, sizeof p);
    // A result that fills the buffer may have been cut off, so it is refused. Names without a
    // leading slash do not stand for a path. `readlink` adds no end mark, which is why the length
    // is passed on below.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof p || p[0] != '/') return std::nullopt;
    return stdfs::path(std::string(p, static_cast<std::size_t>(n)));
}

void File::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close harmless; the system may already have given the same number to
        // another file.
        fd_ = -1;
    }
}

namespace {
// `Type::link` can only come from `lstat`, as `stat` follows links and describes their target.
Meta meta_from(const struct ::stat& st) {
    Meta m;
    if (S_ISLNK(st.st_mode))
        m.type = Type::link;
    else if (S_ISDIR(st.st_mode))
        m.type = Type::dir;
    else if (S_ISREG(st.st_mode))
        m.type = Type::file;
    else
        m.type = Type::other;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.mtime = static_cast<std::int64_t>(st.st_mtime);
    return m;
}
}  // namespace

std::optional<Meta> lstat(const stdfs::path& p) {
    struct ::stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return meta_from(st);
}

std::optional<Meta> stat(const stdfs::path& p) {
    struct ::stat st;
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return meta_from(st);
}

std::expected<void, std::string> each_entry(const stdfs::path& dir, const std::function<void(DirEntry&&)>& take) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::unexpected("cannot list " + to_utf8(dir));
    // Closed on every way out, a throwing callback included.
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{d};
    while (auto* ent = ::readdir(d)) {
        std::string_view n(ent->d_name);
        if (n == "." || n == "..") continue;
        DirEntry e;
        e.name_valid = unicode::is_valid(n);
        // `name` is always readable text, while `path` below keeps the entry's original bytes, so
        // a file with an invalid name can still be opened.
        e.name = e.name_valid ? std::string(n) : unicode::lenient(n);
        e.path = dir / stdfs::path(std::string(n));
        switch (ent->d_type) {
            case DT_REG:
                e.type = Type::file;
                break;
            case DT_DIR:
                e.type = Type::dir;
                break;
            case DT_LNK:
                e.type = Type::link;
                break;
            case DT_UNKNOWN: {
                // Some file systems do not report types while listing, so the entry is asked
                // directly. `lstat` keeps a link a link, and an entry that has vanished meanwhile
                // becomes `other`.
                auto m = lstat(e.path);
                e.type = m ? m->type : Type::other;
                break;
            }
            default:
                e.type = Type::other;
        }
        take(std::move(e));
    }
    return {};
}

std::optional<stdfs::path> self_exe() {
    std::error_code ec;
    auto p = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::optional<std::uint64_t> volume_id(const stdfs::path& p) {
    struct ::stat st;
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

std::optional<FileId> file_id(const stdfs::path& p) {
    struct ::stat st;
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    // Inode numbers are unique only within one device, so both numbers are needed to tell whether
    // two paths lead to the same file.
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<stdfs::path> canonical(const stdfs::path& p) {
    std::error_code ec;
    // Resolves links and dot parts, and needs the path to exist; a missing one gives nothing.
    auto c = stdfs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

}  // namespace kestrum_sys::fs
