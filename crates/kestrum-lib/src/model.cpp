#include "kestrum_lib/model.hpp"

#include <algorithm>
#include <tuple>

#include "kestrum_lib/hello.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_lib {

std::string hello() { return "kestrum 0.1.0"; }

}  // namespace kestrum_lib

namespace kestrum_lib::model {

using kestrum_scan::entry::Kind;

std::pair<bool, std::string> sort_key(std::string_view name, std::string_view placeholder) {
    return {name == placeholder, kestrum_sys::unicode::lower(name)};
}

namespace {

template <class T, class Key>
void sort_by(std::vector<T>& list, Key&& key_of) {
    if (list.size() < 2) return;
    using K = decltype(key_of(list.front()));
    std::vector<std::pair<K, std::size_t>> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(key_of(list[i]), i);
    // The position breaks ties, which keeps the sort stable.
    std::sort(keys.begin(), keys.end());
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (auto& k : keys) sorted.push_back(std::move(list[k.second]));
    list = std::move(sorted);
}

}  // namespace

Library Library::from_scan(const kestrum_scan::Scan& scan) {
    Library lib;
    track::Artists map;
    for (const auto& e : scan.entries) {
        switch (e.section) {
            case Kind::Music:
            case Kind::Video: track::add_track(map, e); break;
            case Kind::Images: lib.images.push_back({e.title, e.path}); break;
            case Kind::Docs: lib.docs.push_back({e.title, e.path}); break;
        }
    }
    lib.artists.reserve(map.size());
    for (auto& [artist_name, albums] : map) {
        Artist artist{artist_name, {}};
        artist.albums.reserve(albums.size());
        for (auto& [album_name, album] : albums) {
            sort_by(album.tracks, [](const Track& t) {
                return std::make_tuple(t.disc.value_or(1), t.n.value_or(UINT32_MAX),
                                       kestrum_sys::unicode::lower(t.title), t.rel);
            });
            artist.albums.push_back(std::move(album));
        }
        sort_by(artist.albums, [](const Album& a) { return sort_key(a.name, unknown_album); });
        lib.artists.push_back(std::move(artist));
    }
    sort_by(lib.artists, [](const Artist& a) { return sort_key(a.name, unknown_artist); });

    lib.name = std::string(scan.config.name());
    lib.style = std::string(scan.config.style());
    lib.accent = std::string(scan.config.accent().value_or(std::string_view()));
    lib.playlists = scan.playlists;
    return lib;
}

}  // namespace kestrum_lib::model

namespace kestrum_lib::model::track {

void add_track(Artists& artists, const kestrum_scan::entry::Entry& e) {
    auto a = artists.find(e.artist);
    if (a == artists.end()) a = artists.emplace(e.artist, Albums{}).first;
    auto& albums = a->second;
    auto b = albums.find(e.album);
    if (b == albums.end()) b = albums.emplace(e.album, Album{e.album, {}, {}, {}}).first;
    Album& album = b->second;
    if (!album.cover) album.cover = e.cover;
    if (!album.art && e.cover_in_tags) album.art = e.path;

    bool video = e.section == Kind::Video;
    Track t;
    t.title = e.title;
    t.rel = e.path;
    t.subs = e.subs;
    t.lrc = e.lyrics;
    if (e.poster) t.poster = e.poster;
    else if (video && e.cover_in_tags) t.poster = "cover/" + e.path;
    t.n = e.track;
    t.disc = e.disc;
    t.gain = e.track_gain;
    t.ag = e.album_gain;
    t.secs = e.secs;
    t.video = video;
    album.tracks.push_back(std::move(t));
}

}  // namespace kestrum_lib::model::track
