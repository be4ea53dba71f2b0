#pragma once
// Files and folders of the operating system. Every path here is a std::filesystem::path made
// from UTF-8; every call reports failure as a value and never throws.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_sys::fs {

namespace stdfs = std::filesystem;

// UTF-8 text <-> path, never through the Windows narrow code page.
stdfs::path from_utf8(std::string_view text);
// The path as UTF-8; parts that are not valid Unicode become U+FFFD.
std::string to_utf8(const stdfs::path& p);
// The path of a root-relative UTF-8 text ("media/music/a.mp3") below the root.
stdfs::path below(const stdfs::path& root, std::string_view rel);

#ifdef _WIN32
// The path as the Windows calls take it: one too long for the old 260-unit limit becomes
// absolute in the extended-length form (\\?\C:\... or \\?\UNC\server\share\...), so it
// works whatever the system's long-path setting; shorter paths are passed unchanged.
std::wstring long_form(const stdfs::path& p);
#endif

struct Stamp;

// A read-only handle with 64-bit positioned reads (opened with share-delete on Windows).
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    // Moves the other's handle into this one, leaving the other closed.
    void take(File& other) noexcept;

    static std::optional<File> open_read(const stdfs::path& p);
    // The same, with what the open handle's one metadata read told put into `seen`.
    static std::optional<File> open_read(const stdfs::path& p, Stamp& seen);

    bool is_open() const;
    // Reads up to buf.size() bytes at offset: the count read (short at end of file), or the
    // system's one-line message, the way WFile::write reports.
    std::expected<std::size_t, std::string> read(std::uint64_t offset, std::span<char> buf) const;
    // Size of the open file from its own metadata.
    std::optional<std::uint64_t> size() const;
    // Modification time of the open file in whole seconds since 1970 (UTC).
    std::optional<std::int64_t> mtime() const;
    // The final canonical path of the open file (links and junctions resolved).
    std::optional<stdfs::path> final_path() const;
    void close();

    // The system's own handle, for the platform layer's bodies only; the File keeps it.
#ifdef _WIN32
    void* native() const { return handle_; }
#else
    int native() const { return fd_; }
#endif

private:
    // Each system's positioned read, behind read(): the count, or nothing with the reason
    // left for last_error().
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const;
    // Makes the second handle in place, so no one else writes the native handle.
    friend std::optional<File> duplicate(const File& f);
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

enum class Type { file, dir, link, other, missing };

struct Meta {
    Type type = Type::missing;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970, UTC
};

// Metadata of the entry itself, not following a final link (or junction).
std::optional<Meta> lstat(const stdfs::path& p);
// Metadata following links.
std::optional<Meta> stat(const stdfs::path& p);

struct DirEntry {
    std::string name;        // UTF-8 (invalid parts as U+FFFD where the name is not valid Unicode)
    bool name_valid = true;  // false when the raw name was not valid UTF-8 / UTF-16
    stdfs::path path;
    Type type = Type::other;  // of the entry itself: a link is Type::link, never followed
};

// The entries of one folder (without "." and ".."), in the order the system lists them.
std::expected<std::vector<DirEntry>, std::string> list_dir(const stdfs::path& dir);
// The same entries handed to `take` one at a time as they are read, so that a folder of very
// many entries never needs them all in memory at once.
std::expected<void, std::string> each_entry(const stdfs::path& dir, const std::function<void(DirEntry&&)>& take);

// The whole file, or nothing when it cannot be read or is larger than cap bytes.
std::optional<std::string> read_file(const stdfs::path& p, std::uint64_t cap = UINT64_MAX);
// At most cap bytes from the start of the file.
std::optional<std::string> read_head(const stdfs::path& p, std::uint64_t cap);
// The first min(size, cap) bytes of an open file whose size was found to be `size` (fewer when
// it shrank since); nothing on a read error.
std::optional<std::string> read_start(const File& f, std::uint64_t size, std::uint64_t cap);

// Canonical absolute path, links and junctions followed; nothing when it does not exist.
std::optional<stdfs::path> canonical(const stdfs::path& p);
// The same canonical path, or the system's one-line reason why there is none.
std::expected<stdfs::path, std::string> resolve(const stdfs::path& p);

// Whether a folder counts as inside itself.
enum class Itself { inside, outside };
// Whether `path` lies inside `folder`, by whole components of their names (/a/bc is not inside
// /a/b); a trailing separator on either side names the same folder. The folder itself is
// inside unless `itself` says outside. Compared as written, nothing resolved: give canonical
// paths.
bool inside(const stdfs::path& path, const stdfs::path& folder, Itself itself = Itself::inside);

// Path of the running program.
std::optional<stdfs::path> self_exe();

// A second, independent handle to the same open file (positioned reads do not share state).
std::optional<File> duplicate(const File& f);

}  // namespace kestrum_sys::fs

// ---- Writing ----------------------------------------------------------------------------
// Every call here that opens or creates a file refuses to follow a link at the last
// component, so a link planted on a stick cannot redirect a write. Errors are the system's
// own one-line message.
namespace kestrum_sys::fs {

// A handle for writing.
class WFile {
public:
    WFile() = default;
    WFile(WFile&& other) noexcept;
    WFile& operator=(WFile&& other) noexcept;
    WFile(const WFile&) = delete;
    WFile& operator=(const WFile&) = delete;
    ~WFile();
    // Moves the other's handle into this one, leaving the other closed.
    void take(WFile& other) noexcept;

