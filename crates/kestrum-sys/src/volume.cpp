#include "kestrum_sys/volume.hpp"

#include <algorithm>
#include <chrono>

#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

namespace kestrum_sys::volume {

namespace stdfs = std::filesystem;

namespace powershell {

std::optional<Answer> run(std::string_view script, const std::string& kq_path) {
#ifdef _WIN32
    // By full path, so a powershell.exe in the current folder is never the one started.
    const stdfs::path program = proc::system_program("WindowsPowerShell\\v1.0\\powershell.exe");
#else
    const stdfs::path program = "powershell";
#endif
    proc::Options opts;
    opts.env.emplace_back("KQ_PATH", kq_path);
    opts.out_cap = 64 * 1024;
    opts.timeout = std::chrono::seconds(30);
    auto r = proc::run(program, {"-NoProfile", "-NonInteractive", "-Command", std::string(script)},
                       opts);
    // An answer cut at the cap is no answer: its start could pass for a whole fact.
    if (!r || r->timed_out || r->truncated) return std::nullopt;
    Answer a;
    a.exit_code = r->exit_code;
    a.out = std::string(unicode::trim(unicode::lenient(r->out)));
    return a;
}

std::optional<std::string> fs_name(const stdfs::path& path) {
    auto a = run(fs_script, fs::to_utf8(path));
    if (!a || a->exit_code != 0 || a->out.empty()) return std::nullopt;
    return a->out;
}

std::optional<std::uint64_t> free_bytes(const stdfs::path& path) {
    auto a = run(free_script, fs::to_utf8(path));
    if (!a) return std::nullopt;
    return text::decimal(a->out);
}

std::optional<Drive> parse_drive(std::string_view answer) {
    auto blank = answer.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto total = text::decimal(answer.substr(blank + 1));
    if (!total) return std::nullopt;
    return Drive{std::string(answer.substr(0, blank)), *total};
}

std::optional<Drive> drive(const stdfs::path& path) {
    // PowerShell and the root comparison see the plain form, not the extended-length one.
    std::string text = fs::to_utf8(path);
    while (text.starts_with("\\\\?\\")) text.erase(0, 4);
    auto a = run(drive_script, text);
    if (!a) return std::nullopt;
    return parse_drive(a->out);
}

}  // namespace powershell

namespace mounts {

namespace {

// Mount points escape blank, tab, line feed and backslash as three octal digits.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i > 3) {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                char c = s[i + k];
                if (c < '0' || c > '7') { ok = false; break; }
                v = v * 8 + (c - '0');
            }
            if (ok && v < 256) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<unsigned> small_number(std::string_view s) {
    if (s.size() > 9) return std::nullopt;
    auto v = text::decimal(s, UINT32_MAX, text::Plus::refused);
    if (!v) return std::nullopt;
    return static_cast<unsigned>(*v);
}

// FUSE mounts name their driver, not the file system it serves.
std::string fs_of(std::string_view type) {
    for (std::string_view prefix : {"fuse.", "fuseblk."}) {
        if (type.starts_with(prefix) && type.size() > prefix.size()) {
            type.remove_prefix(prefix.size());
            break;
        }
    }
    if (type == "fusefat") return "vfat";
    return std::string(type);
}

}  // namespace

std::optional<Mount> parse_line(std::string_view line) {
    std::vector<std::string_view> f;
    std::size_t pos = 0;
    while (pos < line.size()) {
        auto end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) f.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    // id parent major:minor root point options [optional...] - fstype source superoptions
    if (f.size() < 8) return std::nullopt;
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 >= f.size()) return std::nullopt;
    auto colon = f[2].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto major = small_number(f[2].substr(0, colon));
    auto minor = small_number(f[2].substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    Mount m;
    m.major = *major;
    m.minor = *minor;
    m.point = unescape(f[4]);
    m.fstype = fs_of(f[dash + 1]);
    if (m.point.empty() || m.point.front() != '/') return std::nullopt;
    return m;
}

std::vector<Mount> parse(std::string_view text) {
    std::vector<Mount> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (auto m = parse_line(text.substr(pos, end - pos))) out.push_back(std::move(*m));
        pos = end + 1;
    }
    return out;
}

