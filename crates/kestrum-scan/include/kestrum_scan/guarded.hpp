#pragma once
// Reading one media file's tags and play length so that no failure inside a reader escapes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::guarded {

// Tags and play length in whole seconds; both absent when the file cannot be opened or a
// reader fails.
std::pair<std::optional<tags::Tags>, std::optional<std::uint32_t>> read(const std::filesystem::path& path);

}  // namespace kestrum_scan::guarded
