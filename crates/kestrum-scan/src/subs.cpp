/*
 * Matches subtitle files to a video by name and converts subtitle text to WebVTT. The lookup uses
 * the folder table the scan fills with names that passed is_sub, so it does not touch the disk.
 * to_vtt works on text already in memory and tells SRT from the rest by the file name alone.
 */
#include "kestrum_scan/subs.hpp"

#include <algorithm>

#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::subs {

namespace relpath = kestrum_sys::relpath;

std::string_view stem(std::string_view name) { return relpath::stem_of(name); }

bool is_sub(std::string_view name) {
    return relpath::has_extension(name, "srt") || relpath::has_extension(name, "vtt");
}

std::vector<Sub> for_video(std::string_view entry_path, const Folders& table) {
    std::vector<Sub> out;
    const auto folder = relpath::folder_of(entry_path);
    const auto name = relpath::name_of(entry_path);
    const auto it = table.find(folder);
    if (it == table.end()) return out;
    const std::string_view video = stem(name);
    for (const auto& sub : it->second) {
        const std::string_view s = stem(sub);
        std::string_view lang;
        if (s == video) {
            lang = {};
        } else if (s.size() > video.size() && s.starts_with(video) && s[video.size()] == '.') {
            // The dot must follow the whole video stem: for Film.mkv, Film.en.srt gives en,
            // Film.srt gives an empty language, and Films.srt is passed over.
            lang = s.substr(video.size() + 1);
        } else {
            continue;
        }
        std::string path(folder);
        path += '/';
        path += sub;
        out.push_back(Sub{std::string(lang), std::move(path)});
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string to_vtt(std::string_view name, std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());

    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR before an LF is dropped; a lone CR is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain.push_back(text[i]);
    }

    const bool srt = name.size() >= 4 && kestrum_sys::unicode::ascii_iequal(name.substr(name.size() - 4), ".srt");
    if (!srt) return plain;

    std::string out = "WEBVTT\n\n";
    out.reserve(plain.size() + out.size() + 1);
    std::string_view rest = plain;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (line.find("-->") != std::string_view::npos) {
            // SRT writes 00:00:01,500 where WebVTT needs 00:00:01.500. Commas change only on lines
            // with the arrow, so spoken text keeps its own.
            std::string timing(line);
            std::replace(timing.begin(), timing.end(), ',', '.');
            out += timing;
        } else {
            out += line;
        }
        // The last line gets an LF even if the input had none, which is the extra byte reserved
        // above.
        out += '\n';
    }
    return out;
}

}  // namespace kestrum_scan::subs
