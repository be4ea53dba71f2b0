/*
 * Examines a source or stick folder by reading and gathers what it finds as levelled findings. The
 * check scans the media for entries, walks the whole folder for names, and takes one snapshot of
 * the files' metadata that the later stages share. Helpers mostly return lists of paths, and push
 * folds each list into a single finding. Between stages the check tests whether the folder is
 * still there and, if not, ends early. The findings are then ordered by level, and the report
 * turns them into printable text and a pass or fail flag.
 */
#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_manager/doctor/doctor.hpp"

#include <algorithm>
#include <set>

#include "kestrum_manager/prepare/fsinfo.hpp"
#include "kestrum_manager/prepare/fsinfo/names.hpp"
#include "kestrum_scan/index.hpp"
#include "kestrum_scan/playlist.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_scan/walk.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::doctor {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
using kestrum_scan::entry::Kind;

std::string_view name(Level level) {
    switch (level) {
        case Level::Info:
            return "info";
        case Level::Warn:
            return "warn";
        case Level::Error:
            return "error";
    }
    // Reached only by a value that no case names; without it such a value would run off the end of
    // the function.
    return "info";
}

// Keeps metas_ in step with paths_: position i in one belongs to position i in the other, and
// index_ leads from a path to that position. The loop reads the member paths_, since the parameter
// has been moved from by then.
Files::Files(stdfs::path folder, std::vector<std::string> paths)
    : folder_(std::move(folder)), paths_(std::move(paths)) {
    metas_.reserve(paths_.size());
    index_.reserve(paths_.size());
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        metas_.push_back(sysfs::stat(folder_ / sysfs::from_utf8(paths_[i])));
        index_.emplace(paths_[i], i);
    }
}

// A listed path is answered from the snapshot, so a failed stat stays a failure and is not tried
// again. Other paths are looked up on the disk at the time of the call.
std::optional<sysfs::Meta> Files::meta_of(std::string_view path) const {
    if (auto it = index_.find(path); it != index_.end()) return metas_[it->second];
    return sysfs::stat(folder_ / sysfs::from_utf8(path));
}

// An empty list adds nothing, so callers push without testing first. Five items a to e under the
// title "empty files" give "5 empty files: a, b, c, ...": the full count, but three names at most.
void push(Findings& findings, Level level, std::string_view title, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string text = std::to_string(items.size()) + " " + std::string(title) + ": ";
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
        if (i) text += ", ";
        text += items[i];
    }
    if (items.size() > 3) text += ", ...";
    findings.push_back({std::move(text), level});
}

namespace {

bool is_type(const stdfs::path& p, sysfs::Type type) {
    auto m = sysfs::stat(p);
    return m && m->type == type;
}

Findings sorted(Findings f) {
    // Higher levels go first; the stable sort keeps findings of one level in the order the check
    // made them.
    std::stable_sort(f.begin(), f.end(), [](const Finding& a, const Finding& b) { return a.level > b.level; });
    return f;
}

// Files and folders the check could not read: folders the walk could not list, files whose
// metadata or contents cannot be opened; those in `opened` were opened already.
std::vector<std::string> unreadable(const Files& files, const kestrum_scan::walk::Left& left,
                                    const std::vector<bool>& opened) {
    // The flags in opened are matched to paths by position, so they must come from the same Files
    // object.
    std::vector<std::string> out = left.unreadable_folders;
    for (std::size_t i = 0; i < files.paths().size(); ++i) {
        const auto& p = files.paths()[i];
        const auto& m = files.meta(i);
        if (!m) {
            out.push_back(p);
        } else if (m->type == sysfs::Type::file && !opened[i]) {
            // Tried for regular files only: the list also holds pipes and devices, and opening a
            // pipe that has no writer can block.
            if (!sysfs::File::open_read(files.folder() / sysfs::from_utf8(p))) out.push_back(p);
        }
    }
    return out;
}

// A file whose metadata could not be read has no known size and is not counted as empty.
std::vector<std::string> empty_entries(const Files& files, const std::vector<kestrum_scan::entry::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        auto m = files.meta_of(e.path);
        if (m && m->size == 0) out.push_back(e.path);
    }
    return out;
}

