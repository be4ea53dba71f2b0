#pragma once
// Subtitle files of videos (.srt and .vtt beside the video) and their conversion to WebVTT.
#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_scan {
// A scan's working table of companion files: folder key ("media/music/A/B") -> file names in
// that folder, in walk order.
using Folders = std::map<std::string, std::vector<std::string>, std::less<>>;
}  // namespace kestrum_scan

namespace kestrum_scan::subs {

struct Sub {
    std::string lang;  // text between the video's stem and the extension; may be empty
    std::string path;  // root-relative

    auto operator<=>(const Sub&) const = default;
};

// Text before the last "." (the whole name when there is none).
std::string_view stem(std::string_view name);
// Extension "srt" or "vtt", ASCII case ignored.
bool is_sub(std::string_view name);
// The subtitles of the video at entry_path among the subtitle table, sorted.
std::vector<Sub> for_video(std::string_view entry_path, const Folders& table);
// WebVTT text: leading byte-order marks dropped, CRLF made LF, and SRT (by the name's
// extension) given the WEBVTT head and "." for "," in timing lines.
std::string to_vtt(std::string_view name, std::string_view text);

}  // namespace kestrum_scan::subs
