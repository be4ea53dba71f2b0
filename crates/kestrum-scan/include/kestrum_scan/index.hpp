#pragma once
// The scan cache cache/index.tsv as read, and how a scan used it.
#include <cstdint>
#include <map>
#include <string>

#include "kestrum_scan/index_row.hpp"

namespace kestrum_scan::index {

struct Index {
    std::map<std::string, index_row::Row, std::less<>> rows;  // by entry path
};

struct CacheUse {
    std::uint64_t from_index = 0;  // entries whose fields came from a cache row
    std::uint64_t read = 0;        // entries whose files were read

    bool operator==(const CacheUse&) const = default;
};

}  // namespace kestrum_scan::index
