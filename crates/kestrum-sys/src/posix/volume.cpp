/*
 * Tells which file system holds a path, how big and how full it is, and which mounts lie under the
 * user's media folders. Sizes come from statvfs; types and mount points come from the kernel's
 * mount table, which is read and parsed anew for each question, so no state is kept between calls.
 * Paths are made canonical before they are matched against that table, because it lists real
 * locations, not links. Whatever cannot be found out comes back as an empty optional or an empty
 * list.
 */
#include "kestrum_sys/volume.hpp"

#include <algorithm>

#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "../volume_detail.hpp"
#include "kestrum_sys/unicode.hpp"

#include <sys/statvfs.h>

namespace kestrum_sys::volume {

namespace stdfs = std::filesystem;

namespace {

// Files under /proc report size 0, so they are read until a read comes back empty.
std::optional<std::string> read_proc(const char* path, std::size_t cap) {
    auto f = fs::File::open_read(path);
    if (!f) return std::nullopt;
    std::string out;
    char buf[16384];
    while (out.size() < cap) {
        // The bytes gathered so far double as the read offset. A failed read drops them all, so a
        // half-read table is not taken for a whole one.
        auto got = f->read(out.size(), std::span<char>(buf, sizeof buf));
        if (!got) return std::nullopt;
        if (*got == 0) break;
        out.append(buf, std::min(*got, cap - out.size()));
    }
    return out;
}

std::vector<mounts::Mount> current_mounts() {
    auto text = read_proc("/proc/self/mountinfo", 16 * 1024 * 1024);
    if (!text) return {};
    return mounts::parse(*text);
}

struct Sizes {
    std::uint64_t total = 0;
    std::uint64_t avail = 0;
    std::uint64_t unit = 0;
};

std::optional<Sizes> sizes(const stdfs::path& path) {
    // The word struct is needed because a function of the same name hides the type.
    struct statvfs s {};
    if (statvfs(path.c_str(), &s) != 0) return std::nullopt;
    // f_blocks and f_bavail are counted in f_frsize units; f_bsize steps in only where that is 0.
    // f_bavail leaves out the blocks reserved for the superuser.
    std::uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    std::uint64_t blocks = s.f_blocks, avail = s.f_bavail;
    // Some FUSE drivers report no blocks at all: that is no answer, not an empty volume.
    if (unit == 0 || blocks == 0) return std::nullopt;
    // Tested by division, since the products below would wrap round and pass for small volumes.
    if (blocks > UINT64_MAX / unit || avail > UINT64_MAX / unit) return std::nullopt;
    return Sizes{blocks * unit, avail * unit, unit};
}

bool removable(const mounts::Mount& m) {
    if (m.major == 0) return false;  // no block device behind it
    // For device 8:1 this resolves /sys/dev/block/8:1, a link into the device tree. The parent
    // folder of a partition there is its disk.
    auto dev = fs::canonical("/sys/dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor));
    if (!dev) return false;
    // A partition carries the flag on its whole disk.
    stdfs::path disk = fs::stat(*dev / "partition") ? dev->parent_path() : *dev;
    auto flag = fs::read_file(disk / "removable", 64);
    // The file's text ends in a line feed, hence the trim before comparing.
    return flag && unicode::trim(*flag) == "1";
}

}  // namespace

std::optional<std::string> fs_name(const stdfs::path& path) {
    auto c = fs::canonical(path);
    if (!c) return std::nullopt;
    auto m = mounts::holding(current_mounts(), fs::to_utf8(*c));
    if (!m || m->fstype.empty()) return std::nullopt;
    return m->fstype;
}

std::optional<std::uint64_t> free_bytes(const stdfs::path& path) {
    auto s = sizes(path);
    if (!s) return std::nullopt;
    return s->avail;
}

std::optional<std::uint64_t> total_bytes(const stdfs::path& path) {
    auto s = sizes(path);
    if (!s) return std::nullopt;
    return s->total;
}

std::optional<std::uint64_t> unit_bytes(const stdfs::path& path) {
    auto s = sizes(path);
    if (!s) return std::nullopt;
    return s->unit;
}

std::optional<Drive> drive(const stdfs::path& path) {
    auto c = fs::canonical(path);
    if (!c) return std::nullopt;
    std::string text = fs::to_utf8(*c);
    auto m = mounts::holding(current_mounts(), text);
    // Only a path that is itself a mount point counts as a drive; a folder inside one gets no
    // answer.
    if (!m || m->point != text) return std::nullopt;
    auto s = sizes(*c);
    if (!s) return std::nullopt;
    return Drive{removable(*m) ? "Removable" : "Fixed", s->total};
}

std::vector<stdfs::path> stick_roots() {
    auto user = env::get("USER");
    // The name becomes one folder of the paths below, so a slash in it would point the search at
    // another place.
    if (!user || user->empty() || user->find('/') != std::string::npos) return {};
    std::vector<std::string> bases = {"/media/" + *user + "/", "/run/media/" + *user + "/"};
    std::vector<std::string> points;
    for (const auto& m : current_mounts())
        for (const auto& b : bases)
            if (m.point.size() > b.size() && m.point.starts_with(b)) points.push_back(m.point);
    // Mounts stacked on one point appear in the table once each; sorting brings equal points
    // together so that unique can drop the repeats.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<stdfs::path> out;
    for (const auto& p : points) out.push_back(fs::from_utf8(p));
    return out;
}

std::filesystem::path detail::powershell_program() { return "powershell"; }

}  // namespace kestrum_sys::volume
