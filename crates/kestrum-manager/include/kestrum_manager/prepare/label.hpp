#pragma once
// Stick labels: the drive facts of a candidate root, and giving a blank stick its label by
// writing a new kestrum.toml onto it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrum_manager/prepare/fsinfo.hpp"

namespace kestrum_manager::label {

// Total size and removable flag of a volume root (two drive-facts probes).
fsinfo::Facts probe(const std::filesystem::path& root);

// The facts of a plain folder standing for a stick (KQ_STICKS_UNDER): the total size of the
// file system holding it, root or not, and not removable (the caller decides that).
fsinfo::Facts folder_probe(const std::filesystem::path& folder);

// The candidates that are folders and hold nothing named kestrum.toml, in the given order.
std::vector<std::filesystem::path> blanks(const std::vector<std::filesystem::path>& candidates);

// Writes a new kestrum.toml from the preset and the label at the stick's root, after checking
// that the stick is still a listed blank candidate, not a system folder, removable and of
// the size the listing showed. Never replaces an existing file. Gives the file's path.
std::expected<std::filesystem::path, std::string> name(const std::filesystem::path& stick, std::string_view label,
                                                       std::string_view preset, std::uint64_t listed_size,
                                                       const std::vector<std::filesystem::path>& candidates,
                                                       const fsinfo::Prober& prober);

// Total bytes from a Unix disk-free listing in 1024-byte blocks (second field of line two).
std::optional<std::uint64_t> parse_total(std::string_view listing);

// A seam for tests: the system facts the label reads, public so tests can call each alone.
namespace imp::os {
// Drive type and total size when the path is the root of its volume.
std::optional<std::pair<std::string, std::uint64_t>> drive(const std::filesystem::path& path);
std::optional<std::uint64_t> size(const std::filesystem::path& path);
bool removable(const std::filesystem::path& path);
}  // namespace imp::os

}  // namespace kestrum_manager::label