std::vector<std::string> no_length(const std::vector<kestrum_scan::entry::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if ((e.kind == Kind::Music || e.kind == Kind::Video) && !e.secs) out.push_back(e.path);
    return out;
}

std::vector<std::string> loud(const std::vector<kestrum_scan::entry::Entry>& entries) {
    // Gains are in hundredths of a decibel, so 2000 is 20 dB. Exactly 2000 or -2000 passes and
    // 2001 is listed; an absent gain is never beyond.
    auto beyond = [](const std::optional<std::int32_t>& g) { return g && (*g > 2000 || *g < -2000); };
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (beyond(e.track_gain) || beyond(e.album_gain)) out.push_back(e.path);
    return out;
}

// Gives at most one finding out of three cases. When stale gives a list, that list decides, and an
// empty one means no finding. Without a list, an index that exists as a regular file is reported
// as unreadable. Otherwise nothing has been packed, and every entry in the music and video
// sections is named.
void cache_finding(const Files& files, const std::vector<kestrum_scan::entry::Entry>& entries, Findings& f) {
    auto stale = kestrum_scan::index::stale(files.folder(), entries, [&](std::string_view p) {
        auto m = files.meta_of(p);
        return m ? std::optional(m->size) : std::nullopt;
    });
    if (stale) return push(f, Level::Info, "files cache/index.tsv no longer matches (pack again)", *stale);
    if (auto m = files.meta_of("cache/index.tsv"); m && m->type == sysfs::Type::file)
        return push(f, Level::Info, "unreadable", {"cache/index.tsv"});
    std::vector<std::string> unpacked;
    for (const auto& e : entries)
        if (e.section == Kind::Music || e.section == Kind::Video) unpacked.push_back(e.path);
    push(f, Level::Info, "files not packed (pack again)", unpacked);
}

// One track with a cover, as a file or in its tags, covers its whole album: of ten tracks sharing
// artist and album, nine may lack one. The sets name each album once, in sorted order.
std::vector<std::string> coverless(const std::vector<kestrum_scan::entry::Entry>& entries) {
    std::set<std::string> albums, covered;
    for (const auto& e : entries) {
        if (e.section != Kind::Music) continue;
        auto key = e.artist + " / " + e.album;
        // This copies the key, so it must come before the line that moves the key into albums.
        if (e.cover || e.cover_in_tags) covered.insert(key);
        albums.insert(std::move(key));
    }
    std::vector<std::string> out;
    for (const auto& a : albums)
        if (!covered.contains(a)) out.push_back(a);
    return out;
}

// The walk's file list with the pipes, sockets and devices it leaves out put back in walk
// order: nothing reads them, but their names are the stick's as much as any file's.
std::vector<kestrum_scan::walk::Components> with_specials(std::vector<kestrum_scan::walk::Components> files,
                                                          const kestrum_scan::walk::Left& left,
                                                          std::set<std::string>& special) {
    for (const auto& n : left.names) {
        if (n.why != kestrum_scan::walk::Why::special) continue;
        special.insert(n.path);
        auto parts = kestrum_sys::relpath::parts(n.path);
        files.emplace_back(parts.begin(), parts.end());
    }
    // Paths are compared component by component, not as joined text: a/b comes before a-b here,
    // although "-" sorts before "/" as a byte.
    std::sort(files.begin(), files.end());
    return files;
}

// The names the walk left out for one reason.
std::vector<std::string> left_out(const kestrum_scan::walk::Left& left, kestrum_scan::walk::Why why) {
    std::vector<std::string> out;
    for (const auto& n : left.names)
        if (n.why == why) out.push_back(n.path);
    return out;
}

