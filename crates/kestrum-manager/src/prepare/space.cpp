#include "kestrum_manager/prepare/space.hpp"

#include <vector>

#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/volume.hpp"

namespace kestrum_manager::space {

std::optional<std::uint64_t> free(const std::filesystem::path& path) { return kestrum_sys::volume::free_bytes(path); }

std::optional<std::uint64_t> unit(const std::filesystem::path& path) { return kestrum_sys::volume::unit_bytes(path); }

std::uint64_t need(const plan::Plan& plan, std::optional<std::uint64_t> unit) {
    if (!unit || *unit == 0) return plan.bytes();
    const std::uint64_t u = *unit;
    std::uint64_t n = 0;
    auto plus = [&](std::uint64_t size) {
        // Whole units, computed without overflow; a sum past 64 bits stays at the top.
        std::uint64_t units = size / u + (size % u != 0);
        std::uint64_t taken = units > UINT64_MAX / u ? UINT64_MAX : units * u;
        n = taken > UINT64_MAX - n ? UINT64_MAX : n + taken;
    };
    for (auto& i : plan.add) plus(i.size);
    for (auto& i : plan.replace) plus(i.size);
    return n;
}

std::optional<std::string> fits(std::uint64_t need, std::optional<std::uint64_t> free) {
    if (!free || *free >= need) return std::nullopt;
    return "not enough space on the stick: need " + human(need) + ", " + human(*free) + " free";
}

namespace imp {

// Field `index` (0-based) of line two of a disk-free listing, in 1024-byte blocks, as bytes.
std::optional<std::uint64_t> df_field(std::string_view listing, std::size_t index) {
    auto nl = listing.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    auto line = listing.substr(nl + 1);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (pos < line.size()) {
        while (pos < line.size() && blank(line[pos])) ++pos;
        auto start = pos;
        while (pos < line.size() && !blank(line[pos])) ++pos;
        if (pos > start) fields.push_back(line.substr(start, pos - start));
    }
    if (index >= fields.size()) return std::nullopt;
    // df prints plain digits; a sign or a count past 2^64 bytes is no answer of df's.
    auto kb = kestrum_sys::text::decimal(fields[index], UINT64_MAX / 1024, kestrum_sys::text::Plus::refused);
    if (!kb) return std::nullopt;
    return *kb * 1024;
}

}  // namespace imp

std::optional<std::uint64_t> parse_df(std::string_view listing) { return imp::df_field(listing, 3); }

}  // namespace kestrum_manager::space
