/*
 * Creates, writes, flushes and renames files, makes single folders and tells links from other
 * entries, all through Win32. A WFile gets its handle from create_new or open_write, writes at the
 * handle's file pointer, and gives the handle up in close. Failures mostly come back as text built
 * from GetLastError, so that text must be made before another system call replaces the code. Paths
 * go through long_form first, which lets names of 248 units and more work.
 */
#include "kestrum_sys/fs.hpp"

#include "../fs_detail.hpp"
#include "kestrum_sys/error.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <windows.h>

namespace kestrum_sys::fs {

namespace {

std::string error_text() { return error::text(static_cast<long>(GetLastError())); }

// Asks the open handle rather than the path, so the answer is about the very object that would be
// written, even if the name has since been given to something else.
bool reparse_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return true;  // cannot tell: treat as unsafe
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::string last_error() { return error_text(); }

// The source is left null, so one WFile at most holds the handle and closing the source does
// nothing.
void WFile::take(WFile& other) noexcept { handle_ = std::exchange(other.handle_, nullptr); }

std::expected<WFile, std::string> WFile::create_new(const stdfs::path& p) {
    // CREATE_NEW fails on any existing name, a dangling link included.
    HANDLE h = CreateFileW(long_form(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    WFile f;
    f.handle_ = h;
    return f;
}

std::expected<WFile, std::string> WFile::open_write(const stdfs::path& p, bool truncate) {
    // OPEN_ALWAYS with the reparse point itself opened: a link is detected before anything
    // is truncated, and its target is never touched.
    HANDLE h = CreateFileW(long_form(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    WFile f;
    f.handle_ = h;
    if (reparse_handle(h)) return std::unexpected(std::string("the path is a link; writes never follow links"));
    // SetEndOfFile cuts at the current file pointer, hence the move to 0 first. Without truncate
    // the old bytes stay and the first write lands at offset 0 over them, unless seek_end is
    // called before it.
    if (truncate) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return std::unexpected(last_error());
    }
    return f;
}

bool WFile::is_open() const { return handle_ != nullptr; }

std::expected<void, std::string> WFile::seek_end() {
    LARGE_INTEGER zero{};
    if (!handle_ || !SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_END))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::string> WFile::write(std::span<const char> data) {
    if (!handle_) return std::unexpected(std::string("file not open"));
    std::size_t done = 0;
    while (done < data.size()) {
        // WriteFile counts in 32 bits, so larger spans go out in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three passes.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), data.data() + done, want, &put, nullptr))
            return std::unexpected(last_error());
        // A success that wrote nothing would leave done unchanged and keep this loop running for
        // ever.
        if (put == 0) return std::unexpected(std::string("the device accepted no bytes"));
        done += put;
    }
    return {};
}

std::expected<void, std::string> WFile::sync() {
    if (!handle_) return std::unexpected(std::string("file not open"));
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return std::unexpected(last_error());
    return {};
}

void WFile::set_executable() {}

std::expected<void, std::string> WFile::close() {
    if (!handle_) return {};
    BOOL ok = CloseHandle(static_cast<HANDLE>(handle_));
    // Cleared even when CloseHandle failed, so a second close returns success and never touches a
    // handle value the system may have reused.
    handle_ = nullptr;
    if (!ok) return std::unexpected(last_error());
    return {};
}

// Write-through makes the call return only once the move is on disk. Copying is not allowed by the
// flags, so a move to another volume fails.
std::expected<void, std::string> rename_over(const stdfs::path& from, const stdfs::path& to) {
    if (!MoveFileExW(long_form(from).c_str(), long_form(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::string> rename_new(const stdfs::path& from, const stdfs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target name exists.
    if (!MoveFileExW(long_form(from).c_str(), long_form(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return std::unexpected(last_error());
    return {};
}

namespace detail {
// A folder that already exists counts as success, so two callers making the same one both succeed;
// a file of that name is still an error.
bool make_one_dir(const stdfs::path& p, std::string& err) {
    if (CreateDirectoryW(long_form(p).c_str(), nullptr)) return true;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        DWORD a = GetFileAttributesW(long_form(p).c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    // The attribute query above may have replaced the error code, so the one from CreateDirectoryW
    // is put back for error_text.
    SetLastError(code);
    err = error_text();
    return false;
}
bool dir_at(const stdfs::path& p) {
    DWORD a = GetFileAttributesW(long_form(p).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool entry_exists(const stdfs::path& p) { return GetFileAttributesW(long_form(p).c_str()) != INVALID_FILE_ATTRIBUTES; }
}  // namespace detail

bool executable(const stdfs::path&) { return false; }

// Looks at the attribute without the tag, so this is wider than Type::link from lstat: a
// deduplicated file is a link here but a plain file there.
bool is_link(const stdfs::path& p) {
    DWORD a = GetFileAttributesW(long_form(p).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The find data carries the reparse tag in dwReserved0, which has meaning only when the reparse
// attribute is set, so that is tested first.
bool is_junction(const stdfs::path& p) {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(long_form(p).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace kestrum_sys::fs
