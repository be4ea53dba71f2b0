#include "kestrum_sys/fs.hpp"

#include "kestrum_sys/unicode.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <windows.h>

namespace kestrum_sys::fs {

namespace {

std::int64_t filetime_to_unix(FILETIME ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return static_cast<std::int64_t>(u.QuadPart / 10000000ULL) - 11644473600LL;
}

std::string wide_to_utf8(std::wstring_view w, bool* valid = nullptr) {
    std::string out;
    bool ok = true;
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
            ok = false;
        }
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    if (valid) *valid = ok;
    return out;
}

// Only name surrogates (symbolic links, junctions) lead elsewhere; other reparse points such
// as deduplicated or cloud placeholder files are ordinary files and folders.
bool leads_elsewhere(DWORD attrs, DWORD tag) {
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

Meta meta_from(DWORD attrs, DWORD size_hi, DWORD size_lo, FILETIME mtime, DWORD tag = 0) {
    Meta m;
    if (leads_elsewhere(attrs, tag))
        m.type = Type::link;
    else if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        m.type = Type::dir;
    else
        m.type = Type::file;
    m.size = (static_cast<std::uint64_t>(size_hi) << 32) | size_lo;
    m.mtime = filetime_to_unix(mtime);
    return m;
}

}  // namespace

std::string to_utf8(const stdfs::path& p) { return wide_to_utf8(p.native()); }

namespace {

// The absolute form the system itself would make of the path; the path unchanged when it
// cannot.
std::wstring full_path(const std::wstring& w) {
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    return full;
}

}  // namespace

std::wstring long_form(const stdfs::path& p) {
    const std::wstring& w = p.native();
    // 248 rather than 260: folders must leave room for an 8.3 file name below them.
    if (w.size() < 248 || w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
    // The extended form skips the system's own clean-up of the path, so do that first.
    std::wstring full = full_path(w);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return w;
}

void File::take(File& other) noexcept { handle_ = std::exchange(other.handle_, nullptr); }

std::optional<File> File::open_read(const stdfs::path& p) {
    HANDLE h = CreateFileW(long_form(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    // Pipes and devices are no files to read: a read could wait for ever.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_FUNCTION);
        return std::nullopt;
    }
    File f;
    f.handle_ = h;
    return f;
}

std::optional<File> File::open_read(const stdfs::path& p, Stamp& seen) {
    auto f = open_read(p);
    if (!f) return std::nullopt;
    auto st = stamp(*f);
    if (!st) return std::nullopt;
    seen = *st;
    return f;
}

bool File::is_open() const { return handle_ != nullptr; }

std::optional<File> duplicate(const File& f) {
    if (!f.handle_) return std::nullopt;
    HANDLE self = GetCurrentProcess();
    HANDLE h = nullptr;
    if (!DuplicateHandle(self, static_cast<HANDLE>(f.handle_), self, &h, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return std::nullopt;
    File out;
    out.handle_ = h;
    return out;
}

std::optional<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buf) const {
    if (!handle_) return std::nullopt;
    std::size_t done = 0;
    while (done < buf.size()) {
        OVERLAPPED ov{};
        std::uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), buf.data() + done, want, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return std::nullopt;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::optional<std::uint64_t> File::size() const {
    LARGE_INTEGER li;
    if (!handle_ || !GetFileSizeEx(static_cast<HANDLE>(handle_), &li)) return std::nullopt;
    return static_cast<std::uint64_t>(li.QuadPart);
}

std::optional<std::int64_t> File::mtime() const {
    FILETIME w;
    if (!handle_ || !GetFileTime(static_cast<HANDLE>(handle_), nullptr, nullptr, &w)) return std::nullopt;
    return filetime_to_unix(w);
}

std::optional<stdfs::path> File::final_path() const {
    if (!handle_) return std::nullopt;
    std::wstring buf(512, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        DWORD n = GetFinalPathNameByHandleW(static_cast<HANDLE>(handle_), buf.data(), static_cast<DWORD>(buf.size()),
                                            FILE_NAME_NORMALIZED);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            // Strip the \\?\ prefix for ordinary drive paths; keep it for UNC forms.
            if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return stdfs::path(L"\\\\" + buf.substr(8));
            if (buf.rfind(L"\\\\?\\", 0) == 0) return stdfs::path(buf.substr(4));
            return stdfs::path(buf);
        }
        buf.assign(n + 1, L'\0');
    }
    return std::nullopt;
}

void File::close() {
    if (handle_) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

std::optional<Meta> lstat(const stdfs::path& p) {
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW(long_form(p).c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        return meta_from(f.dwFileAttributes, f.nFileSizeHigh, f.nFileSizeLow, f.ftLastWriteTime, f.dwReserved0);
    }
    // Drive roots and the like cannot be found by name; they are never links.
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(long_form(p).c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
    return meta_from(d.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, d.nFileSizeHigh, d.nFileSizeLow,
                     d.ftLastWriteTime);
}

std::optional<Meta> stat(const stdfs::path& p) {
    auto f = File::open_read(p);
    if (!f) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(f->native()), &info)) return std::nullopt;
    auto m = meta_from(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, info.nFileSizeHigh, info.nFileSizeLow,
                       info.ftLastWriteTime);
    return m;
}

std::expected<void, std::string> each_entry(const stdfs::path& dir, const std::function<void(DirEntry&&)>& take) {
    WIN32_FIND_DATAW d;
    stdfs::path pattern = dir / L"*";
    HANDLE h = FindFirstFileW(long_form(pattern).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        return std::unexpected("cannot list " + to_utf8(dir));
    }
    // Closed on every way out, a throwing callback included.
    struct Closer {
        HANDLE h;
        ~Closer() { FindClose(h); }
    } closer{h};
    do {
        std::wstring_view n(d.cFileName);
        if (n == L"." || n == L"..") continue;
        DirEntry e;
        e.name = wide_to_utf8(n, &e.name_valid);
        e.path = dir / stdfs::path(std::wstring(n));
        if (leads_elsewhere(d.dwFileAttributes, d.dwReserved0))
            e.type = Type::link;
        else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            e.type = Type::dir;
        else
            e.type = Type::file;
        take(std::move(e));
    } while (FindNextFileW(h, &d));
    return {};
}

std::optional<stdfs::path> self_exe() {
    std::wstring buf(MAX_PATH, L'\0');
    for (int tries = 0; tries < 6; ++tries) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return stdfs::path(buf);
        }
        buf.assign(buf.size() * 2, L'\0');
    }
    return std::nullopt;
}

namespace {
// The handle information of whatever stands at the path (a folder too), read through a
// handle that asks for attributes only.
std::optional<BY_HANDLE_FILE_INFORMATION> handle_info(const stdfs::path& p) {
    HANDLE h =
        CreateFileW(long_form(p).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return info;
}
}  // namespace

std::optional<std::uint64_t> volume_id(const stdfs::path& p) {
    auto info = handle_info(p);
    if (!info) return std::nullopt;
    return info->dwVolumeSerialNumber;
}

std::optional<FileId> file_id(const stdfs::path& p) {
    auto info = handle_info(p);
    if (!info) return std::nullopt;
    return FileId{info->dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
}

namespace {

// Some systems (Wine among them) give no final path for a file deeper than 260 units. The
// file's own name on its volume still has the volume's letter case; it is taken only when it
// names the very place asked for, so the target of a link or junction, which it would not
// show, is never guessed.
std::optional<stdfs::path> named_on_volume(const File& f, const stdfs::path& p) {
    std::wstring full = full_path(p.native());
    if (full.starts_with(L"\\\\?\\")) full.erase(0, 4);
    if (full.size() < 3 || full[1] != L':' || full[2] != L'\\') return std::nullopt;
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    std::vector<DWORD> raw((sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t)) / sizeof(DWORD) + 1);
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(raw.data());
    if (!GetFileInformationByHandleEx(static_cast<HANDLE>(f.native()), FileNameInfo, raw.data(),
                                      static_cast<DWORD>(raw.size() * sizeof(DWORD))))
        return std::nullopt;
    std::size_t n = info->FileNameLength / sizeof(wchar_t);
    if (n > 32768) return std::nullopt;
    std::wstring_view name(info->FileName, n), rest = std::wstring_view(full).substr(2);
    if (name.size() != rest.size() || name.size() > 0x7FFFFFFF ||
        CompareStringOrdinal(name.data(), static_cast<int>(n), rest.data(), static_cast<int>(n), TRUE) != CSTR_EQUAL)
        return std::nullopt;
    return stdfs::path(full.substr(0, 2) + std::wstring(name));
}

}  // namespace

std::optional<stdfs::path> canonical(const stdfs::path& p) {
    // The system's own final path of the open file: links and junctions resolved and every
    // name in the letter case the volume keeps, so two spellings of one folder compare equal.
    auto f = File::open_read(p);
    if (!f) return std::nullopt;
    if (auto fp = f->final_path()) return fp;
    return named_on_volume(*f, p);
}

}  // namespace kestrum_sys::fs
