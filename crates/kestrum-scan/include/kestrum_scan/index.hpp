#pragma once
// The scan cache cache/index.tsv as read, and how a scan used it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrum_scan/entry.hpp"
#include "kestrum_scan/index_row.hpp"

namespace kestrum_scan::index {

struct Index {
    std::map<std::string, index_row::Row, std::less<>> rows;  // by entry path
};

struct CacheUse {
    std::uint64_t from_index = 0;  // entries whose fields came from a cache row
    std::uint64_t read = 0;        // entries whose files were read

    bool operator==(const CacheUse&) const = default;

    // "tags: N from the index, M read", with advice to pack again when files were read.
    std::string line() const;
};

using Rows = std::vector<std::pair<std::string, index_row::Row>>;

// The root's cache; nothing when it is missing, unreadable, not UTF-8, of another header or
// damaged in any row (a cache is trusted whole or not at all).
std::optional<Index> read(const std::filesystem::path& root);
// read(), or an empty cache.
Index load(const std::filesystem::path& root);
// Gives a music or video entry its tags and length: from its cache row when the file's size
// matches (the file is not opened), else by reading the file. Appends the entry's new row
// when the size could be read. Returns whether it was a hit.
bool fill(const std::filesystem::path& root, entry::Entry& e, const Index& cache, Rows& rows);
// The sorted entry paths whose cache rows are missing, extra or of another size; nothing
// when the root has no readable cache.
std::optional<std::vector<std::string>> stale(const std::filesystem::path& root,
                                              const std::vector<entry::Entry>& entries);
// A file's size by its root-relative path; nothing when its metadata cannot be read.
using SizeOf = std::function<std::optional<std::uint64_t>(std::string_view path)>;
// stale() with the sizes of a caller that has read them already.
std::optional<std::vector<std::string>> stale(const std::filesystem::path& root,
                                              const std::vector<entry::Entry>& entries, const SizeOf& size_of);
// Scans the root reading every file and writes cache/index.tsv (through index.tsv.part);
// the number of rows, or the file-system error that stopped it.
std::expected<std::uint64_t, std::string> write(const std::filesystem::path& root);

}  // namespace kestrum_scan::index
