#pragma once
// Playlists found in the music and video sections, resolved against the library.
#include <string>
#include <vector>

namespace kestrum_scan::playlist {

struct Playlist {
    std::string name;                  // the file's stem
    std::string path;                  // root-relative
    std::vector<std::string> entries;  // resolved library paths, in playlist order

    bool operator==(const Playlist&) const = default;
};

}  // namespace kestrum_scan::playlist
