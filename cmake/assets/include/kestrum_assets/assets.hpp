#pragma once
// The page files compiled into both programs (generated from player-page/ and
// crates/kestrum-manager/page/ at build time).
#include <span>
#include <string_view>

namespace kestrum_assets {

struct File {
    std::string_view name;  // relative to its page folder, "/" separators, e.g. "js/app.js"
    std::string_view bytes;
};

// The player page files in byte order of their names.
std::span<const File> player_page();
// The manager page files in byte order of their names.
std::span<const File> manager_page();
// The manager's data files (crates/kestrum-manager/data/, e.g. "THIRD-PARTY.txt") in byte
// order of their names.
std::span<const File> manager_data();

}  // namespace kestrum_assets
