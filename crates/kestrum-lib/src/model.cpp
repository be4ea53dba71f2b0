#include "kestrum_lib/model.hpp"

#include <algorithm>
#include <compare>
#include <tuple>

#include "kestrum_lib/hello.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_lib {

std::string hello() { return "kestrum 0.1.0"; }

}  // namespace kestrum_lib

namespace kestrum_lib::model {

using kestrum_scan::entry::Kind;

namespace {

// Most names are ASCII, where full lower-casing is only A-Z to a-z.
std::string lower(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return kestrum_sys::unicode::lower(s);
    return kestrum_sys::unicode::ascii_lower(s);
}

// A text in its lower-cased order without a copy for ASCII texts, which most titles are: their
// bytes are lowered while comparing. Only other texts carry a lowered copy.
struct Folded {
    std::string_view text;
    std::string lowered;
    bool ascii = true;

    explicit Folded(std::string_view t) : text(t) {
        for (char c : t)
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (!ascii) lowered = kestrum_sys::unicode::lower(t);
    }
    std::size_t size() const { return ascii ? text.size() : lowered.size(); }
    unsigned char at(std::size_t i) const {
        if (!ascii) return static_cast<unsigned char>(lowered[i]);
        auto c = static_cast<unsigned char>(text[i]);
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    }
    friend std::strong_ordering operator<=>(const Folded& a, const Folded& b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (auto c = a.at(i) <=> b.at(i); c != 0) return c;
        return a.size() <=> b.size();
    }
    friend bool operator==(const Folded& a, const Folded& b) { return (a <=> b) == 0; }
};

template <class T, class Key>
void sort_by(std::vector<T>& list, Key&& key_of) {
    if (list.size() < 2) return;
    using K = decltype(key_of(list.front()));
    std::vector<std::pair<K, std::size_t>> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(key_of(list[i]), i);
    // The position breaks ties, which keeps the sort stable.
    std::sort(keys.begin(), keys.end());
    bool same = true;
    for (std::size_t i = 0; i < keys.size() && same; ++i) same = keys[i].second == i;
    if (same) return;  // walk order is usually the sorted order already
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (auto& k : keys) sorted.push_back(std::move(list[k.second]));
    list = std::move(sorted);
}

}  // namespace

std::pair<bool, std::string> sort_key(std::string_view name, std::string_view placeholder) {
    return {name == placeholder, lower(name)};
}

Library Library::from_scan(const kestrum_scan::Scan& scan) {
    Library lib;
    track::Artists map;
    // Entries of one album come one after another in walk order: skip the two map lookups.
    const kestrum_scan::entry::Entry* prev = nullptr;
    Album* prev_album = nullptr;
    for (const auto& e : scan.entries) {
        switch (e.section) {
            case Kind::Music:
            case Kind::Video:
                if (!prev || prev->album != e.album || prev->artist != e.artist)
                    prev_album = &track::album_of(map, e);
                track::file_into(*prev_album, e);
                prev = &e;
                break;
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
                                       Folded(t.title), std::string_view(t.rel));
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

Album& album_of(Artists& artists, const kestrum_scan::entry::Entry& e) {
    auto a = artists.find(e.artist);
    if (a == artists.end()) a = artists.emplace(e.artist, Albums{}).first;
    auto& albums = a->second;
    auto b = albums.find(e.album);
    if (b == albums.end()) b = albums.emplace(e.album, Album{e.album, {}, {}, {}}).first;
    return b->second;
}

void add_track(Artists& artists, const kestrum_scan::entry::Entry& e) {
    file_into(album_of(artists, e), e);
}

void file_into(Album& album, const kestrum_scan::entry::Entry& e) {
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
