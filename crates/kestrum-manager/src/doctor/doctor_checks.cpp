/*
 * Looks over a media folder for things worth telling its owner: copies, oversized files, long
 * paths, files that go unshown, and doubtful videos, chapters and album numbering. The check
 * functions gather lines of text and hand them to push with a level and a heading, while twice and
 * find return their lists to the caller. No state is kept between calls, but space::twice has to
 * run before space::check, which takes its result. The two checks that read inside media files
 * catch errors file by file.
 */
#include <map>
#include <set>
#include <tuple>

#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_manager/doctor/doctor.hpp"
#include "kestrum_manager/prepare/fsinfo/names.hpp"
#include "kestrum_manager/identical.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/codec.hpp"
#include "kestrum_scan/lyrics.hpp"
#include "kestrum_scan/playlist.hpp"
#include "kestrum_scan/subs.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::doctor {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
using kestrum_scan::entry::Entry;
using kestrum_scan::entry::Kind;

namespace {

using kestrum_sys::fs::below;
using kestrum_sys::relpath::folder_of;
using kestrum_sys::relpath::name_of;

}  // namespace

namespace space {

// Files of different size cannot be equal, so contents are compared only within a group of two or
// more of one size. The vector opened runs parallel to files.paths() and must be at least as long;
// the files the comparison opened are set to true and marks already there stay.
Twice twice(const Files& files, std::vector<bool>& opened) {
    std::map<std::uint64_t, std::vector<std::size_t>> by_size;  // paths by size
    for (std::size_t i = 0; i < files.paths().size(); ++i) {
        const auto& p = files.paths()[i];
        if (!p.starts_with("media/") || p.ends_with(apply::temp_suffix)) continue;
        if (!dupe_worthy(sysfs::from_utf8(name_of(p)), p)) continue;
        const auto& m = files.meta(i);
        // A file without facts has no size to group by, and empty files would all count as copies
        // of each other while taking no space.
        if (!m || m->size == 0) continue;
        by_size[m->size].push_back(i);
    }
    Twice out;
    for (const auto& [size, group] : by_size) {
        if (group.size() < 2) continue;
        std::vector<stdfs::path> full;
        for (auto i : group) full.push_back(below(files.folder(), files.paths()[i]));
        // firsts works with places inside the group, not in files.paths(), so its marks go to a
        // local vector and are carried over through group[k].
        std::vector<bool> group_opened(group.size());
        auto first = identical::firsts(full, size, group_opened);
        for (std::size_t k = 0; k < group.size(); ++k) {
            if (group_opened[k]) opened[group[k]] = true;
            // A file that is its own first costs nothing extra. Three equal files of 5 MB give
            // firsts 0, 0, 0: the first is skipped, two lines are added and spent grows by 10 MB.
            if (first[k] == k) continue;
            out.items.push_back(files.paths()[group[k]] + " = " + files.paths()[group[first[k]]]);
            out.spent += size;
        }
    }
    // The groups came in order of size; the report reads in order of path.
    std::stable_sort(out.items.begin(), out.items.end());
    return out;
}

void check(const Files& files, const Twice& twice, Findings& findings) {
    push(findings, Level::Info, "files stored twice (" + human(twice.spent) + " spent twice)", twice.items);
    std::vector<std::string> large, deep;
    for (std::size_t i = 0; i < files.paths().size(); ++i) {
        const auto& p = files.paths()[i];
        const auto& m = files.meta(i);
        // 4294967295 is 2^32 - 1 bytes, the largest file FAT32 can hold, so a file of exactly 4
        // GiB is listed and one a byte smaller is not. A file without facts skips this test but
        // still gets the path test.
        if (m && m->size > 4294967295ULL) large.push_back(p);
        if (fsinfo::names::path_too_long(p)) deep.push_back(p);
    }
    push(findings, Level::Info, "files over 4 GiB (a FAT32 stick cannot hold them; exFAT can)", large);
    push(findings, Level::Info, "paths over 240 characters (Windows may not open or copy them; shorten folder names)",
         deep);
}

}  // namespace space

