/*
 * Chooses one cover image per folder and builds the path of a cached cover. pick() first collects
 * the stems of the videos in each folder, since an image that counts as a poster for one of them
 * must not become the folder's cover. The remaining images compete by cover_rank(), with the name
 * breaking ties.
 */
#include "kestrum_scan/covers.hpp"

#include <set>

#include "kestrum_scan/poster.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::covers {

namespace relpath = kestrum_sys::relpath;

// Lower is better. The comparison ignores ASCII case and the extension, so Cover.PNG ranks 0; an
// unlisted name still qualifies at 9.
int cover_rank(std::string_view name) {
    const std::string_view s = subs::stem(name);
    if (kestrum_sys::unicode::ascii_iequal(s, "cover")) return 0;
    if (kestrum_sys::unicode::ascii_iequal(s, "folder")) return 1;
    if (kestrum_sys::unicode::ascii_iequal(s, "front")) return 2;
    return 9;
}

std::map<std::string, std::string, std::less<>> pick(const std::vector<entry::Entry>& entries, const Folders& images) {
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> video_stems;
    for (const auto& e : entries) {
        if (e.kind != entry::Kind::Video) continue;
        const auto folder = relpath::folder_of(e.path);
        const auto name = relpath::name_of(e.path);
        video_stems[std::string(folder)].emplace(subs::stem(name));
    }
    // Stands in for folders without videos, so that stems can bind to a set without copying.
    static const std::set<std::string, std::less<>> none;

    std::map<std::string, std::string, std::less<>> out;
    for (const auto& [folder, names] : images) {
        const auto vs = video_stems.find(folder);
        const auto& stems = vs == video_stems.end() ? none : vs->second;
        const std::string* best = nullptr;
        int best_rank = 0;
        for (const auto& img : names) {
            if (poster::is_poster(img, stems)) continue;
            const int rank = cover_rank(img);
            // Same folder, so the smallest path is the smallest name.
            if (!best || rank < best_rank || (rank == best_rank && img < *best)) {
                best = &img;
                best_rank = rank;
            }
        }
        // A folder whose images are all posters gets no entry.
        if (best) out.emplace(folder, folder + "/" + *best);
    }
    return out;
}

std::string cached_cover(std::string_view folder_key) {
    // "media/films/a" and "films/a" both give "cache/covers/films/a/front.jpg".
    if (folder_key.starts_with("media/")) folder_key.remove_prefix(6);
    std::string out = "cache/covers/";
    out += folder_key;
    out += "/front.jpg";
    return out;
}

}  // namespace kestrum_scan::covers
