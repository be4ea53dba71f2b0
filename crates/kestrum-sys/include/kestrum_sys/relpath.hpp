#pragma once
// Root-relative paths as text: UTF-8 with "/" between the parts, the way paths inside a stick
// or a source are written ("media/music/Artist/Album/01 Song.mp3"). Nothing here touches a
// file; every result is a view into the text given.
#include <optional>
#include <string_view>
#include <vector>

namespace kestrum_sys::relpath {

// The text before the last "/": "a/b/c.mp3" gives "a/b"; a path without "/" gives "".
std::string_view folder_of(std::string_view path);
// The text after the last "/": "a/b/c.mp3" gives "c.mp3"; a path without "/" is its own name.
std::string_view name_of(std::string_view path);
// The name without its last "." and what follows: "a/b.c.mp3" gives "b.c", ".srt" gives "";
// a name without "." is its own stem.
std::string_view stem_of(std::string_view path);
// The path with its name's extension and that "." cut off: "a/b.c.mp3" gives "a/b.c"; "a.b/c"
// stays as it is (the "." is in a folder's name).
std::string_view drop_extension(std::string_view path);
// The text after the name's last ".", as written: "a/c.MP3" gives "MP3", "a/c." gives "";
// nothing when the name holds no ".".
std::optional<std::string_view> extension_of(std::string_view path);
// Whether the name's extension is `ext` in any ASCII letter case ("MP3" is "mp3").
bool has_extension(std::string_view path, std::string_view ext);
// The texts between the "/"s, empty ones kept: "a//b/" gives "a", "", "b", "".
std::vector<std::string_view> parts(std::string_view path);

}  // namespace kestrum_sys::relpath
