#pragma once
// What one stick needs so that it holds what the source holds. Planning only reads, and never
// proposes to delete: files on the stick that the source lacks are listed as extra and kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrum_manager::plan {

// One file to write: its source-relative "/"-separated path, and its size and modification
// time (seconds since 1970) on the source when the plan was made; a write refuses the file
// when either has changed since.
struct Item {
    Item() = default;
    Item(std::string rel_, std::uint64_t size_, std::optional<std::int64_t> mtime_ = std::nullopt)
        : rel(std::move(rel_)), size(size_), mtime(mtime_) {}

    std::string rel;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;  // absent: not known, only the size is held to
    bool operator==(const Item&) const = default;
};

struct Plan {
    std::vector<Item> add;             // files the stick lacks, in source order
    std::vector<Item> replace;         // files the stick holds in another form, in source order
    std::uint64_t same = 0;            // files the stick already holds unchanged
    std::vector<std::string> extra;    // on the stick only; they stay
    std::vector<std::string> partial;  // leftover ".kqpart" files of an unfinished copy
    std::vector<std::string> clash;    // source paths differing only by case, one text per group

    // Bytes the write will copy: the sizes of add and replace together.
    std::uint64_t bytes() const;
    bool operator==(const Plan&) const = default;
};

// Folders with more names than this below a root are not planned: the scan's own limit plus
// the three levels of cache/covers/embedded that pack adds under a source.
inline constexpr std::size_t max_depth = 15;

// The plan of one stick against the source. Never fails: what cannot be listed or read is
// handled as the comparison rules say. Deep reads every equal-size file on both sides.
Plan plan(const std::filesystem::path& source, const std::filesystem::path& stick, bool deep);

// The plan as the lines the command line prints, each ending in a line feed.
std::string report(const Plan& p);

// The length of the file when the path itself is a regular file (not a folder, not a link).
std::optional<std::uint64_t> size(const std::filesystem::path& p);

// Every file below the root, as "/"-joined paths sorted byte-wise; hidden names, links and
// names that are not UTF-8 are left out, like the scan's walk but max_depth deep.
std::vector<std::string> files(const std::filesystem::path& root);

}  // namespace kestrum_manager::plan
