/*
 * Builds the library listing: walks the media folder once, sorts files into entries and per-folder
 * tables of subtitles, lyric files and images, then joins those tables to the entries in a second
 * pass. The split is needed because a side file may be walked after the track or video it belongs
 * to. Playlists are read last, against the finished entries. SEEN and TOTAL are process-wide
 * counters that progress can read while a scan runs.
 */
#include "kestrum_scan/scan.hpp"

#include <map>

#include "kestrum_scan/covers.hpp"
#include "kestrum_scan/lyrics.hpp"
#include "kestrum_scan/poster.hpp"
#include "kestrum_scan/subs.hpp"
#include "kestrum_scan/walk.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"

namespace kestrum_scan {

namespace relpath = kestrum_sys::relpath;

std::atomic<std::uint64_t> SEEN{0};
std::atomic<std::uint64_t> TOTAL{0};

namespace {

namespace fs = kestrum_sys::fs;
using entry::Entry;
using entry::Kind;
using Rows = std::vector<std::pair<std::string, index_row::Row>>;

// A count one below the size gives the file's folder. That is the key the second pass finds again
// through folder_of, so both must spell folders alike.
std::string joined(const walk::Components& comps, std::size_t count) {
    return count == 0 ? std::string("media") : "media/" + walk::joined(comps, count);
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> progress() {
    return {SEEN.load(std::memory_order_relaxed), TOTAL.load(std::memory_order_relaxed)};
}

Scan scan(const std::filesystem::path& root) {
    const index::Index cache = index::load(root);
    Rows rows;
    return scan_with(root, cache, rows);
}

Scan scan_with(const std::filesystem::path& root, const index::Index& cache, Rows& rows) {
    Scan out;
    out.config = config::Config::load(root);

    const auto files = walk::files(root / "media");
    SEEN.store(0, std::memory_order_relaxed);
    TOTAL.store(files.size(), std::memory_order_relaxed);

    std::vector<std::string> lists;
    Folders subtitles;
    Folders lyric_files;
    Folders images;

    for (const auto& comps : files) {
        // Counted before any skip, so SEEN reaches TOTAL even when files are ignored.
        SEEN.fetch_add(1, std::memory_order_relaxed);
        if (comps.size() < 2) continue;  // directly in media/
        const auto section = Kind::from_section(comps.front());
        if (!section) continue;
        const std::string& name = comps.back();
        const bool av = *section == Kind::Music || *section == Kind::Video;

        if (av && playlist::is_playlist(name)) {
            lists.push_back(joined(comps, comps.size()));
            continue;
        }
        if (*section == Kind::Video && subs::is_sub(name)) {
            subtitles[joined(comps, comps.size() - 1)].push_back(name);
            continue;
        }
        if (*section == Kind::Music && lyrics::is_lrc(name)) {
            lyric_files[joined(comps, comps.size() - 1)].push_back(name);
            continue;
        }
        const auto kind = entry::kind_of(name);
        if (!kind) continue;
        // In the music and video sections images only serve as covers or posters; in other
        // sections they become entries.
        if (av && *kind == Kind::Images) {
            images[joined(comps, comps.size() - 1)].push_back(name);
            continue;
        }
        out.entries.push_back(Entry::from_path(joined(comps, comps.size()), *section, *kind, comps));
        if (av) {
            if (index::fill(root, out.entries.back(), cache, rows))
                ++out.cache.from_index;
            else
                ++out.cache.read;
        }
    }

    const auto picked = covers::pick(out.entries, images);
    std::map<std::string, std::optional<std::string>, std::less<>> fetched;
    for (auto& e : out.entries) {
        if (e.kind == Kind::Music) {
            // A lyric file replaces lyrics already in the entry; without one they stay.
            if (auto lrc = lyrics::for_audio(e.path, lyric_files)) e.lyrics = std::move(lrc);
        } else if (e.kind == Kind::Video) {
            e.subs = subs::for_video(e.path, subtitles);
            e.poster = poster::for_video(e.path, images);
        }
        const std::string_view folder = relpath::folder_of(e.path);
        // A picked cover wins, and the cached one is looked up only for folders without it. Misses
        // are stored too, so such a folder costs one lstat however many entries it has.
        if (const auto p = picked.find(folder); p != picked.end()) {
            e.cover = p->second;
            continue;
        }
        auto f = fetched.find(folder);
        if (f == fetched.end()) {
            // Looked at without following links, like the walk itself.
            std::string path = covers::cached_cover(folder);
            const auto meta = fs::lstat(root / fs::from_utf8(path));
            std::optional<std::string> cover;
            if (meta && meta->type == fs::Type::file) cover = std::move(path);
            f = fetched.emplace(std::string(folder), std::move(cover)).first;
        }
        e.cover = f->second;
    }

    // Gathered once all entries exist, since a playlist may name a track that the walk met later.
    playlist::Known known;
    for (const auto& e : out.entries)
        if (e.section == Kind::Music || e.section == Kind::Video) known.insert(e.path);
    out.playlists = playlist::read_all(root, lists, known);
    return out;
}

}  // namespace kestrum_scan
