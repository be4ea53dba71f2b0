#pragma once
// Playlists found in the music and video sections, resolved against the library. Lists from
// other players (M3U/M3U8, PLS, XSPF, ASX, WPL, ZPL) are turned into plain entry lines and each
// line is matched to a library path: relative to the list's folder, then by parent folder and
// name, then by name alone (the last two only when exactly one library file fits).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum_scan::playlist {

struct Playlist {
    std::string name;                  // the file's stem
    std::string path;                  // root-relative
    std::vector<std::string> entries;  // resolved library paths, in playlist order

    bool operator==(const Playlist&) const = default;
};

// The library paths playlists may resolve to (music and video entries).
using Known = std::set<std::string, std::less<>>;

// Extension m3u8, xspf, m3u, pls, asx, wpl or zpl, ASCII case ignored.
bool is_playlist(std::string_view name);

// Entry lines of the text, in order, and how many lines were entries.
std::pair<std::vector<std::string>, std::size_t> parse_counted(std::string_view text, std::string_view folder,
                                                               const Known& known);
std::vector<std::string> parse(std::string_view text, std::string_view folder, const Known& known);

// Loads and resolves every listed playlist (root-relative paths, walk order). Unreadable
// lists, lists that resolve to nothing and lists that only repeat their own folder are
// dropped; the rest come sorted by lower-cased name, then path.
std::vector<Playlist> read_all(const std::filesystem::path& root, const std::vector<std::string>& lists,
                               const Known& known);

}  // namespace kestrum_scan::playlist

namespace kestrum_scan::playlist::io {

// The playlist's entry lines, one per line; none when the file cannot be read. Reads at most
// the first MiB.
std::optional<std::string> load(const std::filesystem::path& root, std::string_view rel);
// The FileN= values of a PLS list, in number order.
std::string pls_lines(std::string_view text);
// "<path> (<missing> of <lines> missing)" for each listed playlist with unresolved lines.
std::vector<std::string> audit(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               const Known& known);

}  // namespace kestrum_scan::playlist::io

namespace kestrum_scan::playlist::xml {

// The texts of the <location> elements, entities and percent escapes decoded.
std::string xspf_lines(std::string_view text);
// The href attributes of <ref> elements; "file:" values percent-decoded.
std::string asx_lines(std::string_view text);
// The src attributes of <media> elements.
std::string wpl_lines(std::string_view text);
// The values of one attribute of every element with the tag (both given in lower case),
// joined by line feeds; names match in any case, values keep theirs.
std::string tag_attrs(std::string_view text, std::string_view tag, std::string_view attr);
// XML's five named entities and numeric character references replaced.
std::string unentity(std::string_view text);
// %XX escapes decoded ("+" stays); the result made valid UTF-8.
std::string unpercent(std::string_view text);

}  // namespace kestrum_scan::playlist::xml