namespace unused {

// Returns the ignored files first and the orphans second. Ignored files lie outside a known
// section or are of no kind that is shown; orphans are subtitles or lyrics inside a section that
// no entry refers to. Temporary files, the README and matched cue sheets land in neither list.
std::pair<std::vector<std::string>, std::vector<std::string>> find(const std::vector<std::string>& paths,
                                                                   const std::vector<Entry>& entries) {
    std::set<std::string, std::less<>> used;
    // Keys and names are views into the paths of entries, so entries must not change while this
    // map is in use.
    std::map<std::string_view, std::vector<std::string_view>> entry_names;  // folder -> file names
    for (const auto& e : entries) {
        for (const auto& s : e.subs) used.insert(s.path);
        if (e.lyrics) used.insert(*e.lyrics);
        entry_names[folder_of(e.path)].push_back(name_of(e.path));
    }
    std::vector<std::string> ignored, orphans;
    for (const auto& p : paths) {
        if (!p.starts_with("media/")) continue;
        // Drops the six characters of "media/": "media/music/a/b.mp3" leaves "music/a/b.mp3", with
        // folder "music/a" and section name "music". A file directly under media/ has no folder
        // and so no section.
        std::string_view rest = std::string_view(p).substr(6);
        std::string_view dir = folder_of(rest);
        std::string_view name = name_of(rest);
        bool in_section = !dir.empty() && Kind::from_section(dir.substr(0, dir.find('/'))).has_value();
        if (p == "media/README.txt" || name.ends_with(apply::temp_suffix)) continue;
        if (kestrum_sys::unicode::ascii_lower(name).ends_with(".cue")) {
            // Looked up by the whole folder, media/ included, because the map was keyed by full
            // entry paths. A sheet that matches no media file beside it goes on to the tests
            // below.
            auto it = entry_names.find(folder_of(p));
            bool belongs = false;
            if (it != entry_names.end())
                for (auto media : it->second)
                    if (kestrum_scan::chapters::cue::matches(name, media)) belongs = true;
            if (belongs) continue;
        }
        bool companion = kestrum_scan::subs::is_sub(name) || kestrum_scan::lyrics::is_lrc(name);
        bool shown = kestrum_scan::entry::kind_of(name) || companion || kestrum_scan::playlist::is_playlist(name);
        if (in_section && shown) {
            if (companion && !used.contains(p)) orphans.push_back(p);
        } else {
            ignored.push_back(p);
        }
    }
    return {std::move(ignored), std::move(orphans)};
}

}  // namespace unused

namespace playable {

void check(const stdfs::path& folder, const std::vector<Entry>& entries, Findings& findings) {
    std::vector<std::string> items;
    for (const auto& e : entries) {
        if (e.kind != Kind::Video) continue;
        std::optional<kestrum_scan::codec::Warning> w;
        try {
            w = kestrum_scan::codec::poor(below(folder, e.path));
        } catch (...) {  // one damaged file must not stop the check
        }
        // A file whose reading threw has left w empty and is not listed.
        if (w) items.push_back(e.path + " (" + w->first + "; try " + w->second + ")");
    }
    push(findings, Level::Warn, "videos that may not play in every browser", items);
}

}  // namespace playable

namespace chapters {

void check(const stdfs::path& folder, const std::vector<Entry>& entries, Findings& findings) {
    std::vector<std::string> items;
    for (const auto& e : entries) {
        // Tracks of unknown length have no end to compare with, and those under 300 seconds are
        // not opened at all.
        if (e.kind != Kind::Music || !e.secs || *e.secs < 300) continue;
        std::vector<kestrum_scan::chapters::Chapter> list;
        try {
            list = kestrum_scan::chapters::read(below(folder, e.path));
        } catch (...) {  // one damaged file must not stop the check
        }
        // Widened to 64 bits before the multiplication, which could overflow 32 bits. A 600 second
        // track ends at 600000, so a chapter starting at 600000 is reported and one at 599999 is
        // not.
        const std::uint64_t end = std::uint64_t{*e.secs} * 1000;
        for (const auto& c : list)
            if (c.start >= end) {
                // One late chapter is enough; the break keeps the track from being listed again
                // for the next one.
                items.push_back(e.path);
                break;
            }
    }
    push(findings, Level::Warn, "tracks with chapters past their end (wrong cue sheet?)", items);
}

}  // namespace chapters

