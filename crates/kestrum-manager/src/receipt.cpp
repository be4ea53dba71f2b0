/*
 * Fingerprints a source folder by the paths and sizes of its files, returning their count with the
 * hash. Contents are not read, so an edit that keeps the size keeps the hash.
 */
#include <algorithm>

#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_manager/receipt.hpp"
#include "kestrum_scan/walk.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::receipt {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

std::pair<std::uint64_t, std::uint64_t> list_hash(const stdfs::path& source,
                                                  const std::set<std::string, std::less<>>& left_out) {
    std::vector<std::string> paths;
    for (const auto& comps : kestrum_scan::walk::files(source)) {
        std::string p;
        for (const auto& c : comps) p += (p.empty() ? "" : "/") + c;
        if (p != "kestrum.toml" && !left_out.contains(p)) paths.push_back(std::move(p));
    }
    // The hash depends on order, so sorting makes it independent of how the walk lists files.
    std::sort(paths.begin(), paths.end());
    std::uint64_t h = fnv_basis;
    for (const auto& p : paths) {
        // A file that cannot be examined counts with size 0.
        auto meta = sysfs::stat(source / sysfs::from_utf8(p));
        std::string line = p + "\t" + std::to_string(meta ? meta->size : 0) + "\n";
        h = fnv(h, line);
    }
    return {paths.size(), h};
}

}  // namespace kestrum_manager::receipt
