#pragma once
// A CUE sheet stored in the CUESHEET item of an APEv2 tag at the end of a file.
#include <optional>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::chapters::ape {

std::optional<std::vector<Chapter>> cuesheet(const tags::Src& src);

}  // namespace kestrum_scan::chapters::ape