// What the launcher ignores: the unused check's list of files, and every pipe, socket or
// device under media/, which the scan never makes an entry of whatever its name says.
std::vector<std::string> ignored(const std::vector<std::string>& paths, const std::vector<std::string>& files,
                                 const std::set<std::string>& special) {
    // Without specials the list goes back as it came. Otherwise it is rebuilt by going through
    // paths, which keeps walk order and names a path once even if both conditions hold. A pipe at
    // media/x is added, one at cache/x is not.
    if (special.empty()) return files;
    std::set<std::string_view> listed(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (listed.contains(p) || (special.contains(p) && p.starts_with("media/"))) out.push_back(p);
    return out;
}

// Whether the folder is still there on the volume it was on when the check began.
struct Presence {
    stdfs::path folder;
    // Initialised from folder, so folder must stay declared above it.
    std::optional<std::uint64_t> volume = sysfs::volume_id(folder);
    bool gone() const {
        if (!is_type(folder, sysfs::Type::dir)) return true;
        // A pulled stick can leave its empty mount folder behind, which then belongs to another
        // volume; the changed id reveals that. An id that can no longer be read also counts as
        // gone, while one unknown from the start leaves only the folder test.
        return volume && sysfs::volume_id(folder) != volume;
    }
};

}  // namespace

