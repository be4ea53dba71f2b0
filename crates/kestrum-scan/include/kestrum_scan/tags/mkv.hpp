#pragma once
// Tags of Matroska and WebM files.
#include <optional>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::mkv {

// The whole-file tags (track level before album level), Info's title, and the cover.
std::optional<Tags> read(const Src& src);

}  // namespace kestrum_scan::tags::mkv
