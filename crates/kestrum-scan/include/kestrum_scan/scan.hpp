#pragma once
// The scan of one root laid out like a stick: settings, library entries in walk order,
// resolved playlists and how the scan cache was used. Runs in the caller's thread, writes
// nothing and never fails: what cannot be read only makes the result smaller.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_scan/config.hpp"
#include "kestrum_scan/entry.hpp"
#include "kestrum_scan/index.hpp"
#include "kestrum_scan/index_row.hpp"
#include "kestrum_scan/playlist.hpp"

namespace kestrum_scan {

struct Scan {
    config::Config config;
    std::vector<entry::Entry> entries;
    std::vector<playlist::Playlist> playlists;
    index::CacheUse cache;
};

// Files handled by the running (or last) scan, and files its walk found. Shared by every scan
// of the process; never reset when a scan ends.
extern std::atomic<std::uint64_t> SEEN;
extern std::atomic<std::uint64_t> TOTAL;

// (SEEN, TOTAL), read without a lock; the two may come from different moments.
std::pair<std::uint64_t, std::uint64_t> progress();

// Reads the root's scan cache (an unreadable one counts as empty), then scan_with.
Scan scan(const std::filesystem::path& root);
// Appends one cache row per music and video entry whose size could be read.
Scan scan_with(const std::filesystem::path& root, const index::Index& cache,
               std::vector<std::pair<std::string, index_row::Row>>& rows);

}  // namespace kestrum_scan
