#include "kestrum_manager/kestrum_manager.hpp"

#include <charconv>
#include <memory>
#include <vector>

#include "kestrum_scan/entry.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager {

namespace sysfs = kestrum_sys::fs;

namespace {
// One read buffer per thread: plans hash tens of thousands of small files, and a fresh
// zeroed 64 KiB buffer for each would cost more than reading them.
std::span<char> read_buffer() {
    thread_local std::unique_ptr<char[]> buf(new char[65536]);
    return {buf.get(), 65536};
}
}  // namespace

std::expected<std::uint64_t, std::string> hash(const std::filesystem::path& p) {
    auto f = sysfs::File::open_read(p);
    if (!f) return std::unexpected(sysfs::last_error());
    auto buf = read_buffer();
    std::uint64_t h = fnv_basis;
    std::uint64_t at = 0;
    for (;;) {
        auto n = f->read(at, buf);
        if (!n) return std::unexpected(n.error());
        h = fnv(h, std::span<const char>(buf.data(), *n));
        at += *n;
        // A read fills the buffer unless the file ended.
        if (*n < buf.size()) return h;
    }
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto fa = sysfs::File::open_read(a);
    auto fb = sysfs::File::open_read(b);
    if (!fa || !fb) return false;
    std::vector<char> ba(65536), bb(65536);
    std::uint64_t at = 0;
    for (;;) {
        auto na = fa->read(at, ba);
        auto nb = fb->read(at, bb);
        if (!na || !nb || *na != *nb) return false;
        if (*na == 0) return true;
        if (!std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(*na), bb.begin())) return false;
        at += *na;
    }
}

std::string human(std::uint64_t n) {
    if (n < 1000) return std::to_string(n) + " B";
    static constexpr const char* units[] = {"kB", "MB", "GB", "TB"};
    double q = static_cast<double>(n) / 1000.0;
    std::size_t u = 0;
    while (q >= 1000.0 && u + 1 < std::size(units)) {
        q /= 1000.0;
        ++u;
    }
    // to_chars rounds the exact binary value to the nearest tenth, ties to even, the same on
    // every platform (printf on Windows does not).
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, q, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr) + " " + units[u];
}

bool dupe_worthy(const std::filesystem::path& p, std::string_view rel) {
    using kestrum_scan::entry::Kind;
    auto k = kestrum_scan::entry::kind_of(sysfs::to_utf8(p.filename()));
    if (!k) return false;
    if (*k == Kind::Images) return !rel.starts_with("media/music/");
    return true;
}

}  // namespace kestrum_manager
