#pragma once
// The file walk under a folder: hidden names, links and folders deeper than the limit are
// left out; unreadable folders and names that are not UTF-8 are skipped silently.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_scan::walk {

// Path components below the walk root, each UTF-8 without separators.
using Components = std::vector<std::string>;

// Folders with more names than this between them and the walk root are not read.
inline constexpr std::size_t max_depth = 12;

// Every file below the folder, sorted by component lists (component by component, bytewise).
std::vector<Components> files(const std::filesystem::path& folder);
// One folder of the walk; `stack` holds its components and is restored on return.
void visit(const std::filesystem::path& folder, Components& stack, std::vector<Components>& out);
// Names beginning with "." are hidden, except those beginning with ".." that hold more than dots.
bool hidden(std::string_view name);

}  // namespace kestrum_scan::walk
