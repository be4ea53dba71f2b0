#include "kestrum_manager/identical.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <span>

#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::identical {

namespace sysfs = kestrum_sys::fs;

namespace {

// Fills `out` with the bytes from `offset` of a file that still has `size` bytes, or answers
// false; sets `opened` when the file could be opened.
bool read_piece(const std::filesystem::path& p, std::uint64_t size, std::uint64_t offset, std::span<char> out,
                std::vector<bool>::reference opened) {
    auto f = sysfs::File::open_read(p);
    if (!f) return false;
    opened = true;
    if (auto now = f->size(); !now || *now != size) return false;
    std::size_t got = 0;
    while (got < out.size()) {
        auto n = f->read(offset + got, out.subspan(got));
        if (!n || *n == 0) return false;
        got += *n;
    }
    return true;
}

// One piece of each member of a class, kept from class to class; never cleared, since every
// piece is read into it before it is compared.
struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    void fit(std::size_t n) {
        if (n <= size) return;
        bytes = std::make_unique_for_overwrite<char[]>(n);
        size = n;
    }
};

// The members of one class whose bytes so far agree, split by their next piece into the classes
// of two or more, each in the callers' order. `buffer` is reused from call to call.
std::vector<std::vector<std::size_t>> split(const std::vector<std::filesystem::path>& files,
                                            const std::vector<std::size_t>& members, std::uint64_t size,
                                            std::uint64_t offset, std::size_t want, Buffer& buffer,
                                            std::vector<bool>& opened) {
    buffer.fit(members.size() * want);
    std::vector<std::size_t> read;  // positions in `members` whose piece is in the buffer
    for (std::size_t i = 0; i < members.size(); ++i)
        if (read_piece(files[members[i]], size, offset, std::span<char>(buffer.bytes.get() + i * want, want),
                       opened[members[i]]))
            read.push_back(i);  // unreadable: equals none
    auto piece = [&](std::size_t i) { return buffer.bytes.get() + i * want; };
    // Sorting brings equal pieces together; stable, so each run keeps the callers' order.
    std::stable_sort(read.begin(), read.end(),
                     [&](std::size_t a, std::size_t b) { return std::memcmp(piece(a), piece(b), want) < 0; });
    std::vector<std::vector<std::size_t>> out;
    for (std::size_t start = 0, end = 0; start < read.size(); start = end) {
        for (end = start + 1; end < read.size() && std::memcmp(piece(read[start]), piece(read[end]), want) == 0;) ++end;
        if (end - start < 2) continue;
        std::vector<std::size_t> part;
        for (auto k = start; k < end; ++k) part.push_back(members[read[k]]);
        out.push_back(std::move(part));
    }
    return out;
}

}  // namespace

std::vector<std::size_t> firsts(const std::vector<std::filesystem::path>& files, std::uint64_t size) {
    std::vector<bool> opened(files.size());
    return firsts(files, size, opened);
}

std::vector<std::size_t> firsts(const std::vector<std::filesystem::path>& files, std::uint64_t size,
                                std::vector<bool>& opened) {
    std::vector<std::size_t> first(files.size());
    std::iota(first.begin(), first.end(), std::size_t{0});
    if (files.size() < 2) return first;
    // Classes of files whose bytes agree up to their offset. A class reads pieces small enough
    // that one piece of each member fits in about 64 MiB (at least 4 KiB, at most 1 MiB), so a
    // first small piece parts most different files before much is read.
    std::vector<std::pair<std::vector<std::size_t>, std::uint64_t>> open{{first, 0}};
    Buffer buffer;
    while (!open.empty()) {
        auto [members, offset] = std::move(open.back());
        open.pop_back();
        if (offset >= size) {
            for (auto m : members) first[m] = members.front();
            continue;
        }
        const std::uint64_t chunk = std::clamp<std::uint64_t>((64u << 20) / members.size(), 4u << 10, 1u << 20);
        auto want = static_cast<std::size_t>(std::min(chunk, size - offset));
        for (auto& part : split(files, members, size, offset, want, buffer, opened))
            open.emplace_back(std::move(part), offset + want);
    }
    return first;
}

}  // namespace kestrum_manager::identical
