#include "kestrum_lib/model.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kestrum_lib/hello.hpp"
#include "kestrum_sys/unicode.hpp"
#include "kestrum_sys/version.hpp"

namespace kestrum_lib {

std::string hello() { return "kestrum " + std::string(kestrum_sys::build::version); }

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
// bytes are lowered while comparing. Only other texts get a lowered copy, and only when a
// comparison reaches the text at all (numbered tracks rarely tie on their numbers).
struct Folded {
    std::string_view text;
    mutable std::string lowered;
    mutable enum : unsigned char { unknown, ascii, other } form = unknown;

    explicit Folded(std::string_view t) : text(t) {}

    void settle() const {
        if (form != unknown) return;
        form = ascii;
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) form = other;
        if (form == other) lowered = kestrum_sys::unicode::lower(text);
    }
    std::size_t size() const { return form == ascii ? text.size() : lowered.size(); }
    unsigned char at(std::size_t i) const {
        if (form == other) return static_cast<unsigned char>(lowered[i]);
        auto c = static_cast<unsigned char>(text[i]);
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    }
    friend std::strong_ordering operator<=>(const Folded& a, const Folded& b) {
        a.settle();
        b.settle();
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (auto c = a.at(i) <=> b.at(i); c != 0) return c;
        return a.size() <=> b.size();
    }
    friend bool operator==(const Folded& a, const Folded& b) { return (a <=> b) == 0; }
};

// Sorts by key, ties by position (a stable sort). `keys` is scratch space that callers reuse
// across lists, so that sorting thousands of small albums allocates almost nothing.
template <class T, class K, class Key>
void sort_by(std::vector<T>& list, std::vector<std::pair<K, std::size_t>>& keys, Key&& key_of) {
    if (list.size() < 2) return;
    keys.clear();
    for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(key_of(list[i]), i);
    std::sort(keys.begin(), keys.end());
    // Put each element in place by following the permutation's cycles.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].second == i || keys[i].second == SIZE_MAX) continue;
        T held = std::move(list[i]);
        std::size_t at = i;
        for (;;) {
            std::size_t from = keys[at].second;
            keys[at].second = SIZE_MAX;
            if (from == i) {
                list[at] = std::move(held);
                break;
            }
            list[at] = std::move(list[from]);
            at = from;
        }
    }
}

template <class T, class Key>
void sort_by(std::vector<T>& list, Key&& key_of) {
    std::vector<std::pair<decltype(key_of(list.front())), std::size_t>> keys;
    keys.reserve(list.size());
    sort_by(list, keys, key_of);
}

using TrackKey = std::tuple<std::uint32_t, std::uint32_t, Folded, std::string_view>;

// The record from a borrowed scan (copying its texts) or from one given up (moving them).
template <class ScanRef>
Library build(ScanRef& scan) {
    constexpr bool owned = !std::is_const_v<ScanRef>;
    auto take = [](auto& v) -> decltype(auto) {
        if constexpr (owned)
            return std::move(v);
        else
            return std::as_const(v);
    };
    Library lib;
    track::Artists map;
    // Entries of one album come one after another in walk order: skip the two map lookups.
    const kestrum_scan::entry::Entry* prev = nullptr;
    Album* prev_album = nullptr;
    auto& entries = scan.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        switch (e.section) {
            case Kind::Music:
            case Kind::Video:
                if (!prev || prev->album != e.album || prev->artist != e.artist) {
                    prev_album = &track::album_of(map, e);
                    // Room for the whole run of this album's entries at once.
                    std::size_t run = 1;
                    while (run < entries.size() - i && entries[i + run].album == e.album &&
                           entries[i + run].artist == e.artist)
                        ++run;
                    prev_album->tracks.reserve(prev_album->tracks.size() + run);
                }
                track::file_into(*prev_album, take(e));
                prev = &e;
                break;
            case Kind::Images:
                lib.images.push_back({take(e.title), take(e.path)});
                break;
            case Kind::Docs:
                lib.docs.push_back({take(e.title), take(e.path)});
                break;
        }
    }
    lib.artists.reserve(map.size());
    std::vector<std::pair<TrackKey, std::size_t>> track_keys;
    for (auto& [artist_name, albums] : map) {
        Artist artist{artist_name, {}};
        artist.albums.reserve(albums.size());
        for (auto& [album_name, album] : albums) {
            sort_by(album.tracks, track_keys, [](const Track& t) {
                return TrackKey(t.disc.value_or(1), t.n.value_or(UINT32_MAX), Folded(t.title), std::string_view(t.rel));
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
    lib.playlists = take(scan.playlists);
    return lib;
}

}  // namespace

std::pair<bool, std::string> sort_key(std::string_view name, std::string_view placeholder) {
    return {name == placeholder, lower(name)};
}

Library Library::from_scan(const kestrum_scan::Scan& scan) { return build(scan); }

Library Library::from_scan(kestrum_scan::Scan&& scan) { return build(scan); }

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

void add_track(Artists& artists, const kestrum_scan::entry::Entry& e) { file_into(album_of(artists, e), e); }

namespace {

// Both forms of file_into: `Entry` is const for a borrowed entry, whose texts are copied.
template <class Entry>
void file(Album& album, Entry& e) {
    auto take = [](auto& v) -> decltype(auto) {
        if constexpr (std::is_const_v<Entry>)
            return std::as_const(v);
        else
            return std::move(v);
    };
    if (!album.cover) album.cover = take(e.cover);
    if (!album.art && e.cover_in_tags) album.art = e.path;

    bool video = e.section == Kind::Video;
    Track& t = album.tracks.emplace_back();
    if (e.poster)
        t.poster = take(e.poster);
    else if (video && e.cover_in_tags)
        t.poster = "cover/" + e.path;
    t.title = take(e.title);
    t.rel = take(e.path);
    t.subs = take(e.subs);
    t.lrc = take(e.lyrics);
    t.n = e.track;
    t.disc = e.disc;
    t.gain = e.track_gain;
    t.ag = e.album_gain;
    t.secs = e.secs;
    t.video = video;
}

}  // namespace

void file_into(Album& album, const kestrum_scan::entry::Entry& e) { file(album, e); }

void file_into(Album& album, kestrum_scan::entry::Entry&& e) { file(album, e); }

}  // namespace kestrum_lib::model::track
