/*
 * Plans an import: it decides for each file of a folder where it would go in the source, or why it
 * is skipped, and copies nothing itself. plan walks the folder, and a Run carries the working
 * tables through fixed steps: music targets, other targets, names already in the source,
 * duplicates by content, then the final lists. Playlists come last, because they need to know
 * where the songs and videos ended up. The functions at the end put into words what the walk left
 * out.
 */
#include <algorithm>
#include <map>
#include <set>

#include "import_steps.hpp"
#include "kestrum_manager/identical.hpp"
#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_scan/entry.hpp"
#include "kestrum_scan/lyrics.hpp"
#include "kestrum_scan/playlist.hpp"
#include "kestrum_scan/subs.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::import {

namespace sysfs = kestrum_sys::fs;
namespace unicode = kestrum_sys::unicode;
namespace stdfs = std::filesystem;
using kestrum_scan::entry::Kind;

namespace dupes {
std::string why(const Same& same) {
    if (auto* e = std::get_if<Earlier>(&same)) return "same file as " + e->path;
    return "already in the source as " + std::get<InSource>(same).path;
}
}  // namespace dupes

namespace {

// The transparent comparison lets these maps be searched with a string_view without building a
// string first.
template <class V>
using Map = std::map<std::string, V, std::less<>>;

using kestrum_sys::relpath::name_of;

std::string folder_of(std::string_view p) { return std::string(kestrum_sys::relpath::folder_of(p)); }

std::optional<Kind> kind_of(std::string_view p) { return kestrum_scan::entry::kind_of(name_of(p)); }

// Only songs and videos are recorded in moved, the table handed to the playlist step.
bool moves(std::string_view p) {
    auto k = kind_of(p);
    return k && (*k == Kind::Music || *k == Kind::Video);
}

// One damaged file must not stop the plan: it is then named from its path alone.
std::optional<kestrum_scan::tags::Tags> tags_of(const stdfs::path& p) {
    try {
        return kestrum_scan::tags::read(p);
    } catch (...) {
        return std::nullopt;
    }
}

// A tag of nothing but blanks counts as missing, so the next choice is used. A tag that counts is
// returned as it is, not trimmed.
std::optional<std::string> counted(const std::optional<std::string>& tag) {
    if (tag && !unicode::trim(*tag).empty()) return tag;
    return std::nullopt;
}

// Pads to two digits so that names sort by track: 7 gives "07", 12 stays "12" and 123 stays "123".
std::string padded(std::uint32_t n) {
    auto s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

// The planning run: the working tables, filled step by step.
struct Run {
    const stdfs::path& from;
    const stdfs::path& source;
    // Each file's path in the imported folder with its target in the source; no target means it is
    // not wanted. Songs come first, then the rest, and that order settles who wins a name in
    // assemble.
    std::vector<std::pair<std::string, std::optional<std::string>>> planned;
    // From a folder of the import to the album folder its first song goes to, so that pictures can
    // follow.
    Map<std::string> album_folder;
    // From a song's path without extension to its target without extension, so that lyrics can
    // follow under the new name.
    Map<std::string> stems;
    // Target names in lower case, so two names that differ only in case clash. existing holds what
    // the source has, taken what this plan has given out.
    steps::Names existing, taken;
    std::set<std::string, std::less<>> companions;
    // For each duplicate, the words for the skip line and the file it equals.
    Map<std::pair<std::string, dupes::Same>> dupes;
    // Where each song or video can be found in the source afterwards, whether copied, already
    // there or equal to another file.
    Map<std::string> moved;

    std::string music_target(const std::string& p) {
        std::string_view ext = kestrum_sys::relpath::extension_of(p).value_or("");
        auto tags = tags_of(sysfs::below(from, p));
        auto g = guess::guess(p);
        auto tag = [&](std::optional<std::string> kestrum_scan::tags::Tags::*slot) {
            return tags ? counted((*tags).*slot) : std::nullopt;
        };
        // The album artist comes before the artist, so an album with many performers stays in one
        // folder. After the tags comes the guess from the path, then the fixed unknown name.
        std::string artist =
            tag(&kestrum_scan::tags::Tags::album_artist)
                .value_or(tag(&kestrum_scan::tags::Tags::artist)
                              .value_or(g.artist.value_or(std::string(kestrum_scan::entry::unknown_artist))));
        std::string album = tag(&kestrum_scan::tags::Tags::album)
                                .value_or(g.album.value_or(std::string(kestrum_scan::entry::unknown_album)));
        std::string title = tag(&kestrum_scan::tags::Tags::title).value_or(g.title);
        // A title that leaves no name falls back to the file's own stem, and that, when blank
        // as well, to "_", so the extension always stays an extension.
        if (unicode::trim(title).empty()) title = std::string(kestrum_sys::relpath::stem_of(p));
        if (unicode::trim(title).empty()) title = "_";
        auto disc = tags && tags->disc ? tags->disc : g.disc;
        auto track = tags && tags->track ? tags->track : g.track;
        std::string file;
        // Disc 2, track 3, title "Song" and extension "mp3" give "2-03 - Song.mp3"; on disc 1 it
        // is "03 - Song.mp3". Without a track the disc is left out too.
        if (track) {
            if (disc && *disc >= 2) file = std::to_string(*disc) + "-";
            file += padded(*track) + " - ";
        }
        file += title + "." + std::string(ext);
        return "media/music/" + names::safe(artist) + "/" + names::safe(album) + "/" + names::safe(file);
    }

    // Has to run before other_pass, which looks up album_folder and stems.
    void music_pass(const std::vector<std::string>& files) {
        for (const auto& p : files) {
            auto k = kind_of(p);
            if (!k || *k != Kind::Music) continue;
            auto to = music_target(p);
            // try_emplace keeps the first song's album when a folder holds songs of several
            // albums.
            album_folder.try_emplace(folder_of(p), folder_of(to));
            // Here the last one wins: with a.mp3 and a.flac side by side, lyrics named a.lrc
            // follow whichever was walked later.
            stems.insert_or_assign(std::string(names::stem(p)), std::string(names::stem(to)));
            planned.emplace_back(p, std::move(to));
        }
    }

    std::optional<std::string> other_target(const std::string& p) {
        auto name = name_of(p);
        auto folder = folder_of(p);
        // Files at the top of the imported folder have no folder name to keep and go under
        // "Imported".
        std::string word = folder.empty() ? "Imported" : names::safe(name_of(folder));
        if (kestrum_scan::lyrics::is_lrc(name)) {
            // Lyrics go only where their song goes; without a song of the same stem they get no
            // target.
            if (auto it = stems.find(names::stem(p)); it != stems.end()) return it->second + ".lrc";
            return std::nullopt;
        }
        auto n = names::safe(name);
        auto k = kestrum_scan::entry::kind_of(name);
        if (!k) {
            if (kestrum_scan::subs::is_sub(name)) return "media/video/" + word + "/" + n;
            return std::nullopt;
        }
        switch (*k) {
            case Kind::Images:
                // A picture beside songs goes into their album folder; others go under
                // media/images.
                if (auto it = album_folder.find(folder); it != album_folder.end()) return it->second + "/" + n;
                return "media/images/" + word + "/" + n;
            case Kind::Video:
                return "media/video/" + word + "/" + n;
            case Kind::Docs:
                return "media/docs/" + word + "/" + n;
            case Kind::Music:
                break;
        }
        return std::nullopt;
    }

    void other_pass(const std::vector<std::string>& files) {
        for (const auto& p : files) {
            auto k = kind_of(p);
            if (k && *k == Kind::Music) continue;
            // Files without a target are kept in the table too, so that assemble can list them as
            // skipped.
            planned.emplace_back(p, other_target(p));
        }
    }

    struct Candidate {
        std::string p;
        std::uint64_t size = 0;
        bool companion = false;
    };

    bool has_companion(std::string_view p) const {
        // Film.en.srt is a companion of Film.mkv: some stem equals s or begins with s + ".".
        auto s = std::string(names::stem(p));
        if (companions.contains(s)) return true;
        // Names that begin with "Film." sort together, and lower_bound lands on the first of them,
        // so looking at this one entry is enough.
        auto it = companions.lower_bound(s + ".");
        return it != companions.end() && it->starts_with(s + ".");
    }

    std::vector<Candidate> candidates() {
        // The companions table has to be complete before has_companion is asked further down.
        for (const auto& [p, to] : planned) {
            auto name = name_of(p);
            if (kestrum_scan::lyrics::is_lrc(name) || kestrum_scan::subs::is_sub(name))
                companions.emplace(names::stem(p));
        }
        std::vector<Candidate> out;
        for (const auto& [p, to] : planned) {
            if (!to) continue;
            auto k = kind_of(p);
            // Subtitles and lyrics have no kind and are not compared. Album pictures are left out
            // as well, so two albums with the same cover each keep their own.
            if (!k || (*k == Kind::Images && to->starts_with("media/music/"))) continue;
            // A file whose target already exists is left to assemble, which reports it by that
            // name.
            if (existing.contains(unicode::lower(*to))) continue;
            auto meta = sysfs::stat(sysfs::below(from, p));
            // Empty files would all equal each other, so they are never treated as duplicates.
            if (!meta || meta->size == 0) continue;
            out.push_back({p, meta->size, false});
        }
        for (auto& c : out) c.companion = has_companion(c.p);
        // The earliest of several equal files is the one kept, so a copy with subtitles or lyrics
        // goes to the front. The sort is stable and otherwise keeps the planned order.
        std::stable_sort(out.begin(), out.end(),
                         [](const Candidate& a, const Candidate& b) { return a.companion && !b.companion; });
        return out;
    }

    void find_duplicates(const std::vector<Candidate>& cands) {
        // Per size: the source's files of that size first (walk order), then the candidates.
        std::map<std::uint64_t, std::vector<std::pair<stdfs::path, dupes::Same>>> buckets;
        // Makes an empty bucket for each candidate size, so that source files of other sizes are
        // passed over without being read.
        for (const auto& c : cands) buckets[c.size];
        for (const auto& comps : kestrum_scan::walk::files(source / "media")) {
            auto s = "media/" + kestrum_scan::walk::joined(comps);
            // An unfinished copy's temporary file is not the file it was meant to become.
            if (s.ends_with(apply::temp_suffix)) continue;
            auto meta = sysfs::stat(sysfs::below(source, s));
            if (!meta || meta->size == 0) continue;
            if (auto it = buckets.find(meta->size); it != buckets.end())
                it->second.emplace_back(sysfs::below(source, s), dupes::InSource{s});
        }
        for (const auto& c : cands) buckets[c.size].emplace_back(sysfs::below(from, c.p), dupes::Earlier{c.p});
        for (auto& [size, members] : buckets) {
            if (members.size() < 2) continue;
            std::vector<stdfs::path> paths;
            for (auto& m : members) paths.push_back(m.first);
            auto first = identical::firsts(paths, size);
            for (std::size_t i = 0; i < members.size(); ++i) {
                auto* mine = std::get_if<dupes::Earlier>(&members[i].second);
                // Source files are never marked, and first[i] == i means no earlier member is
                // equal. With a source file S and equal candidates A and B, first is {0, 0, 0},
                // and both are skipped in favour of S; without S, B is skipped in favour of A.
                if (!mine || first[i] == i) continue;
                const auto& same = members[first[i]].second;
                dupes.insert_or_assign(mine->path, std::pair{dupes::why(same), same});
            }
        }
    }

    // Goes through the files in planned order, and the first reason that applies is the one
    // reported: duplicate, no target, already in the source, name taken. What remains is copied
    // and claims its name.
    void assemble(Plan& plan) {
        for (const auto& [p, to] : planned) {
            if (auto it = dupes.find(p); it != dupes.end()) {
                plan.skip.push_back({p, it->second.first});
                continue;
            }
            if (!to) {
                plan.skip.push_back({p, "not media"});
                continue;
            }
            auto low = unicode::lower(*to);
            // The table catches names that differ in case; lstat also catches what is on disk
            // under that name but not in the table, such as a folder.
            if (existing.contains(low) || sysfs::lstat(sysfs::below(source, *to))) {
                plan.skip.push_back({p, "already in the source: " + *to});
                // Nothing is copied, but a playlist that names this file can still point at the
                // one in the source.
                if (moves(p)) moved.insert_or_assign(p, *to);
                continue;
            }
            if (taken.contains(low)) {
                plan.skip.push_back({p, "same name as an earlier file: " + *to});
                continue;
            }
            taken.insert(low);
            plan.copy.push_back({p, *to});
            if (moves(p)) moved.insert_or_assign(p, *to);
        }
        // This waits for the loop above, because the kept file may come later in planned than its
        // duplicate. One lookup is enough, as a kept file is never itself a duplicate. If the kept
        // file was skipped over a name clash, it has no place and neither does the duplicate.
        for (const auto& [p, entry] : dupes) {
            const auto& same = entry.second;
            if (auto* e = std::get_if<dupes::Earlier>(&same)) {
                if (auto it = moved.find(e->path); it != moved.end()) {
                    auto kept = it->second;
                    moved.insert_or_assign(p, kept);
                }
            } else if (moves(p)) {
                moved.insert_or_assign(p, std::get<dupes::InSource>(same).path);
            }
        }
    }
};

}  // namespace

// left may be null; the walk's report then goes into a local that is dropped.
Plan plan(const stdfs::path& from, const stdfs::path& source, kestrum_scan::walk::Left* left) {
    kestrum_scan::walk::Left ignored;
    std::vector<std::string> files, playlists;
    for (const auto& comps : kestrum_scan::walk::files(from, left ? *left : ignored)) {
        auto p = kestrum_scan::walk::joined(comps);
        (kestrum_scan::playlist::is_playlist(name_of(p)) ? playlists : files).push_back(std::move(p));
    }
    // The braces fill the members by position, so a member added to Run or moved within it needs
    // the same change here.
    Run run{from, source, {}, {}, {}, {}, {}, {}, {}, {}};
    run.music_pass(files);
    run.other_pass(files);
    // The names are gathered before candidates runs, which already consults them. The whole source
    // is walked here, not only its media folder.
    for (const auto& comps : kestrum_scan::walk::files(source))
        run.existing.insert(unicode::lower(kestrum_scan::walk::joined(comps)));
    run.find_duplicates(run.candidates());
    Plan out;
    run.assemble(out);
    steps::playlists(from, playlists, run.moved, run.existing, run.taken, out);
    return out;
}

namespace {

using kestrum_scan::walk::Left;
using kestrum_scan::walk::Why;

// One row per reason the walk leaves a name out: its count and its words, for the summary
// line and for each name's own line.
struct Reason {
    // A pointer to the counter inside Left, so one loop can read each count by way of the table.
    std::size_t Left::*count;
    Why why;
    const char* one;
    const char* many;
};
// The order of the rows is the order of the parts in the summary line. A reason without a row
// would appear in neither that line nor the list of names.
constexpr Reason reasons[] = {
    {&Left::hidden, Why::hidden, "hidden name", "hidden names"},
    {&Left::links, Why::link, "link", "links"},
    {&Left::deep, Why::deep, "folder too deep to read", "folders too deep to read"},
    {&Left::unreadable, Why::unreadable, "unreadable folder", "unreadable folders"},
    {&Left::unnamed, Why::unnamed, "name that is not UTF-8", "names that are not UTF-8"},
    {&Left::special, Why::special, "pipe, socket or device", "pipes, sockets or devices"},
};

}  // namespace

// Two hidden names and one link give "left out: 2 hidden names, 1 link (never imported)"; when all
// counts are zero there is no line.
std::optional<std::string> left_line(const Left& left) {
    std::string parts;
    for (const auto& r : reasons) {
        auto n = left.*r.count;
        if (n == 0) continue;
        if (!parts.empty()) parts += ", ";
        parts += std::to_string(n) + " " + (n == 1 ? r.one : r.many);
    }
    if (parts.empty()) return std::nullopt;
    return "left out: " + parts + " (never imported)";
}

// Takes the singular words, since each row speaks of one name, and keeps the order in which the
// walk noted them.
std::vector<Skip> left_out(const Left& left) {
    std::vector<Skip> out;
    for (const auto& s : left.names)
        for (const auto& r : reasons)
            if (r.why == s.why) out.push_back({s.path, r.one});
    return out;
}

// Paths pass through text::visible here because these lines are meant for display; left_out keeps
// them as they were.
std::vector<std::string> left_names(const Left& left) {
    std::vector<std::string> out;
    for (const auto& s : left_out(left)) out.push_back("left out " + kestrum_sys::text::visible(s.from) + ": " + s.why);
    return out;
}

}  // namespace kestrum_manager::import
