/*
 * Pairs poster images with videos by file stem, ignoring a trailing .poster or -poster on the
 * image. The scan asks for_video about a video entry and gets the relative path of the best image
 * in the same folder. The reverse question, whether an image belongs to some video, goes through
 * is_poster with a set of video stems.
 */
#include "kestrum_scan/poster.hpp"

#include "kestrum_scan/subs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::poster {

namespace relpath = kestrum_sys::relpath;

std::string_view base(std::string_view name) {
    const std::string_view s = subs::stem(name);
    // Eight characters mean at least one is left after the seven-character suffix is cut: x-poster
    // gives x, while a bare -poster stays whole.
    if (s.size() >= 8) {
        const std::string_view tail = s.substr(s.size() - 7);
        if (kestrum_sys::unicode::ascii_iequal(tail, ".poster") || kestrum_sys::unicode::ascii_iequal(tail, "-poster"))
            return s.substr(0, s.size() - 7);
    }
    return s;
}

std::optional<std::string> for_video(std::string_view entry_path, const Folders& images) {
    const auto folder = relpath::folder_of(entry_path);
    const auto name = relpath::name_of(entry_path);
    const auto it = images.find(folder);
    if (it == images.end()) return std::nullopt;
    const std::string_view video = subs::stem(name);
    const std::string* best = nullptr;
    bool best_suffixed = true;
    for (const auto& img : it->second) {
        if (base(img) != video) continue;
        // Film.jpg before Film-poster.jpg, then by name.
        const bool suffixed = subs::stem(img) != video;
        if (!best || suffixed < best_suffixed || (suffixed == best_suffixed && img < *best)) {
            best = &img;
            best_suffixed = suffixed;
        }
    }
    if (!best) return std::nullopt;
    std::string path(folder);
    path += '/';
    path += *best;
    return path;
}

bool is_poster(std::string_view name, const std::set<std::string, std::less<>>& video_stems) {
    return video_stems.contains(base(name));
}

}  // namespace kestrum_scan::poster
