#pragma once
// Matroska and WebM: the attached cover picture and the play length.
#include <cstdint>
#include <optional>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::duration::mkv {

// The first image attachment, or the first one whose file name begins "cover".
std::optional<tags::Picture> picture(const tags::Src& src);
// Info's Duration times TimecodeScale, in whole seconds.
std::optional<std::uint32_t> seconds(const tags::Src& src);

}  // namespace kestrum_scan::duration::mkv
