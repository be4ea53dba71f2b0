#pragma once
// Chapters of an ID3v2.3/2.4 tag: CHAP frames, else a CUE sheet in a TXXX frame.
#include <optional>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::chapters::id3 {

// The tag begins at the window's first byte. Nothing for other versions, an unsynchronised
// tag, or a file that ends inside the tag.
std::optional<std::vector<Chapter>> read(const tags::Src& src);

}  // namespace kestrum_scan::chapters::id3
