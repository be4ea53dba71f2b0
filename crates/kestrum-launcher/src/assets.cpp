/*
 * Finds what a request path names and gives it back ready to send: pages built into the program,
 * chapter lists as JSON, and subtitles or lyrics as text. Paths into the stick's folders go
 * through http::media_file first, and tags and subtitle text are then read through the handle it
 * opened, so the file checked is the file read. Nullopt means nothing to serve here; the request
 * handler then tries its next route or answers 404.
 */
#include "kestrum_launcher/assets.hpp"

#include "kestrum_assets/assets.hpp"
#include "kestrum_launcher/http.hpp"
#include "kestrum_lib/json.hpp"
#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/entry.hpp"
#include "kestrum_scan/lyrics.hpp"
#include "kestrum_scan/subs.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"

#include <algorithm>

namespace kestrum_launcher::assets {

namespace sfs = kestrum_sys::fs;

namespace {
// Upper bound, 4 MiB or 4194304 bytes, handed to read_start for a subtitle or lyrics file.
constexpr std::uint64_t text_cap = 4 * 1024 * 1024;
}

std::optional<std::pair<std::string_view, std::string_view>> asset(std::string_view path) {
    if (path == "/library.js") return std::pair{std::string_view("library.js"), std::string_view()};
    // Table names carry no leading slash: "/" becomes "/index.html" and, once stripped, matches
    // "index.html".
    if (path == "/") path = "/index.html";
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    if (path.empty()) return std::nullopt;
    for (const auto& f : kestrum_assets::player_page())
        if (f.name == path) return std::pair{f.name, f.bytes};
    return std::nullopt;
}

namespace {

// The checked handle as a read window; the stamp's size is the size that was checked.
kestrum_scan::tags::Src window(http::Resolved& r) {
    kestrum_scan::tags::Src src;
    // Only the handle is moved out, so the caller may still use r.path and r.stamp but not r.file.
    src.file = std::move(r.file);
    src.size = r.stamp.size;
    return src;
}

}  // namespace

std::optional<std::string> chapters(const std::filesystem::path& root, std::string_view path) {
    auto file = http::media_file(root, path);
    if (!file) return std::nullopt;
    auto src = window(*file);
    const auto& at = file->path;
    auto list = kestrum_scan::chapters::from(src, [&] { return kestrum_scan::chapters::cue::beside(at, true); });
    return kestrum_lib::json::chapters(list);
}

std::optional<std::string> subtitle(const std::filesystem::path& root, std::string_view path) {
    auto file = http::media_file(root, path);
    if (!file) return std::nullopt;
    std::string text = sfs::to_utf8(file->path);
    auto kind = kestrum_scan::entry::kind_of(text);
    if (kind && *kind == kestrum_scan::entry::Kind::Music) {
        // For music the words come from the tags and are returned as they stand, without to_vtt.
        auto tags = kestrum_scan::tags::from(window(*file));
        if (!tags || !tags->lyrics) return std::nullopt;
        return tags->lyrics;
    }
    std::string name = sfs::to_utf8(file->path.filename());
    if (!kestrum_scan::subs::is_sub(name) && !kestrum_scan::lyrics::is_lrc(name)) return std::nullopt;
    auto bytes = sfs::read_start(file->file, file->stamp.size, text_cap);
    if (!bytes) return std::nullopt;
    return kestrum_scan::subs::to_vtt(name, kestrum_sys::unicode::lenient(*bytes));
}

}  // namespace kestrum_launcher::assets
