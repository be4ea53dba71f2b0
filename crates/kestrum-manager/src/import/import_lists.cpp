/*
 * Turns the playlists found in an import folder into new .m3u8 texts whose entries point at the
 * places the imported files will have. Each list is loaded, parsed against the known paths and
 * mapped through `moved`, and ends as exactly one record in the plan, either a list to write or a
 * skip with its reason. Nothing is written to disk here, so `moved` has to be complete before this
 * step runs.
 */
#include "import_steps.hpp"

#include "kestrum_scan/playlist.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::import {

namespace {

using kestrum_sys::relpath::folder_of;
using kestrum_sys::relpath::name_of;
using kestrum_sys::relpath::parts;

}  // namespace

namespace lists {

// Drops the leading components both paths share, then climbs once for each folder component left.
// From "media/music/Playlists" to "media/music/A/B/x.mp3" two components match, which gives
// "../A/B/x.mp3". Components are compared byte for byte, so a difference in case ends the shared
// part.
std::string relative(std::string_view folder, std::string_view target) {
    auto f = parts(folder);
    auto t = parts(target);
    std::size_t i = 0;
    while (i < f.size() && i < t.size() && f[i] == t[i]) ++i;
    std::string out;
    auto add = [&out](std::string_view part) {
        if (!out.empty()) out += '/';
        out += part;
    };
    for (std::size_t k = i; k < f.size(); ++k) add("..");
    for (std::size_t k = i; k < t.size(); ++k) add(t[k]);
    return out;
}

}  // namespace lists

namespace steps {

void playlists(const std::filesystem::path& from, const std::vector<std::string>& lists,
               const std::map<std::string, std::string, std::less<>>& moved, const Names& existing, Names& taken,
               Plan& plan) {
    kestrum_scan::playlist::Known known;
    for (auto& [p, to] : moved) known.insert(p);
    for (const auto& p : lists) {
        auto folder = folder_of(p);
        auto text = kestrum_scan::playlist::io::load(from, p);
        auto entries = text ? kestrum_scan::playlist::parse(*text, folder, known) : std::vector<std::string>{};
        // An unreadable or empty list has no entries and must not pass as an album list; it falls
        // through to the skip below for want of targets.
        bool own_folder = !entries.empty();
        for (auto& e : entries)
            if (folder_of(e) != folder) own_folder = false;
        if (own_folder) {
            plan.skip.push_back({p, "album rip list: the album plays in order"});
            continue;
        }
        std::vector<std::string> targets;
        // Entries without an imported file drop out, while the others keep their order and their
        // repeats.
        for (auto& e : entries)
            if (auto it = moved.find(e); it != moved.end()) targets.push_back(it->second);
        if (targets.empty()) {
            plan.skip.push_back({p, "names no imported file"});
            continue;
        }
        // One music target is enough, so a list that mixes music and video goes to the music
        // folder.
        bool music = false;
        for (auto& t : targets)
            if (t.starts_with("media/music/")) music = true;
        const std::string dir = music ? "media/music/Playlists" : "media/video/Playlists";
        const std::string to = dir + "/" + names::safe(names::stem(name_of(p))) + ".m3u8";
        auto low = kestrum_sys::unicode::lower(to);
        if (existing.contains(low)) {
            plan.skip.push_back({p, "already in the source: " + to});
            continue;
        }
        // The insert both tests the name and claims it, so of two lists whose targets differ only
        // by case the first wins.
        if (!taken.insert(low).second) {
            plan.skip.push_back({p, "same name as an earlier file: " + to});
            continue;
        }
        std::string body = "#EXTM3U\n";
        for (auto& t : targets) body += lists::relative(dir, t) + "\n";
        plan.lists.push_back({p, to, std::move(body)});
    }
}

}  // namespace steps

}  // namespace kestrum_manager::import
