#include "kestrum_sys/fs.hpp"

#include <algorithm>
#include <utility>

// What files and folders do the same way on every system; the system's own bodies are in
// posix/fs.cpp and windows/fs.cpp.
namespace kestrum_sys::fs {

stdfs::path from_utf8(std::string_view text) {
    std::u8string u(reinterpret_cast<const char8_t*>(text.data()), text.size());
    return stdfs::path(u);
}

File::File(File&& other) noexcept { take(other); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        take(other);
    }
    return *this;
}

File::~File() { close(); }

std::optional<std::string> read_file(const stdfs::path& p, std::uint64_t cap) {
    auto f = File::open_read(p);
    if (!f) return std::nullopt;
    auto size = f->size();
    if (!size || *size > cap) return std::nullopt;
    std::string out;
    // The file may grow or shrink while read: read until end of file, never past cap.
    std::uint64_t want = std::min<std::uint64_t>(*size, cap);
    out.resize(static_cast<std::size_t>(want));
    auto got = f->read_at(0, std::span<char>(out.data(), out.size()));
    if (!got) return std::nullopt;
    out.resize(*got);
    return out;
}

std::optional<std::string> read_head(const stdfs::path& p, std::uint64_t cap) {
    auto f = File::open_read(p);
    if (!f) return std::nullopt;
    auto size = f->size();
    if (!size) return std::nullopt;
    std::string out(static_cast<std::size_t>(std::min(*size, cap)), '\0');
    auto got = f->read_at(0, std::span<char>(out.data(), out.size()));
    if (!got) return std::nullopt;
    out.resize(*got);
    return out;
}

}  // namespace kestrum_sys::fs
