#pragma once
// Presets: the settings text a new source or a newly named stick starts with, and making a
// new, empty source folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_manager::preset {

// The settings text for the preset ("general" or "quarrow-lintmoss") and the label (ASCII
// letters, digits, "-" and "_").
std::expected<std::string, std::string> toml(std::string_view preset, std::string_view label);

// Makes the folder a new source: media/ with its four sections, media/README.txt and
// kestrum.toml. Refuses a link in the folder's place (never followed), a system or home folder
// (the write gate's refusals), a folder that is one of the mount roots or is not empty.
std::expected<void, std::string> create(const std::filesystem::path& dir, std::string_view preset,
                                        std::string_view label, const std::vector<std::filesystem::path>& mounts);

// The text of media/README.txt.
std::string readme();

}  // namespace kestrum_manager::preset
