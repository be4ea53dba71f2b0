#pragma once
// The health check: a read-only inspection of a stick or a source that lists what looks
// wrong, at three levels, as data (for the API) and as the `doctor` command's text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrum_scan/entry.hpp"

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

// Everything that looks wrong below the folder, Error first, then Warn, then Info, each level
// in the order of the checks. Never writes, never fails.
Findings check(const std::filesystem::path& folder);

// Appends "{n} {title}: {first three items}[, ...]" when there are items; nothing otherwise.
void push(Findings& findings, Level level, std::string_view title, const std::vector<std::string>& items);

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

// Appends the storage findings (files stored twice, files over 4 GiB, paths over 240
// characters) for the root-relative paths of every file below the folder.
void check(const std::filesystem::path& folder, const std::vector<std::string>& paths, Findings& findings);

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
