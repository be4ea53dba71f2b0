#pragma once
// The planning run's shared tables, between the plan and its playlist step.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrum_manager/import/import.hpp"

namespace kestrum_manager::import::steps {

// Lower-cased "/"-joined paths.
using Names = std::set<std::string, std::less<>>;

// Turns the playlists below `from` (walk order) into the plan's `lists` and further `skip`s,
// resolving entries through the moved map (from path -> path in the source after the import).
void playlists(const std::filesystem::path& from, const std::vector<std::string>& lists,
               const std::map<std::string, std::string, std::less<>>& moved, const Names& existing, Names& taken,
               Plan& plan);

}  // namespace kestrum_manager::import::steps
