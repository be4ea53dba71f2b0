/*
 * Finds the lyrics file that lies in the same folder as an audio file and shares its stem, using a
 * table of names per folder.
 */
#include "kestrum_scan/lyrics.hpp"

#include "kestrum_scan/subs.hpp"
#include "name_parts.hpp"

namespace kestrum_scan::lyrics {

bool is_lrc(std::string_view name) { return name_parts::has_extension(name, "lrc"); }

std::optional<std::string> for_audio(std::string_view entry_path, const Folders& table) {
    const auto [folder, name] = name_parts::split_path(entry_path);
    const auto it = table.find(folder);
    if (it == table.end()) return std::nullopt;
    const std::string_view song = subs::stem(name);
    // The smallest matching name wins, so the order of the folder's list can't change the result.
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
