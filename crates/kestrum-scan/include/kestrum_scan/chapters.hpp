#pragma once
// Chapters of one audio or video file, from whatever source its container carries
// (ID3 CHAP frames, Nero and QuickTime chapter lists, Vorbis comments, FLAC and embedded
// CUE sheets, Matroska chapters, WAV cue points), else from a CUE sheet beside the file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::chapters {

struct Chapter {
    std::string title;    // UTF-8; after read() never empty, at most 200 characters, trimmed
    std::uint64_t start;  // milliseconds from the start of the file

    bool operator==(const Chapter&) const = default;
};

// The chapter list of the file: at most 1000, ordered by start, titled. Empty when the
// file has none or cannot be read; never fails.
std::vector<Chapter> read(const std::filesystem::path& path);

// read() for a file already open as `src`: the container's chapters, else what `beside`
// finds (read() looks for the CUE sheet beside the file).
std::vector<Chapter> from(const tags::Src& src, const std::function<std::optional<std::vector<Chapter>>()>& beside);

}  // namespace kestrum_scan::chapters
