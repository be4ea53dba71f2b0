#pragma once
// Pack: makes a source complete for the sticks (launchers, notices, start scripts, the scan
// cache and the static player page). Writes only into the source, never onto a stick.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_manager::pack {

// Packs the source with the launcher builds of the program folder; gives the root-relative
// paths written, in writing order. Refuses a source lying on one of the mount roots.
std::expected<std::vector<std::string>, std::string> pack(const std::filesystem::path& source,
                                                          const std::filesystem::path& bin,
                                                          const std::vector<std::filesystem::path>& mounts);

// One warning line for each launcher build that pack did not find in the program folder and
// so did not write (the start script for that system then has nothing to start).
std::vector<std::string> missing_builds(const std::vector<std::string>& written, const std::filesystem::path& bin);

// The first mount root (canonical) that the path lies on, whole components compared.
std::optional<std::filesystem::path> on_mount(const std::filesystem::path& path,
                                              const std::vector<std::filesystem::path>& mounts);

// The fixed texts pack writes.
std::string_view third_party();
std::string_view version();
std::string_view start_here();
std::string_view start_linux();
std::string_view start_windows();

}  // namespace kestrum_manager::pack
