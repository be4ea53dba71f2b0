#include "kestrum_sys/fs.hpp"

#include "kestrum_sys/error.hpp"

#include <windows.h>

#include <cstdint>

namespace kestrum_sys::fs {

std::optional<Stamp> stamp(const File& f) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!f.native() || !GetFileInformationByHandle(static_cast<HANDLE>(f.native()), &info)) return std::nullopt;
    Stamp s;
    s.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Type::dir : Type::file;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    ULARGE_INTEGER u;
    u.LowPart = info.ftLastWriteTime.dwLowDateTime;
    u.HighPart = info.ftLastWriteTime.dwHighDateTime;
    // 100 ns ticks since 1601; a time too far out for 64-bit nanoseconds stops at the edge.
    constexpr std::uint64_t epoch = 116444736000000000ULL;
    constexpr std::uint64_t max_ticks = static_cast<std::uint64_t>(INT64_MAX / 100);
    if (u.QuadPart >= epoch)
        s.mtime_ns = u.QuadPart - epoch > max_ticks ? INT64_MAX : static_cast<std::int64_t>(u.QuadPart - epoch) * 100;
    else
        s.mtime_ns = -static_cast<std::int64_t>(epoch - u.QuadPart) * 100;
    return s;
}

std::expected<void, std::string> write_private(const stdfs::path& p, std::string_view bytes) {
    // The temporary folder of a Windows user is already the user's own.
    HANDLE h = CreateFileW(long_form(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected("cannot write " + to_utf8(p) + ": " + error::text(static_cast<long>(GetLastError())));
    DWORD done = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
    if (!ok || done != bytes.size()) return std::unexpected("cannot write " + to_utf8(p));
    return {};
}

std::optional<std::string> read_private(const stdfs::path& p, std::uint64_t cap) {
    // Only disk files are opened, and a user's temporary folder is the user's own.
    return read_file(p, cap);
}

std::expected<stdfs::path, std::string> own_folder(const stdfs::path& parent, std::string_view) { return parent; }

}  // namespace kestrum_sys::fs
