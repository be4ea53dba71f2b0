#include "kestrum_manager/identical.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>

#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::identical {

namespace sysfs = kestrum_sys::fs;

namespace {

// The bytes [offset, offset + want) of a file that still has `size` bytes, or nothing.
bool read_piece(const std::filesystem::path& p, std::uint64_t size, std::uint64_t offset, std::string& out) {
    auto f = sysfs::File::open_read(p);
    if (!f) return false;
    if (auto now = f->size(); !now || *now != size) return false;
    std::size_t got = 0;
    while (got < out.size()) {
        auto n = f->read_at(offset + got, std::span<char>(out.data() + got, out.size() - got));
        if (!n || *n == 0) return false;
        got += *n;
    }
    return true;
}

// Files of one class whose bytes so far agree, split by the next piece.
struct Part {
    std::string bytes;                 // the first member's piece
    std::vector<std::size_t> members;  // in the callers' order
};

std::vector<std::vector<std::size_t>> split(const std::vector<std::filesystem::path>& files,
                                            const std::vector<std::size_t>& members, std::uint64_t size,
                                            std::uint64_t offset, std::size_t want) {
    std::vector<Part> parts;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash;
    std::string piece(want, '\0');
    for (auto m : members) {
        if (!read_piece(files[m], size, offset, piece)) continue;  // unreadable: equals none
        auto h = fnv(fnv_basis, std::span<const char>(piece.data(), piece.size()));
        auto& same_hash = by_hash[h];
        auto hit =
            std::find_if(same_hash.begin(), same_hash.end(), [&](std::size_t i) { return parts[i].bytes == piece; });
        if (hit != same_hash.end()) {
            parts[*hit].members.push_back(m);
        } else {
            same_hash.push_back(parts.size());
            parts.push_back(Part{piece, {m}});
        }
    }
    std::vector<std::vector<std::size_t>> out;
    for (auto& p : parts)
        if (p.members.size() > 1) out.push_back(std::move(p.members));
    return out;
}

}  // namespace

std::vector<std::size_t> firsts(const std::vector<std::filesystem::path>& files, std::uint64_t size) {
    std::vector<std::size_t> first(files.size());
    std::iota(first.begin(), first.end(), std::size_t{0});
    if (files.size() < 2) return first;
    // Classes of files whose bytes agree up to their offset. A class reads pieces small enough
    // that one piece of each member fits in about 64 MiB (at least 4 KiB, at most 1 MiB), so a
    // first small piece parts most different files before much is read.
    std::vector<std::pair<std::vector<std::size_t>, std::uint64_t>> open{{first, 0}};
    while (!open.empty()) {
        auto [members, offset] = std::move(open.back());
        open.pop_back();
        if (offset >= size) {
            for (auto m : members) first[m] = members.front();
            continue;
        }
        const std::uint64_t chunk = std::clamp<std::uint64_t>((64u << 20) / members.size(), 4u << 10, 1u << 20);
        auto want = static_cast<std::size_t>(std::min(chunk, size - offset));
        for (auto& part : split(files, members, size, offset, want)) open.emplace_back(std::move(part), offset + want);
    }
    return first;
}

}  // namespace kestrum_manager::identical
