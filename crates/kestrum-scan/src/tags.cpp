#include "kestrum_scan/tags.hpp"

#include <algorithm>
#include <atomic>

namespace kestrum_scan::tags {

namespace {
std::atomic<std::uint64_t> g_reads{0};
}  // namespace

std::uint64_t reads_done() { return g_reads.load(std::memory_order_relaxed); }

std::optional<Src> Src::open(const std::filesystem::path& path) {
    auto f = kestrum_sys::fs::File::open_read(path);
    if (!f) return std::nullopt;
    auto n = f->size();
    if (!n) return std::nullopt;
    Src s;
    s.file = std::move(*f);
    s.size = *n;
    return s;
}

std::optional<Bytes> Src::at(std::uint64_t offset, std::uint64_t want) const {
    if (offset > size) return std::nullopt;
    std::uint64_t n = std::min({want, size - offset, read_cap});
    Bytes out(static_cast<std::size_t>(n), '\0');
    if (n == 0) return out;
    if (offset > UINT64_MAX - base) return std::nullopt;
    g_reads.fetch_add(1, std::memory_order_relaxed);
    auto got = file.read_at(base + offset, std::span<char>(out.data(), out.size()));
    if (!got || *got < n) return std::nullopt;
    return out;
}

std::optional<Bytes> Src::exact(std::uint64_t offset, std::uint64_t len) const {
    auto b = at(offset, len);
    if (!b || b->size() != len) return std::nullopt;
    return b;
}

std::optional<Src> Src::view(std::uint64_t start, std::uint64_t len) const {
    if (start > UINT64_MAX - base) return std::nullopt;
    auto f = kestrum_sys::fs::duplicate(file);
    if (!f) return std::nullopt;
    Src s;
    s.file = std::move(*f);
    s.base = base + start;
    s.size = len;
    return s;
}

void Tags::set(std::string_view, std::string_view) {}

namespace set {
std::optional<std::int32_t> gain(std::string_view, std::string_view) { return std::nullopt; }
}  // namespace set

std::optional<Tags> from(const Src&) { return std::nullopt; }

std::optional<Tags> read(const std::filesystem::path& path) {
    auto s = Src::open(path);
    if (!s) return std::nullopt;
    return from(*s);
}

std::optional<std::pair<std::string, Bytes>> picture(const std::filesystem::path&) { return std::nullopt; }

}  // namespace kestrum_scan::tags