namespace imp {

// Runs the stages in a fixed order, calling between, if given, with the stage's name before each
// one. A missing media/ folder ends the check before the first stage; the findings need no sorting
// there, as both possible ones are errors.
Findings check(const stdfs::path& folder, const std::function<void(std::string_view)>& between) {
    Findings f;
    auto stage = [&](std::string_view name) {
        if (between) between(name);
    };
    // Remembered so that a missing file gives its own error without a second finding about the
    // missing label.
    const bool settings = is_type(folder / "kestrum.toml", sysfs::Type::file);
    if (!settings) f.push_back({"no kestrum.toml (run `new` on a source, then `apply`)", Level::Error});
    if (!is_type(folder / "media", sysfs::Type::dir)) {
        f.push_back({"no media/ folder", Level::Error});
        return f;
    }
    Presence presence{folder};
    // A stick pulled out midway: what was found so far, and an Error saying the list is cut short.
    auto vanished = [&] {
        // Not a plain test: it also adds the error, so a true result must be followed by a return,
        // or a later call would add it again.
        if (!presence.gone()) return false;
        f.push_back(
            {"the folder went away during the check (stick pulled out?); the findings stop here", Level::Error});
        return true;
    };

    stage("scan");
    auto scan = kestrum_scan::scan(folder);
    if (settings && !scan.config.get("label"))
        f.push_back({"kestrum.toml has no label, so `apply` cannot target it", Level::Warn});
    if (!is_type(folder / "launcher", sysfs::Type::dir))
        f.push_back({"no launcher/ folder (nothing to double-click)", Level::Warn});
    if (vanished()) return sorted(std::move(f));

    stage("walk");
    kestrum_scan::walk::Left left;
    std::set<std::string> special;
    std::vector<std::string> walked;
    // The walk fills left while the arguments are being evaluated; with_specials takes it by
    // reference and so sees the finished list. It fills special in turn, which the later stages
    // need.
    for (const auto& comps : with_specials(kestrum_scan::walk::files(folder, left), left, special))
        walked.push_back(kestrum_scan::walk::joined(comps));
    // Metadata is read once here, after the walk. From this point walked is moved from, and paths
    // refers to the list inside files.
    const Files files(folder, std::move(walked));
    const auto& paths = files.paths();
    if (vanished()) return sorted(std::move(f));

    stage("files");
    // The duplicate comparison opens most media files, so the unreadable check that follows
    // need not open them again; the duplicates' finding waits for the space stage.
    std::vector<bool> opened(paths.size());
    const auto stored = space::twice(files, opened);
    push(f, Level::Warn, "files or folders that could not be read (check the stick)", unreadable(files, left, opened));
    std::vector<std::string> parts, odd;
    for (const auto& p : paths) {
        if (p.ends_with(apply::temp_suffix)) parts.push_back(p);
        if (fsinfo::names::unsafe_path(p)) odd.push_back(p);
    }
    push(f, Level::Warn, "unfinished copies (re-run apply)", parts);
    push(f, Level::Warn, "names Windows/FAT cannot hold", odd);
    push(f, Level::Warn, "names that are not UTF-8, so no copy takes them (rename them)",
         left_out(left, kestrum_scan::walk::Why::unnamed));
    push(f, Level::Warn, "links, never followed, so what they point at is neither shown nor copied",
         left_out(left, kestrum_scan::walk::Why::link));
    // The launcher's scan counts its depth from media/, one level below this walk's root.
    kestrum_scan::walk::Left in_media;
    kestrum_scan::walk::files(folder / "media", in_media);
    auto deep = left_out(in_media, kestrum_scan::walk::Why::deep);
    for (auto& d : deep) d.insert(0, "media/");
    push(f, Level::Warn, "folders nested too deep: the launcher shows nothing in them (move their files up)", deep);
    push(f, Level::Warn, "names that differ only by case", fsinfo::case_clashes(paths));
    // Pipes, sockets and devices are kept from the unused check, and ignored puts those under
    // media/ back into its result.
    std::vector<std::string> regular;
    for (const auto& p : paths)
        if (!special.contains(p)) regular.push_back(p);
    auto [unshown, orphans] = unused::find(regular, scan.entries);
    push(f, Level::Warn, "files the launcher ignores", ignored(paths, unshown, special));
    push(f, Level::Warn, "lyrics or subtitles no track or video uses (rename to match it)", orphans);
    push(f, Level::Warn, "empty files", empty_entries(files, scan.entries));
    if (vanished()) return sorted(std::move(f));

    stage("space");
    space::check(files, stored, f);
    if (vanished()) return sorted(std::move(f));

    stage("media");
    kestrum_scan::playlist::Known known;
    for (const auto& e : scan.entries)
        if (e.section == Kind::Music || e.section == Kind::Video) known.insert(e.path);
    push(f, Level::Warn, "playlists with lost entries", kestrum_scan::playlist::io::audit(folder, paths, known));
    push(f, Level::Info, "tracks with no length shown", no_length(scan.entries));
    chapters::check(folder, scan.entries, f);
    playable::check(folder, scan.entries, f);
    numbers::check(scan.entries, f);
    push(f, Level::Warn,
         "tracks with ReplayGain beyond \xc2\xb1"
         "20 dB (bad tag?)",
         loud(scan.entries));
    cache_finding(files, scan.entries, f);
    push(f, Level::Info, "albums with no cover", coverless(scan.entries));
    vanished();  // adds its Error when the folder went away during the check
    return sorted(std::move(f));
}

}  // namespace imp

// The null callback becomes an empty function, which the stage helper skips.
Findings check(const stdfs::path& folder) { return imp::check(folder, nullptr); }

}  // namespace kestrum_manager::doctor

namespace kestrum_manager::doctor::report_text {

// Only an error makes the flag false; a folder with warnings alone still passes.
std::pair<std::string, bool> report(const std::filesystem::path& folder) {
    auto findings = check(folder);
    std::string text;
    bool ok = true;
    for (const auto& f : findings) {
        std::string level(name(f.level));
        // Pads "info" and "warn" to the five letters of "error", so the texts start in one column;
        // the "ok" line below is spaced to match.
        level.resize(5, ' ');
        text += level + " " + kestrum_sys::text::visible(f.text) + "\n";
        if (f.level == Level::Error) ok = false;
    }
    text += findings.empty() ? "ok    nothing to fix (read only; nothing written)" : "(read only; nothing written)";
    return {std::move(text), ok};
}

}  // namespace kestrum_manager::doctor::report_text
