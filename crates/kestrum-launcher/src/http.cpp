#include "kestrum_launcher/http.hpp"

#include "kestrum_scan/walk.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

#include <array>
#include <string>
#include <utility>

namespace kestrum_launcher::http {

namespace sfs = kestrum_sys::fs;

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

namespace {

using kestrum_sys::text::decimal;

// The canonical path through the open handle where the system offers it (links and
// junctions resolved by the system itself), else by path. Only folders and regular files
// are kept, told by the one metadata read of the open handle; the open itself never waits
// on a named pipe.
std::optional<sfs::stdfs::path> canonical_of(const sfs::stdfs::path& p, sfs::Type want, sfs::File* keep = nullptr,
                                             sfs::Stamp* stamp = nullptr) {
    sfs::Stamp st;
    auto f = sfs::File::open_read(p, st);
    if (!f || st.type != want) return std::nullopt;
    auto fp = f->final_path();
    if (!fp) fp = sfs::canonical(p);
    if (fp && keep) *keep = std::move(*f);
    if (fp && stamp) *stamp = st;
    return fp;
}

// The canonical form of a base folder, worked out once per thread and base. A base later
// swapped for a link elsewhere keeps its first form, so files through the link fall outside
// it and are refused.
std::optional<sfs::stdfs::path> canonical_base(const sfs::stdfs::path& base) {
    thread_local sfs::stdfs::path asked, known;
    if (!known.empty() && asked == base) return known;
    auto c = canonical_of(base, sfs::Type::dir);
    if (c) {
        asked = base;
        known = *c;
    }
    return c;
}

// Whether a name below the base, as the system resolved it, is hidden. On Windows a request
// may name a folder by its short 8.3 name; the resolved path holds the long name, so the
// hidden rule holds whichever name was asked for (and whatever a link leads to).
bool hidden_below(const sfs::stdfs::path& base, const sfs::stdfs::path& p) {
    // Expects p to lie inside base: it steps over as many components as the base has and tests
    // what remains.
    auto pb = p.begin();
    for (auto b = base.begin(); b != base.end() && pb != p.end(); ++b)
        if (!b->empty()) ++pb;
    for (; pb != p.end(); ++pb)
        if (kestrum_scan::walk::hidden(sfs::to_utf8(*pb))) return true;
    return false;
}

}  // namespace

// Accepts a single range and returns inclusive ends. With size 50, "bytes=10-99" gives 10 to 49,
// "bytes=10-" gives 10 to 49 and "bytes=-10" gives 40 to 49. An empty result covers both a
// malformed value and one that lies outside the file.
std::optional<Range> range(std::string_view value, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (value.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = value.substr(prefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || rest.find(',') != std::string_view::npos) return std::nullopt;
    // An empty file has no last byte, and size - 1 below would wrap around.
    if (size == 0) return std::nullopt;
    std::string_view a = trim_ows(rest.substr(0, dash)), b = trim_ows(rest.substr(dash + 1));
    Range r;
    if (!a.empty()) {
        auto first = decimal(a);
        if (!first) return std::nullopt;
        r.first = *first;
        if (b.empty()) {
            r.last = size - 1;
        } else {
            auto last = decimal(b);
            if (!last) return std::nullopt;
            r.last = std::min(*last, size - 1);
        }
    } else {
        auto n = decimal(b);
        if (!n) return std::nullopt;
        // A suffix longer than the file means the whole file: with size 50, "-80" gives first 0.
        r.first = size - std::min(*n, size);
        r.last = size - 1;
    }
    // Also rejects a suffix of 0, which puts first at size, and reversed ends such as 5-3.
    if (r.first >= size || r.last < r.first) return std::nullopt;
    return r;
}

std::string_view content_type(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> table{{
        {"html", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"mp3", "audio/mpeg"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"m4a", "audio/mp4"},
        {"m4b", "audio/mp4"},
        {"aac", "audio/mp4"},
        {"wav", "audio/wav"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"webm", "video/webm"},
        {"weba", "audio/webm"},
        {"mka", "audio/x-matroska"},
        {"mkv", "video/x-matroska"},
        {"mov", "video/quicktime"},
        {"avi", "video/x-msvideo"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"webp", "image/webp"},
        {"gif", "image/gif"},
        {"avif", "image/avif"},
        {"pdf", "application/pdf"},
        {"vtt", "text/vtt; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"epub", "application/epub+zip"},
    }};
    constexpr std::string_view unknown = "application/octet-stream";
    const std::string ext = kestrum_sys::unicode::ascii_lower(kestrum_sys::relpath::extension_of(name).value_or(""));
    for (const auto& [e, type] : table)
        if (e == ext) return type;
    return unknown;
}

// Pages, styles and scripts found on the stick get the generic binary type, so a browser that
// opens one offers a download instead of rendering it under the launcher's own origin.
std::string_view stick_type(std::string_view name) {
    std::string_view t = content_type(name);
    if (t.starts_with("text/html") || t.starts_with("text/css") || t.starts_with("text/javascript"))
        return "application/octet-stream";
    return t;
}

std::optional<std::filesystem::path> media_path(const std::filesystem::path& root, std::string_view url_path) {
    auto r = media_file(root, url_path);
    if (!r) return std::nullopt;
    // Only the path is kept; the handle opened for the checks goes away with r.
    return std::move(r->path);
}

std::optional<Resolved> media_file(const std::filesystem::path& root, std::string_view url_path) {
    std::filesystem::path base;
    std::string_view rest;
    if (url_path.starts_with("/media/")) {
        base = root / "media";
        rest = url_path.substr(7);
    } else if (url_path.starts_with("/cache/covers/")) {
        base = root / "cache" / "covers";
        rest = url_path.substr(14);
    } else {
        return std::nullopt;
    }
    auto decoded = kestrum_sys::text::percent_decode(rest, kestrum_sys::text::Percent::strict);
    if (!decoded || !kestrum_sys::unicode::is_valid(*decoded)) return std::nullopt;
    std::filesystem::path joined = base;
    std::string_view d = *decoded;
    while (true) {
        auto slash = d.find('/');
        std::string_view seg = d.substr(0, slash);
        if (seg.empty() || seg == "." || seg == ".." || kestrum_scan::walk::hidden(seg) ||
            seg.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
            return std::nullopt;
        joined /= sfs::from_utf8(seg);
        if (slash == std::string_view::npos) break;
        d.remove_prefix(slash + 1);
    }
    auto cbase = canonical_base(base);
    if (!cbase) return std::nullopt;
    Resolved r;
    auto cfile = canonical_of(joined, sfs::Type::file, &r.file, &r.stamp);
    if (!cfile || !sfs::inside(*cfile, *cbase, sfs::Itself::outside) || hidden_below(*cbase, *cfile))
        return std::nullopt;
    r.path = std::move(*cfile);
    return r;
}

}  // namespace kestrum_launcher::http
