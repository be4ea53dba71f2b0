#include "kestrum_sys/fs.hpp"

#include <utility>
#include <vector>

#include "fs_detail.hpp"

// What writing does the same way on every system; the system's own bodies are in
// posix/fs_write.cpp and windows/fs_write.cpp.
namespace kestrum_sys::fs {

WFile::WFile(WFile&& other) noexcept { take(other); }

WFile& WFile::operator=(WFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        take(other);
    }
    return *this;
}

WFile::~WFile() { (void)close(); }

std::expected<void, std::string> make_dirs(const stdfs::path& p) {
    if (p.empty() || detail::dir_at(p)) return {};
    // Climb to the nearest level that exists, then make the missing ones top down. The climb
    // is bounded by the number of components.
    std::vector<stdfs::path> missing;
    stdfs::path cur = p;
    while (!cur.empty() && !detail::entry_exists(cur)) {
        missing.push_back(cur);
        auto up = cur.parent_path();
        if (up == cur) break;
        cur = up;
    }
    std::string err;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!detail::make_one_dir(*it, err)) return std::unexpected(err);
    if (!detail::dir_at(p)) return std::unexpected(std::string("not a folder: ") + to_utf8(p));
    return {};
}

std::expected<void, std::string> write_whole(const stdfs::path& p, std::string_view bytes, Sync sync, bool executable) {
    auto f = WFile::open_write(p, true);
    if (!f) return std::unexpected(f.error());
    if (auto w = f->write(std::span<const char>(bytes.data(), bytes.size())); !w) return w;
    if (executable) f->set_executable();
    if (sync == Sync::yes)
        if (auto s = f->sync(); !s) return s;
    return f->close();
}

std::expected<void, std::string> replace_whole(const stdfs::path& p, std::string_view bytes,
                                               std::string_view part_suffix, Sync sync) {
    auto part = p;
    part += from_utf8(part_suffix);
    if (auto w = write_whole(part, bytes, sync); !w) return w;
    return rename_over(part, p);
}

}  // namespace kestrum_sys::fs
