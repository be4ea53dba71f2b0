#pragma once
// The library record built from one scan: artists with their albums and sorted tracks, images,
// documents and playlists. Its only output form is the library JSON (to_json).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrum_scan/playlist.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_scan/subs.hpp"

namespace kestrum_lib::model {

using kestrum_scan::entry::unknown_album;
using kestrum_scan::entry::unknown_artist;

struct Track {
    std::string title;
    std::string rel;
    std::vector<kestrum_scan::subs::Sub> subs;
    std::optional<std::string> lrc;
    std::optional<std::string> poster;
    std::optional<std::uint32_t> n;
    std::optional<std::uint32_t> disc;
    std::optional<std::int32_t> gain;  // hundredths of a dB
    std::optional<std::int32_t> ag;    // album gain, hundredths of a dB
    std::optional<std::uint32_t> secs;
    bool video = false;

    bool operator==(const Track&) const = default;
};

struct Album {
    std::string name;
    std::vector<Track> tracks;
    std::optional<std::string> cover;  // a cover image file
    std::optional<std::string> art;    // a track whose embedded picture serves as the cover

    bool operator==(const Album&) const = default;
};

struct Artist {
    std::string name;
    std::vector<Album> albums;

    bool operator==(const Artist&) const = default;
};

struct Item {
    std::string title;
    std::string rel;

    bool operator==(const Item&) const = default;
};

struct Library {
    std::string name;
    std::string style;
    std::string accent;  // empty when the settings have none
    std::vector<Artist> artists;
    std::vector<Item> images;  // scan order
    std::vector<Item> docs;    // scan order
    std::vector<kestrum_scan::playlist::Playlist> playlists;
    // Inline texts (WebVTT of subtitles, lyrics) and chapter lists (JSON) by path; filled only
    // by the static page writer, so that the page needs no server.
    std::map<std::string, std::string, std::less<>> texts;
    std::map<std::string, std::string, std::less<>> chapters;

    static Library from_scan(const kestrum_scan::Scan& scan);
    // The same record, taking the texts of the scan's entries and its playlists instead of
    // copying them, for a caller that is done with them. The scan keeps its entry list's length,
    // its cache and its settings, which summaries still read.
    static Library from_scan(kestrum_scan::Scan&& scan);
    // The one compact JSON object of the library.
    std::string to_json() const;
};

// (name is the placeholder, name lower-cased): placeholders sort last.
std::pair<bool, std::string> sort_key(std::string_view name, std::string_view placeholder);

}  // namespace kestrum_lib::model

namespace kestrum_lib::model::track {

// Artist name -> album name -> album, while the record is being built.
using Albums = std::map<std::string, Album, std::less<>>;
using Artists = std::map<std::string, Albums, std::less<>>;

// Files one music or video entry under its artist and album.
void add_track(Artists& artists, const kestrum_scan::entry::Entry& entry);
// The two halves of add_track: the entry's album (made when new), and filing into it.
Album& album_of(Artists& artists, const kestrum_scan::entry::Entry& entry);
void file_into(Album& album, const kestrum_scan::entry::Entry& entry);
// The same, taking the entry's texts (all but its artist and album) instead of copying them.
void file_into(Album& album, kestrum_scan::entry::Entry&& entry);

}  // namespace kestrum_lib::model::track
