#pragma once
// The import: sorting the media of an old computer's folder (`from`) into a source folder laid
// out like a stick. Planning reads both folders and writes nothing; running the plan copies
// every file verified and writes the rewritten playlists, never replacing anything.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_scan/walk.hpp"

namespace kestrum_manager::import::names {

// The name made safe for FAT and Windows volumes: never empty, never starting with ".", at
// most 255 UTF-16 units and at most 255 UTF-8 bytes, so Linux file systems hold it too.
std::string safe(std::string_view name);
// The path without the extension of its last component ("a/b.tar.gz" gives "a/b.tar").
std::string_view stem(std::string_view path);
// The folder before the last "/" (none without one) and the file name after it.
std::pair<std::optional<std::string_view>, std::string_view> split(std::string_view path);

}  // namespace kestrum_manager::import::names

namespace kestrum_manager::import::guess {

// What a path below `from` suggests about a music file.
struct Guess {
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::uint32_t> disc;
    std::optional<std::uint32_t> track;
    bool operator==(const Guess&) const = default;
};

// Artist and album from the two folders above the file (or above its disc folder), disc from
// a folder such as "CD2", track and title from the file name.
Guess guess(std::string_view path);
// False for an empty or generic folder name ("Music", "My Documents", "Downloads" ...).
bool named(std::string_view folder);

}  // namespace kestrum_manager::import::guess

namespace kestrum_manager::import {

namespace dupes {
// An earlier file of this import, by its path below `from`.
struct Earlier {
    std::string path;
    bool operator==(const Earlier&) const = default;
};
// A file already in the source, by its path below the source ("media/...").
struct InSource {
    std::string path;
    bool operator==(const InSource&) const = default;
};
// Which file a duplicate repeats.
using Same = std::variant<Earlier, InSource>;
// "same file as {}" or "already in the source as {}".
std::string why(const Same& same);
}  // namespace dupes

// A file to copy: its path below `from` and its target below the source ("media/...").
struct Copy {
    std::string from, to;
    bool operator==(const Copy&) const = default;
};
// A file or playlist left out, with the reason.
struct Skip {
    std::string from, why;
    bool operator==(const Skip&) const = default;
};
// A playlist to write: its path below `from`, its target below the source and its new text.
struct List {
    std::string from, to, text;
    bool operator==(const List&) const = default;
};

// What an import would do.
struct Plan {
    std::vector<Copy> copy;
    std::vector<Skip> skip;
    std::vector<List> lists;
    bool operator==(const Plan&) const = default;
};

// Plans the import of `from` into the source (both canonical); reads, never writes. When
// `left` is given it receives what the walk of `from` left out.
Plan plan(const std::filesystem::path& from, const std::filesystem::path& source,
          kestrum_scan::walk::Left* left = nullptr);

// The one line counting what the walk left out ("left out: 2 hidden names, 1 link"); nothing
// when it left nothing out.
std::optional<std::string> left_line(const kestrum_scan::walk::Left& left);
// Every name the walk left out, by path, with its reason ("hidden name", "link", ...).
std::vector<Skip> left_out(const kestrum_scan::walk::Left& left);
// One line per name the walk left out, by path: "left out {path}: {why}", the path with
// its control characters shown.
std::vector<std::string> left_names(const kestrum_scan::walk::Left& left);

}  // namespace kestrum_manager::import

namespace kestrum_manager::import::lists {

// The "/"-separated path leading from the folder to the target, both relative to one root.
std::string relative(std::string_view folder, std::string_view target);

}  // namespace kestrum_manager::import::lists

namespace kestrum_manager::import::run {

// The failure of a target that something else created while the import ran.
inline constexpr const char* appeared = apply::appeared;

// Both folders made canonical, or the one-line refusal: a folder that cannot be resolved, a
// source without kestrum.toml, a source on a mounted stick volume, overlapping folders.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> check(
    const std::filesystem::path& from, const std::filesystem::path& source,
    const std::vector<std::filesystem::path>& mounts);

// The `import` command: checks, plans, prints the plan and with `yes` carries it out; the
// message for the command line's failure path.
std::expected<void, std::string> cli(const std::filesystem::path& from, const std::filesystem::path& source, bool yes,
                                     const std::vector<std::filesystem::path>& mounts);

// What carrying out a plan did.
struct Written {
    std::uint64_t files = 0;  // copied or written, verified
    std::uint64_t bytes = 0;
    std::vector<std::pair<std::string, std::string>> failures;  // (target, reason), in order
};

// Copies the plan's files, then writes its playlists, each only where nothing is at its target
// yet; `starting` is told each target first. One failure never stops the rest.
Written write_plan(const Plan& plan, const std::filesystem::path& from, const std::filesystem::path& source,
                   const std::function<void(const std::string&)>& starting);

// Writes the playlist text through its apply::temp_path, synced and read back, then renamed to the
// final name only when nothing is there; the bytes written, or the error.
std::expected<std::uint64_t, apply::Error> write_one(const std::filesystem::path& final_path, std::string_view text);

}  // namespace kestrum_manager::import::run
