#pragma once
// Chapter sources of Matroska files and of Vorbis comments (FLAC and Ogg).
#include <optional>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::chapters::more {

// The chapters of the default edition (else the first), hidden ones left out, in stored order.
std::optional<std::vector<Chapter>> matroska(const tags::Src& src);
// CHAPTERnnn / CHAPTERnnnNAME comments, else a CUESHEET comment. `flac`: a native FLAC file
// (true) or an Ogg stream (false).
std::optional<std::vector<Chapter>> from_comments(const tags::Src& src, bool flac);

}  // namespace kestrum_scan::chapters::more
