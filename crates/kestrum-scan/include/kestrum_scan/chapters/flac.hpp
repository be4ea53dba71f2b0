#pragma once
// The binary CUESHEET metadata block of a native FLAC file.
#include <optional>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::chapters::flac {

// Each track's first index point (number 1, else the first) as a chapter without a title;
// the lead-out tracks are left out.
std::optional<std::vector<Chapter>> cuesheet(const tags::Src& src);

}  // namespace kestrum_scan::chapters::flac
