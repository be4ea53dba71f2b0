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

}  // namespace kestrum_sys::fs
