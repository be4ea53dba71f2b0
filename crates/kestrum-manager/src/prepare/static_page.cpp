/*
 * Turns a media folder into one that carries its own player page. A scan becomes a library in
 * memory, embedded pictures are saved as files, and subtitle, lyric and chapter texts are gathered
 * into the library. The page files are then put beside the media, and library.js, which holds the
 * library as script, comes last. The loops change the library in place, so they have to run before
 * it is serialised. A failed write ends the run with a message and leaves the files written so
 * far.
 */
#include "kestrum_manager/prepare/static_page.hpp"

#include <array>

#include "kestrum_assets/assets.hpp"
#include "kestrum_lib/json.hpp"
#include "kestrum_lib/model.hpp"
#include "kestrum_manager/prepare/fsinfo/names.hpp"
#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/lyrics.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_scan/subs.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::static_page {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace {

// In the order of the page's own file table.
constexpr std::array<std::string_view, 25> page_files = {
    "index.html",  "app.css",      "dock.css",  "vctl.css", "splash.css", "app.js",     "search.js",
    "nav.js",      "player.js",    "dock.js",   "vctl.js",  "lyrics.js",  "posters.js", "np.js",
    "chapters.js", "playlists.js", "favs.js",   "queue.js", "spots.js",   "slides.js",  "epub.js",
    "docs.js",     "errors.js",    "splash.js", "load.js",
};

// Limit of 4 MiB handed to the read of a subtitle or lyric file, whose text ends up inside
// library.js.
constexpr std::uint64_t inline_cap = 4 * 1024 * 1024;
// A known length of 299 seconds or less skips the chapter read.
constexpr std::uint32_t chapter_floor_secs = 299;

// Types not listed here, image/jpeg among them, get jpg.
std::string_view picture_ext(std::string_view mime) {
    if (mime == "image/png") return "png";
    if (mime == "image/webp") return "webp";
    if (mime == "image/gif") return "gif";
    return "jpg";
}

// A cover name the stick could not hold (FAT counts UTF-16 units, Linux bytes).
bool name_too_long(std::string_view rel) {
    auto name = kestrum_sys::relpath::name_of(rel);
    return !fsinfo::names::fits(name);
}

}  // namespace

std::expected<void, std::string> put(const stdfs::path& path, std::string_view bytes) {
    if (auto made = sysfs::make_dirs(path.parent_path()); !made) return made;
    return sysfs::replace_whole(path, bytes);
}

// An unreadable file gives no text instead of an error, so one bad subtitle does not end the run.
std::optional<std::string> vtt(const stdfs::path& file) {
    auto bytes = sysfs::read_head(file, inline_cap);
    if (!bytes) return std::nullopt;
    return kestrum_scan::subs::to_vtt(sysfs::to_utf8(file), kestrum_sys::unicode::lenient(*bytes));
}

// An error means the picture could not be written, an empty optional that the track goes without a
// cover, and a value is the cover's path relative to the folder.
std::expected<std::optional<std::string>, std::string> extract(const stdfs::path& folder, std::string_view track,
                                                               std::vector<std::string>& written) {
    auto pic = kestrum_scan::tags::picture(sysfs::below(folder, track));
    if (!pic) return std::nullopt;
    std::string_view inner = track;
    if (inner.starts_with("media/")) inner.remove_prefix(6);
    // The picture's extension follows the whole track name: media/music/a.mp3 with a PNG becomes
    // cache/covers/embedded/music/a.mp3.png, so a.mp3 and a.flac do not share a cover.
    std::string rel = "cache/covers/embedded/" + std::string(inner) + "." + std::string(picture_ext(pic->first));
    // Too long a name would fail the whole pack (or the later copy); the track keeps no cover.
    if (name_too_long(rel)) return std::nullopt;
    auto path = sysfs::below(folder, rel);
    // A cover file already there is reused by its name and is not added to written.
    if (auto meta = sysfs::stat(path); meta && meta->type == sysfs::Type::file) return rel;
    if (auto w = put(path, pic->second); !w) return std::unexpected(rel + ": " + w.error());
    written.push_back(rel);
    return rel;
}

std::expected<std::vector<std::string>, std::string> write(const stdfs::path& folder) {
    auto scan = kestrum_scan::scan(folder);
    auto lib = kestrum_lib::model::Library::from_scan(std::move(scan));
    std::vector<std::string> written;

    for (auto& artist : lib.artists) {
        for (auto& album : artist.albums) {
            auto art = std::move(album.art);
            // A moved-from optional still holds a value, so it has to be emptied explicitly.
            album.art.reset();
            // A cover the scan already found wins over the embedded picture.
            if (art && !album.cover) {
                auto cover = extract(folder, *art, written);
                if (!cover) return std::unexpected(cover.error());
                album.cover = *cover;
            }
            for (auto& track : album.tracks) {
                // The text after the six characters of cover/ is the track that holds the picture.
                // If that track yields none, the poster is cleared.
                if (track.poster && track.poster->starts_with("cover/")) {
                    auto poster = extract(folder, std::string_view(*track.poster).substr(6), written);
                    if (!poster) return std::unexpected(poster.error());
                    track.poster = *poster;
                }
                // lrc names either a lyric file or a file whose tags hold the lyrics. Both kinds
                // are stored under that same path.
                if (track.lrc) {
                    std::optional<std::string> text;
                    if (kestrum_scan::lyrics::is_lrc(*track.lrc)) {
                        text = vtt(sysfs::below(folder, *track.lrc));
                    } else if (auto tags = kestrum_scan::tags::read(sysfs::below(folder, *track.lrc))) {
                        text = tags->lyrics;
                    }
                    if (text) lib.texts[*track.lrc] = std::move(*text);
                }
                // A track of unknown length is read too, since it may be long.
                if (!track.secs || *track.secs > chapter_floor_secs) {
                    auto list = kestrum_scan::chapters::read(sysfs::below(folder, track.rel));
                    if (auto json = kestrum_lib::json::chapters(list)) lib.chapters[track.rel] = std::move(*json);
                }
                for (const auto& sub : track.subs)
                    if (auto text = vtt(sysfs::below(folder, sub.path))) lib.texts[sub.path] = std::move(*text);
            }
        }
    }

    auto files = kestrum_assets::player_page();
    for (auto name : page_files) {
        const kestrum_assets::File* found = nullptr;
        for (const auto& f : files)
            if (f.name == name) found = &f;
        // Checked by name, so a missing asset stops the run before library.js is written.
        if (!found) return std::unexpected("this build carries no player page file " + std::string(name));
        if (auto w = put(sysfs::below(folder, name), found->bytes); !w)
            return std::unexpected(std::string(name) + ": " + w.error());
        written.emplace_back(name);
    }

    auto js = "window.KQ_LIBRARY = " + lib.to_json() + ";\n";
    if (auto w = put(folder / "library.js", js); !w) return std::unexpected("library.js: " + w.error());
    written.emplace_back("library.js");
    return written;
}

}  // namespace kestrum_manager::static_page
