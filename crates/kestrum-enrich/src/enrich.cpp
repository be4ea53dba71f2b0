/*
 * Turns album folders without a cover into stored pictures and remembered outcomes. The record
 * file is the only state carried between runs: wanted() reads it to leave out finished folders,
 * and run() adds a line after each lookup that ends in a hit or a miss. Within run(), one() does
 * the search, the download and the storing, and a lookup that fails gets no line, so the folder is
 * wanted again next time. Callers go through consent() before run(), which does not check it.
 */
#include "kestrum_enrich/enrich.hpp"

#include <cstdio>

#include "kestrum_enrich/mb.hpp"
#include "kestrum_scan/covers.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_enrich {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
using kestrum_scan::entry::Kind;

namespace {

// The scan's placeholders: such an album cannot be looked up by name.
using kestrum_scan::entry::unknown_album;
using kestrum_scan::entry::unknown_artist;
// A record file larger than this is taken as unreadable rather than read whole.
constexpr std::uint64_t record_cap = 64 << 20;

// Gathered per album folder while the scan's entries go by; covered is only ever switched on.
struct Folder {
    std::string artist;
    std::string album;
    bool covered = false;
};

// A tab or line break would break the record file's lines.
bool recordable(std::string_view folder) { return folder.find_first_of("\t\r\n") == std::string_view::npos; }

}  // namespace

std::vector<Wanted> wanted(const stdfs::path& root, std::size_t* unrecordable) {
    auto done = read_index(root);
    auto scan = kestrum_scan::scan(root);
    std::map<std::string, Folder, std::less<>> folders;
    for (const auto& e : scan.entries) {
        if (e.section != Kind::Music || e.artist == unknown_artist || e.album == unknown_album) continue;
        // try_emplace leaves a known folder as it is, so the first usable entry names it: a folder
        // whose tracks name several artists is looked up under the first one's.
        auto [it, fresh] =
            folders.try_emplace(std::string(kestrum_sys::relpath::folder_of(e.path)), Folder{e.artist, e.album});
        // One entry with a picture settles the whole folder, even when its other tracks have none.
        if (e.cover || e.cover_in_tags) it->second.covered = true;
    }
    std::vector<Wanted> out;
    for (auto& [folder, f] : folders) {
        // A line of either status counts as done, so a hit whose picture was deleted later is not
        // fetched again.
        if (f.covered || done.contains(folder)) continue;
        if (!recordable(folder)) {
            // Counts only folders that would otherwise be wanted, and adds to the caller's value,
            // which therefore has to be initialised.
            if (unrecordable) ++*unrecordable;
            continue;
        }
        out.push_back({folder, std::move(f.artist), std::move(f.album)});
    }
    return out;
}

// The checks run in this order so that nothing is asked of the network while the switch is off or
// a base address is unusable.
std::expected<void, std::string> consent(const kestrum_scan::config::Config& settings, net::Net& net) {
    if (!settings.enrichment())
        return std::unexpected(std::string("enrichment is off: the stick's kestrum.toml needs `enrichment = true`"));
    if (auto bases = mb::check_bases(); !bases) return bases;
    if (!net.online())
        return std::unexpected(std::string("online check failed: nothing fetched, the stick stays as it is"));
    return {};
}

// The three results drive run(): an error is retried another time, an absent id is a lasting miss,
// and an id means the picture is already in place.
std::expected<std::optional<std::string>, std::string> one(const stdfs::path& root, std::string_view folder,
                                                           std::string_view artist, std::string_view album,
                                                           net::Net& net) {
    std::string search = mb::query_url(artist, album);
    auto answer = net.get(search, net::answer_cap);
    if (!answer) return std::unexpected(answer.error());
    // The search address always exists: "not found" there means something is wrong with the
    // service, not that the album is unknown, so it is retried another time.
    if (!*answer) return std::unexpected("HTTP 404 from " + search);
    auto id = mb::best(kestrum_sys::unicode::lenient(**answer));
    // A low score or an answer without a usable id ends here as a miss, not as an error.
    if (!id) return std::optional<std::string>();

    auto cover = net.get(mb::cover_url(*id), net::cover_cap);
    if (!cover) return std::unexpected(cover.error());
    // Unlike in the search, "not found" is an ordinary answer here: the group has no front image.
    if (!*cover) return std::optional<std::string>();
    const std::string& bytes = **cover;
    // A JPEG begins with the bytes FF D8. The size test comes first to keep both reads in range,
    // and the casts are needed because a signed char would never equal 0xFF.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::unexpected(std::string("cover is not a JPEG"));

    auto target = sysfs::below(root, kestrum_scan::covers::cached_cover(folder));
    if (auto w = write_atomic(target, bytes); !w) return std::unexpected(sysfs::to_utf8(target) + ": " + w.error());
    return id;
}

