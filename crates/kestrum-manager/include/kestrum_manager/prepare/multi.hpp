#pragma once
// Several sticks at once: clearing them all by label, and writing them all at the same time,
// one thread per stick.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_scan/config.hpp"

namespace kestrum_manager::multi {

// Clears every stick: the named labels (each once, one per stick) must match the sticks' own
// labels, then each stick passes safety::approve. The approved sticks in stick order.
std::expected<std::vector<safety::Approved>, std::string> approve_all(const std::filesystem::path& source,
                                                                      const std::vector<std::filesystem::path>& sticks,
                                                                      const std::vector<std::string>& labels,
                                                                      bool confirm);

// Writes every stick at once, one thread per stick, and gives the outcomes in the given order.
// A stick whose writer ends by an exception comes back with one failure naming the stick and
// the reason. When a thread cannot be started, the threads already started are waited for
// and the error is "failed to spawn thread".
std::expected<std::vector<apply::Outcome>, std::string> apply_all(
    const std::filesystem::path& source, const std::vector<std::pair<safety::Approved, plan::Plan>>& sticks,
    const apply::Progress& progress);

// ---- Finding sticks (declared by the stick-label module; bodies in its own source file) ----

// The folders that may be sticks: the drive roots D:\ to Z:\ on Windows (23 paths, whether or
// not a drive is there); on Linux the mount points below /media/$USER and /run/media/$USER.
std::vector<std::filesystem::path> candidates();

// The candidates holding a regular file kestrum.toml at their root, in the given order, each
// with its settings.
std::vector<std::pair<std::filesystem::path, kestrum_scan::config::Config>> detect(
    const std::vector<std::filesystem::path>& candidates);

// The one-line summary of a stick: path, label, name, free space and file system, and a
// second line when most other devices cannot open its file system.
std::string head(const std::filesystem::path& stick);

}  // namespace kestrum_manager::multi
