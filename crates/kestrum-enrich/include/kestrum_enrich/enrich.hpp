#pragma once
// Missing album covers fetched from the network, with the user's consent, into the stick's
// cover cache; every finished lookup is remembered in cache/enrich.tsv so no folder is
// looked up twice. Lookups that end in an error are not remembered and are tried again.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrum_enrich/net.hpp"
#include "kestrum_scan/config.hpp"

namespace kestrum_enrich {

// The record of finished lookups, under the stick root.
inline constexpr std::string_view record_file = "cache/enrich.tsv";

// An album folder that lacks a cover: its root-relative folder ("media/music/A/B") and the
// artist and album of its first track.
struct Wanted {
    std::string folder;
    std::string artist;
    std::string album;
    bool operator==(const Wanted&) const = default;
};

// The result of a run.
struct Report {
    std::vector<std::pair<std::string, std::string>> errors;  // (album folder, message)
    std::size_t hits = 0;
    std::size_t misses = 0;
};

// The music album folders of the root without a cover file, an embedded picture or a line in
// the record file, in ascending byte order of the folder. Folders of placeholder artists or
// albums, and folders whose path holds a tab or line break, are never wanted; the latter are
// counted into `unrecordable` when it is given, so the caller can say they were left out.
std::vector<Wanted> wanted(const std::filesystem::path& root, std::size_t* unrecordable = nullptr);

// Nothing when fetching is allowed: the settings switch enrichment on, the service addresses
// set in the environment are usable (mb::check_bases) and the music service answers through
// `net`; else the refusal to show.
std::expected<void, std::string> consent(const kestrum_scan::config::Config& settings, net::Net& net);

// Looks the album up and stores its front image: the release-group id when a cover was
// stored, absent when nothing usable was found, or the reason the lookup failed.
std::expected<std::optional<std::string>, std::string> one(const std::filesystem::path& root, std::string_view folder,
                                                           std::string_view artist, std::string_view album,
                                                           net::Net& net);

// Appends "folder TAB status TAB id LF" to the record file, creating it and cache/.
std::expected<void, std::string> record(const std::filesystem::path& root, std::string_view folder,
                                        std::string_view status, std::string_view id);

// The record file as folder -> rest of its line (the last line of a folder wins); a missing or
// unreadable file is empty.
std::map<std::string, std::string, std::less<>> read_index(const std::filesystem::path& root);

// Writes the bytes beside the path (its extension replaced by "jpg.part"), syncs them and
// renames them over the path, creating missing parent folders first.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Looks up every wanted album in order and records hits and misses. Each album is first told
// to `starting`; without one, "look up {artist} / {album}" is printed. Asks for no consent:
// its callers do that first.
Report run(const std::filesystem::path& root, const std::vector<Wanted>& albums, net::Net& net,
           const std::function<void(const Wanted&)>& starting = {});

}  // namespace kestrum_enrich
