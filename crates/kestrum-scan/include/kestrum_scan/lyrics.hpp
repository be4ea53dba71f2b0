#pragma once
// Synchronised lyrics files (.lrc) beside songs.
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_scan/subs.hpp"

namespace kestrum_scan::lyrics {

// Extension "lrc", ASCII case ignored.
bool is_lrc(std::string_view name);
// The .lrc file of the same folder whose stem equals the song's stem exactly.
std::optional<std::string> for_audio(std::string_view entry_path, const Folders& table);

}  // namespace kestrum_scan::lyrics