std::optional<Mount> holding(const std::vector<Mount>& all, std::string_view path) {
    const Mount* best = nullptr;
    for (const auto& m : all) {
        std::string_view p = m.point;
        bool inside = p == "/" ? path.starts_with("/")
                               : path.starts_with(p) && (path.size() == p.size() || path[p.size()] == '/');
        if (inside && (!best || p.size() >= best->point.size())) best = &m;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace mounts

#ifdef _WIN32

std::optional<std::string> fs_name(const stdfs::path& path) { return powershell::fs_name(path); }
std::optional<std::uint64_t> free_bytes(const stdfs::path& path) { return powershell::free_bytes(path); }
std::optional<Drive> drive(const stdfs::path& path) { return powershell::drive(path); }

std::optional<std::uint64_t> total_bytes(const stdfs::path& path) {
    ULARGE_INTEGER avail, total, free;
    std::wstring w = fs::long_form(path);
    if (!GetDiskFreeSpaceExW(w.c_str(), &avail, &total, &free)) return std::nullopt;
    return static_cast<std::uint64_t>(total.QuadPart);
}

std::optional<std::uint64_t> unit_bytes(const stdfs::path& path) {
    // The cluster size is asked of the volume's root.
    std::wstring w = path.wstring();
    std::vector<wchar_t> root(w.size() + 2, L'\0');
    if (!GetVolumePathNameW(w.c_str(), root.data(), static_cast<DWORD>(root.size()))) return std::nullopt;
    DWORD per_cluster = 0, sector = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(root.data(), &per_cluster, &sector, &free_clusters, &clusters)) return std::nullopt;
    std::uint64_t unit = std::uint64_t{per_cluster} * sector;
    if (unit == 0) return std::nullopt;
    return unit;
}

std::vector<stdfs::path> stick_roots() {
    std::vector<stdfs::path> out;
    DWORD present = GetLogicalDrives();
    for (char c = 'D'; c <= 'Z'; ++c) {
        auto root = fs::from_utf8(std::string{c, ':', '\\'});
        // A data disk that the volume facts show as fixed is no stick, so sources on it can be
        // packed; a drive without facts (or not there) still counts as one.
        if (present & (DWORD{1} << (c - 'A'))) {
            auto d = drive(root);
            if (d && d->type == "Fixed") continue;
        }
        out.push_back(std::move(root));
    }
    return out;
}

#else

namespace {

// Files under /proc report size 0, so they are read until a read comes back empty.
std::optional<std::string> read_proc(const char* path, std::size_t cap) {
    auto f = fs::File::open_read(path);
    if (!f) return std::nullopt;
    std::string out;
    char buf[16384];
    while (out.size() < cap) {
        auto got = f->read_at(out.size(), std::span<char>(buf, sizeof buf));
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
    struct statvfs s {};
    if (statvfs(path.c_str(), &s) != 0) return std::nullopt;
    std::uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    std::uint64_t blocks = s.f_blocks, avail = s.f_bavail;
    // Some FUSE drivers report no blocks at all: that is no answer, not an empty volume.
    if (unit == 0 || blocks == 0) return std::nullopt;
    if (blocks > UINT64_MAX / unit || avail > UINT64_MAX / unit) return std::nullopt;
    return Sizes{blocks * unit, avail * unit, unit};
}

bool removable(const mounts::Mount& m) {
    if (m.major == 0) return false;  // no block device behind it
    auto dev = fs::canonical("/sys/dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor));
    if (!dev) return false;
    // A partition carries the flag on its whole disk.
    stdfs::path disk = fs::stat(*dev / "partition") ? dev->parent_path() : *dev;
    auto flag = fs::read_file(disk / "removable", 64);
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
    if (!m || m->point != text) return std::nullopt;
    auto s = sizes(*c);
    if (!s) return std::nullopt;
    return Drive{removable(*m) ? "Removable" : "Fixed", s->total};
}

std::vector<stdfs::path> stick_roots() {
    auto user = env::get("USER");
    if (!user || user->empty() || user->find('/') != std::string::npos) return {};
    std::vector<std::string> bases = {"/media/" + *user + "/", "/run/media/" + *user + "/"};
    std::vector<std::string> points;
    for (const auto& m : current_mounts())
        for (const auto& b : bases)
            if (m.point.size() > b.size() && m.point.starts_with(b)) points.push_back(m.point);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<stdfs::path> out;
    for (const auto& p : points) out.push_back(fs::from_utf8(p));
    return out;
}

#endif

}  // namespace kestrum_sys::volume
