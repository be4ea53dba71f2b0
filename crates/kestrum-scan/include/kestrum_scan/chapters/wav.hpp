#pragma once
// Chapters of a RIFF/WAVE file: cue points named by adtl labels, or the CHAP frames of an
// embedded ID3 chunk.
#include <optional>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::chapters::wav {

std::optional<std::vector<Chapter>> read(const tags::Src& src);

}  // namespace kestrum_scan::chapters::wav
