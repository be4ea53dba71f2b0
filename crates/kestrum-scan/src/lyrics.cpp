/*
 * Finds the .lrc file that belongs to a song: one in the same folder whose name without the
 * extension equals the song's, case included.
 */
#include "kestrum_scan/lyrics.hpp"

#include "kestrum_scan/subs.hpp"
#include "kestrum_sys/relpath.hpp"

namespace kestrum_scan::lyrics {

namespace relpath = kestrum_sys::relpath;

bool is_lrc(std::string_view name) { return relpath::has_extension(name, "lrc"); }

std::optional<std::string> for_audio(std::string_view entry_path, const Folders& table) {
    const auto folder = relpath::folder_of(entry_path);
    const auto name = relpath::name_of(entry_path);
    const auto it = table.find(folder);
    if (it == table.end()) return std::nullopt;
    const std::string_view song = subs::stem(name);
    // Points into table. Names that share the stem are settled by byte order, so Song.LRC wins
    // over Song.lrc whatever order the folder lists them in.
    const std::string* best = nullptr;
    for (const auto& lrc : it->second)
        if (subs::stem(lrc) == song && (!best || lrc < *best)) best = &lrc;
    if (!best) return std::nullopt;
    std::string path(folder);
    path += '/';
    path += *best;
    return path;
}

}  // namespace kestrum_scan::lyrics
