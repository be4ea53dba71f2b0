#pragma once
// RIFF/WAVE tags: the LIST/INFO items and an ID3v2 tag in a chunk of its own.
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::wav {

std::optional<Tags> read(const Src& src);

// One INFO value: cut at the first zero byte, UTF-8 when valid else Latin-1, trimmed.
std::string text(std::string_view bytes);

}  // namespace kestrum_scan::tags::wav