namespace numbers {

// Builds the key under which spellings of one artist meet: lower case, no leading "the ", letters
// and digits only. "The Red-Fox" and "Red Fox" both become "redfox". A name made only of signs
// gives an empty key.
std::string spelled_twice(std::string_view artist) {
    auto low = kestrum_sys::unicode::lower(artist);
    std::string_view s = low;
    if (s.size() > 3 && s.starts_with("the ")) s.remove_prefix(4);
    std::u32string kept;
    for (char32_t c : kestrum_sys::unicode::decode(s))
        if (kestrum_sys::unicode::is_alnum(c)) kept.push_back(c);
    return kestrum_sys::unicode::encode(kept);
}

void check(const std::vector<Entry>& entries, Findings& findings) {
    std::vector<const Entry*> music;
    for (const auto& e : entries)
        if (e.section == Kind::Music && e.kind == Kind::Music) music.push_back(&e);

    // Counts tracks by artist, album, disc and number. The texts are views into entries, and a
    // missing disc counts as disc 1, so an untagged track 3 clashes with track 3 of disc 1.
    std::map<std::tuple<std::string_view, std::string_view, std::uint32_t, std::uint32_t>, std::size_t> tracks;
    for (const auto* e : music)
        if (e->track) ++tracks[{e->artist, e->album, e->disc.value_or(1), *e->track}];
    std::vector<std::string> twice;
    for (const auto& [key, n] : tracks) {
        if (n < 2) continue;
        auto& [artist, album, disc, track] = key;
        std::string item = std::string(artist) + " / " + std::string(album);
        if (disc != 1) item += " disc " + std::to_string(disc);
        twice.push_back(item + " #" + std::to_string(track));
    }
    push(findings, Level::Warn, "album track numbers used twice (two rips in one folder?)", twice);

    std::vector<std::string> placeholder;
    for (const auto* e : music)
        if (e->artist == kestrum_scan::entry::unknown_artist || e->album == kestrum_scan::entry::unknown_album)
            placeholder.push_back(e->path);
    push(findings, Level::Info,
         "tracks under Unknown artist or album (file as media/music/<artist>/<album>/ or tag them)", placeholder);

    // The first mark says the album has a numbered track, the second that it has one without a
    // number; only albums with both are reported.
    std::map<std::pair<std::string_view, std::string_view>, std::pair<bool, bool>> numbering;
    for (const auto* e : music) {
        if (e->album == kestrum_scan::entry::unknown_album) continue;
        auto& marks = numbering[{e->artist, e->album}];
        (e->track ? marks.first : marks.second) = true;
    }
    std::vector<std::string> partial;
    for (const auto& [key, marks] : numbering)
        if (marks.first && marks.second) partial.push_back(std::string(key.first) + " / " + std::string(key.second));
    push(findings, Level::Info, "albums where only some tracks have a number (the rest play last)", partial);

    // The set keeps a spelling once however many tracks carry it, so two or more texts under one
    // key are truly different spellings.
    std::map<std::string, std::set<std::string_view>> spellings;
    for (const auto* e : music)
        if (e->artist != kestrum_scan::entry::unknown_artist) spellings[spelled_twice(e->artist)].insert(e->artist);
    std::vector<std::string> two;
    for (const auto& [key, texts] : spellings) {
        // Names made only of signs share the empty key without being alike, so that group is left
        // out.
        if (key.empty() || texts.size() < 2) continue;
        std::string item;
        for (auto t : texts) item += (item.empty() ? "" : " = ") + std::string(t);
        two.push_back(std::move(item));
    }
    push(findings, Level::Warn, "artists spelled two ways (merge the folders or tags)", two);
}

}  // namespace numbers

}  // namespace kestrum_manager::doctor