    // Creates the file; fails when anything of that name exists, a dangling link included.
    static std::expected<WFile, std::string> create_new(const stdfs::path& p);
    // Opens the file for writing, creating it when missing; truncates it when asked. Fails
    // when the path itself is a link (O_NOFOLLOW; the reparse point itself on Windows).
    static std::expected<WFile, std::string> open_write(const stdfs::path& p, bool truncate);

    bool is_open() const;
    // Moves the position to the end of the file, so that what follows is appended.
    std::expected<void, std::string> seek_end();
    // Writes every byte at the current position.
    std::expected<void, std::string> write(std::span<const char> data);
    // Flushes data and metadata to the device (fsync; FlushFileBuffers on Windows).
    std::expected<void, std::string> sync();
    // Gives the file the owner's, group's and others' execute bits where read is allowed.
    // Best effort: file systems without the bits (FAT, exFAT, Windows) ignore it.
    void set_executable();
    // Closes the handle and reports a late write error that only closing reveals.
    std::expected<void, std::string> close();

    // The system's own handle, for the platform layer's bodies only; the WFile keeps it.
#ifdef _WIN32
    void* native() const { return handle_; }
#else
    int native() const { return fd_; }
#endif

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Whether a whole-file write waits until its bytes have reached the device.
enum class Sync { no, yes };
// Creates or truncates the file, writes the bytes whole and closes it (synced first when
// asked; with the execute bits when asked, see WFile::set_executable).
std::expected<void, std::string> write_whole(const stdfs::path& p, std::string_view bytes, Sync sync = Sync::no,
                                             bool executable = false);
// The longest file name every file system here holds, in bytes and in UTF-16 units alike.
inline constexpr std::size_t name_limit = 255;
// The name `lead` + `name` + `tail` when it is at most name_limit bytes and units long;
// otherwise `name` keeps the longest start that leaves room for "~" and eight hexadecimal
// digits of the whole name's hash, so two long names that start alike still differ.
std::string fitted_name(std::string_view name, std::string_view tail, std::string_view lead = {});
// Writes the bytes whole into a part file of this call's own beside `p`, created new and named
// "." + its name + "." + 16 random hexadecimal digits + `part_suffix` (the name shortened by
// fitted_name when that would not fit): two writers never share a part file, so neither can
// truncate or move away what the other wrote, and the leading dot keeps the part out of every
// walk. The part file's path; nothing is left behind on failure.
std::expected<stdfs::path, std::string> write_part(const stdfs::path& p, std::string_view bytes,
                                                   std::string_view part_suffix = ".part", Sync sync = Sync::no);
// Replaces the file whole: the bytes are written into a part file of its own (write_part), then
// that file is renamed over it, so a reader finds the old bytes or the new ones, never a part,
// and two replaces at once each land whole. The folder must exist; a failure leaves nothing.
std::expected<void, std::string> replace_whole(const stdfs::path& p, std::string_view bytes,
                                               std::string_view part_suffix = ".part", Sync sync = Sync::no);

// Moves from over to, replacing a file that is there (a link at `to` is replaced, never
// followed).
std::expected<void, std::string> rename_over(const stdfs::path& from, const stdfs::path& to);
// Moves from to `to` only when nothing of that name exists; never replaces.
std::expected<void, std::string> rename_new(const stdfs::path& from, const stdfs::path& to);
// Makes the folder and every missing level above it; an existing folder is fine.
std::expected<void, std::string> make_dirs(const stdfs::path& p);
// Whether the file has any execute bit (always false on Windows).
bool executable(const stdfs::path& p);
// Whether the path itself is a symbolic link, a junction or another reparse point.
bool is_link(const stdfs::path& p);
// Whether the path itself is a junction (a Windows mount-point reparse point; never on POSIX).
bool is_junction(const stdfs::path& p);
// The system's message for the last call of this thread that failed (errno; GetLastError on
// Windows); call it right after the failure, e.g. of File::open_read.
std::string last_error();

}  // namespace kestrum_sys::fs

// ---- Stamps and private files -------------------------------------------------------------
namespace kestrum_sys::fs {

// What one metadata read of an open file tells: its type, size and modification time.
struct Stamp {
    Type type = Type::other;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // nanoseconds since 1970, UTC (negative before it)
};
std::optional<Stamp> stamp(const File& f);

// Replaces the file's contents with the bytes, creating it readable and writable by its owner
// alone (0600); refuses a link at the path instead of writing through it.
std::expected<void, std::string> write_private(const stdfs::path& p, std::string_view bytes);

// At most cap bytes of a plain file owned by the running user (never through a link, never
// waiting on a named pipe); nothing for anything else, another user's file included.
std::optional<std::string> read_private(const stdfs::path& p, std::uint64_t cap);

// "<stem>-<user id>" under `parent`, made when missing, that only the running user can write;
// an error when it is a link, another user's, or writable by others. On Windows the
// temporary folder is already the user's own, so it is `parent` itself.
std::expected<stdfs::path, std::string> own_folder(const stdfs::path& parent, std::string_view stem);

}  // namespace kestrum_sys::fs

// ---- Volumes ------------------------------------------------------------------------------
namespace kestrum_sys::fs {

// An id of the volume (file system) that holds the path, following links: the device number
// on POSIX, the volume serial number on Windows. A stick's folder that stays behind after the
// stick is unmounted lies on another volume, which is how a writer notices it.
std::optional<std::uint64_t> volume_id(const stdfs::path& p);

// What tells one file or folder from every other, whatever the name it is reached by (links
// followed): device and inode on POSIX, volume serial number and file index on Windows. A
// bind mount or a second mount of a folder shows the same identity under another path.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    auto operator<=>(const FileId&) const = default;
};
std::optional<FileId> file_id(const stdfs::path& p);

}  // namespace kestrum_sys::fs
