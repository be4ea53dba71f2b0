#pragma once
// Which names and paths a stick's file system can hold. Pure functions of text: lengths are
// counted in UTF-16 units, as Windows counts them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_manager::plan {
struct Plan;
}

namespace kestrum_manager::fsinfo::names {

inline constexpr std::size_t name_limit = 255;
// Linux file systems count a name in bytes instead; a name written anywhere must fit both.
inline constexpr std::size_t name_byte_limit = 255;
inline constexpr std::size_t path_limit = 240;

// A FAT or Windows volume cannot hold the name: a forbidden character, a trailing blank or
// full stop, a reserved device name, or more than 255 units. The empty name is not unsafe.
bool unsafe_name(std::string_view name);
// A character no name may hold on a FAT or Windows volume: < > : " \ | ? * /, a control
// character, or one of U+007F to U+009F.
bool forbidden(char32_t c);
// CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without an extension, any ASCII case.
bool reserved(std::string_view name);
bool too_long(std::string_view name);
// At most 255 UTF-16 units and at most 255 bytes: a name every file system here can hold.
bool fits(std::string_view name);
// More than 240 units, separators included.
bool path_too_long(std::string_view rel);
// Some "/"-separated component of the path is unsafe.
bool unsafe_path(std::string_view rel);
// The file system follows Windows name rules (the FAT family, NTFS, exFAT and their drivers).
bool windows_rules(std::string_view fs);
// The warning for a file system that most other devices cannot open.
std::optional<std::string> reach(std::string_view fs);
// The plan's add and replace paths holding an unsafe component, when the file system follows
// Windows rules; empty otherwise.
std::vector<std::string> refused(const plan::Plan& plan, std::string_view fs);

}  // namespace kestrum_manager::fsinfo::names
