#pragma once
// The health check: a read-only inspection of a stick or a source that lists what looks
// wrong, at three levels, as data (for the API) and as the `doctor` command's text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrum_scan/entry.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::doctor {

// How serious a finding is; ordered.
enum class Level : std::uint8_t { Info = 0, Warn = 1, Error = 2 };

// "info", "warn" or "error", as reports and the JSON answer write it.
std::string_view name(Level level);

// One finding: the whole line and its level.
struct Finding {
    std::string text;
    Level level = Level::Info;
    bool operator==(const Finding&) const = default;
};

using Findings = std::vector<Finding>;

// The files below the folder under inspection, each with its metadata (following links) read
// once for all the checks that need a type or a size.
class Files {
public:
    // Reads the metadata of each root-relative ("/"-separated) path below the folder.
    Files(std::filesystem::path folder, std::vector<std::string> paths);
    // The index points into the paths, which a copy would not share.
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::string>& paths() const { return paths_; }
    // The metadata of the i-th path; absent when it could not be read.
    const std::optional<kestrum_sys::fs::Meta>& meta(std::size_t i) const { return metas_[i]; }
    // The metadata of any root-relative path: the one already read when the path is listed,
    // else read now.
    std::optional<kestrum_sys::fs::Meta> meta_of(std::string_view path) const;

private:
    std::filesystem::path folder_;
    std::vector<std::string> paths_;
    std::vector<std::optional<kestrum_sys::fs::Meta>> metas_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// Everything that looks wrong below the folder, Error first, then Warn, then Info, each level
// in the order of the checks. Never writes, never fails.
Findings check(const std::filesystem::path& folder);

// Appends "{n} {title}: {first three items}[, ...]" when there are items; nothing otherwise.
void push(Findings& findings, Level level, std::string_view title, const std::vector<std::string>& items);

// A seam for tests: check with a hook between its stages, not meant for other callers.
namespace imp {
// check, telling `between` the name of each stage as it begins (tests pull the stick there).
Findings check(const std::filesystem::path& folder, const std::function<void(std::string_view)>& between);
}  // namespace imp

}  // namespace kestrum_manager::doctor

namespace kestrum_manager::doctor::report_text {

// The `doctor` command's text (one line per finding and a closing line, without a final line
// feed) and whether no finding is an Error.
std::pair<std::string, bool> report(const std::filesystem::path& folder);

}  // namespace kestrum_manager::doctor::report_text

namespace kestrum_manager::doctor::space {

// Media files stored more than once: the items ("copy = first", in byte order) and the bytes
// the copies take.
struct Twice {
    std::vector<std::string> items;
    std::uint64_t spent = 0;
};

// Compares the media files worth comparing among those of one size, each read at most once,
// and sets opened[i] for each file it could open (one flag per path of `files`).
Twice twice(const Files& files, std::vector<bool>& opened);

// Appends the storage findings: the files stored twice as `twice` found them, files over
// 4 GiB and paths over 240 characters.
void check(const Files& files, const Twice& twice, Findings& findings);

}  // namespace kestrum_manager::doctor::space

namespace kestrum_manager::doctor::unused {

// Files under media/ that the launcher never shows, and lyrics or subtitles nothing uses; both
// in walk order.
std::pair<std::vector<std::string>, std::vector<std::string>> find(
    const std::vector<std::string>& paths, const std::vector<kestrum_scan::entry::Entry>& entries);

}  // namespace kestrum_manager::doctor::unused

namespace kestrum_manager::doctor::playable {

// Appends the videos whose container or codec a browser may not play.
void check(const std::filesystem::path& folder, const std::vector<kestrum_scan::entry::Entry>& entries,
           Findings& findings);

}  // namespace kestrum_manager::doctor::playable

namespace kestrum_manager::doctor::chapters {

// Appends the tracks of five minutes or more with a chapter at or past their end.
void check(const std::filesystem::path& folder, const std::vector<kestrum_scan::entry::Entry>& entries,
           Findings& findings);

}  // namespace kestrum_manager::doctor::chapters

namespace kestrum_manager::doctor::numbers {

// Appends the album findings: track numbers used twice, placeholder artist or album, partial
// numbering, artists spelled two ways.
void check(const std::vector<kestrum_scan::entry::Entry>& entries, Findings& findings);

// The key under which spellings of one artist meet: lower case, a leading "the " dropped,
// letters and digits only.
std::string spelled_twice(std::string_view artist);

}  // namespace kestrum_manager::doctor::numbers
