#include "kestrum_sys/fs.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

// What files and folders do the same way on every system; the system's own bodies are in
// posix/fs.cpp and windows/fs.cpp.
namespace kestrum_sys::fs {

stdfs::path from_utf8(std::string_view text) {
    std::u8string u(reinterpret_cast<const char8_t*>(text.data()), text.size());
    return stdfs::path(u);
}

stdfs::path below(const stdfs::path& root, std::string_view rel) { return root / from_utf8(rel); }

File::File(File&& other) noexcept { take(other); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        take(other);
    }
    return *this;
}

File::~File() { close(); }

std::expected<std::size_t, std::string> File::read(std::uint64_t offset, std::span<char> buf) const {
    // Offsets are signed 64-bit on every system; refused here, so each system answers alike.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected("read past the largest file offset");
    if (auto n = read_at(offset, buf)) return *n;
    // The refusals that come before any system call leave no system error to report.
    if (!is_open()) return std::unexpected("the file is not open");
    if (buf.size() > static_cast<std::uint64_t>(INT64_MAX) - offset)
        return std::unexpected("read past the largest file offset");
    return std::unexpected(last_error());
}

std::expected<std::vector<DirEntry>, std::string> list_dir(const stdfs::path& dir) {
    std::vector<DirEntry> out;
    auto r = each_entry(dir, [&out](DirEntry&& e) { out.push_back(std::move(e)); });
    if (!r) return std::unexpected(r.error());
    return out;
}

std::optional<std::string> read_file(const stdfs::path& p, std::uint64_t cap) {
    auto f = File::open_read(p);
    if (!f) return std::nullopt;
    auto size = f->size();
    if (!size || *size > cap) return std::nullopt;
    // The file may grow or shrink while read: read until end of file, never past cap.
    return read_start(*f, *size, cap);
}

std::optional<std::string> read_head(const stdfs::path& p, std::uint64_t cap) {
    auto f = File::open_read(p);
    if (!f) return std::nullopt;
    auto size = f->size();
    if (!size) return std::nullopt;
    return read_start(*f, *size, cap);
}

std::optional<std::string> read_start(const File& f, std::uint64_t size, std::uint64_t cap) {
    std::string out(static_cast<std::size_t>(std::min(size, cap)), '\0');
    auto got = f.read(0, std::span<char>(out.data(), out.size()));
    if (!got) return std::nullopt;
    out.resize(*got);
    return out;
}

std::expected<stdfs::path, std::string> resolve(const stdfs::path& p) {
    if (auto c = kestrum_sys::fs::canonical(p)) return *c;
    // The standard library's reason reads the same on every system.
    std::error_code ec;
    (void)stdfs::canonical(p, ec);
    return std::unexpected(ec ? ec.message() : std::string("cannot be opened"));
}

bool inside(const stdfs::path& path, const stdfs::path& folder, Itself itself) {
    auto ip = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        if (ip == path.end() || *ip != part) return false;
        ++ip;
    }
    if (itself == Itself::inside) return true;
    return std::any_of(ip, path.end(), [](const stdfs::path& part) { return !part.empty(); });
}

}  // namespace kestrum_sys::fs