// The part file lies in the target's own folder, so the rename stays within one file system:
// "a/b.jpg" is written as "a/b.jpg.part" first. If that write fails, the target has not been
// touched.
std::expected<void, std::string> write_atomic(const stdfs::path& path, std::string_view bytes) {
    if (auto d = sysfs::make_dirs(path.parent_path()); !d) return d;
    auto part = path;
    part.replace_extension("jpg.part");
    // Synced before the rename, and so before the lookup is recorded: a stick pulled right
    // after never keeps a "hit" whose picture did not reach it.
    if (auto w = sysfs::write_whole(part, bytes, sysfs::Sync::yes); !w) return w;
    return sysfs::rename_over(part, path);
}

// The folder is written as given, so it must hold no tab or line break; wanted() has filtered
// those out. A miss gives "media/music/A/B TAB miss TAB LF", with an empty id.
std::expected<void, std::string> record(const stdfs::path& root, std::string_view folder, std::string_view status,
                                        std::string_view id) {
    auto file = sysfs::below(root, record_file);
    if (auto d = sysfs::make_dirs(file.parent_path()); !d) return d;
    auto f = sysfs::WFile::open_write(file, false);
    if (!f) return std::unexpected(f.error());
    // Without this the new line would be written over the record's beginning.
    if (auto s = f->seek_end(); !s) return s;
    std::string line;
    line.append(folder).append("\t").append(status).append("\t").append(id).append("\n");
    if (auto w = f->write(line); !w) return w;
    return f->close();
}

std::map<std::string, std::string, std::less<>> read_index(const stdfs::path& root) {
    std::map<std::string, std::string, std::less<>> out;
    auto text = sysfs::read_file(sysfs::below(root, record_file), record_cap);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto lf = rest.find('\n');
        // A last line without a line feed is still read: find gives npos, and substr then takes
        // all that is left.
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        auto tab = line.find('\t');
        // Blank lines and lines cut off before their first tab are passed over.
        if (tab == std::string_view::npos) continue;
        // Only the first tab splits, so the value keeps the status and the id together, as in "hit
        // TAB id".
        out.insert_or_assign(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
    }
    return out;
}

Report run(const stdfs::path& root, const std::vector<Wanted>& albums, net::Net& net,
           const std::function<void(const Wanted&)>& starting) {
    Report report;
    for (const auto& w : albums) {
        if (starting)
            starting(w);
        else
            kestrum_sys::proc::print(stdout, "look up " + kestrum_sys::text::visible(w.artist) + " / " +
                                                 kestrum_sys::text::visible(w.album) + "\n");
        // A failure is noted under its folder and the loop goes on with the next album.
        auto found = one(root, w.folder, w.artist, w.album, net);
        if (!found) {
            report.errors.emplace_back(w.folder, found.error());
            continue;
        }
        std::expected<void, std::string> r;
        if (*found) {
            ++report.hits;
            r = record(root, w.folder, "hit", **found);
        } else {
            ++report.misses;
            r = record(root, w.folder, "miss", "");
        }
        // The hit or miss stays counted even when its line could not be written; the error then
        // carries the record file's name instead of the folder's.
        if (!r) report.errors.emplace_back(std::string(record_file), r.error());
    }
    return report;
}

}  // namespace kestrum_enrich
