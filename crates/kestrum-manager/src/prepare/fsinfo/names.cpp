/*
 * Holds the naming rules of Windows and applies them to planned paths. refused first asks
 * windows_rules whether the file system is concerned at all; then unsafe_path cuts each path at
 * its slashes and unsafe_name tests the pieces. reach stands apart: it warns about file systems
 * that many other devices cannot open.
 */
#include "kestrum_manager/prepare/fsinfo/names.hpp"

#include <array>

#include "kestrum_manager/prepare/fsinfo.hpp"
#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::fsinfo::names {

namespace unicode = kestrum_sys::unicode;

namespace {

std::string trimmed_lower(std::string_view fs) { return unicode::ascii_lower(unicode::trim(fs)); }

template <std::size_t N>
bool among(std::string_view s, const std::array<std::string_view, N>& list) {
    for (auto x : list)
        if (s == x) return true;
    return false;
}

}  // namespace

bool forbidden(char32_t c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '\\':
        case '|':
        case '?':
        case '*':
        case '/':
            return true;
        default:
            return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

bool reserved(std::string_view name) {
    // Windows matches device names without the extension and the spaces before it: "nul.tar.gz" is
    // cut to "nul" and "com1 .txt" to "com1", both reserved. "com10" passes, since its five
    // characters fail the size test below.
    auto stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string up = kestrum_sys::unicode::ascii_upper(stem);
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
    return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

bool too_long(std::string_view name) { return unicode::utf16_length(name) > name_limit; }

// The two limits count different things: "é" takes two bytes in UTF-8 but one UTF-16 unit, so a
// name can pass one and fail the other.
bool fits(std::string_view name) { return name.size() <= name_byte_limit && !too_long(name); }

bool path_too_long(std::string_view rel) { return unicode::utf16_length(rel) > path_limit; }

bool unsafe_name(std::string_view name) {
    for (char32_t c : unicode::decode(name))
        if (forbidden(c)) return true;
    // Windows drops trailing dots and spaces, so "a." would end up as "a".
    if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return true;
    return reserved(name) || too_long(name);
}

bool unsafe_path(std::string_view rel) {
    std::size_t pos = 0;
    while (true) {
        auto slash = rel.find('/', pos);
        // npos as the length takes the rest of the string, which is how the last piece is tested.
        // For "films/aux/x.mkv" the loop passes "films" and stops at "aux", refusing the whole
        // path.
        if (unsafe_name(rel.substr(pos, slash == std::string_view::npos ? slash : slash - pos))) return true;
        if (slash == std::string_view::npos) return false;
        pos = slash + 1;
    }
}

bool windows_rules(std::string_view fs) {
    static constexpr std::array<std::string_view, 7> others = {"9p",    "ntfs",  "v9fs",   "exfat",
                                                               "ntfs3", "drvfs", "fuseblk"};
    auto n = trimmed_lower(fs);
    return is_fat32(n) || among(n, others);
}

std::optional<std::string> reach(std::string_view fs) {
    static constexpr std::array<std::string_view, 11> closed = {
        "ext", "ext2/ext3", "xfs", "zfs", "jfs", "hfs", "f2fs", "apfs", "btrfs", "hfsplus", "reiserfs"};
    auto name = unicode::trim(fs);
    if (name.empty()) return std::nullopt;
    auto n = unicode::ascii_lower(name);
    // Takes ext2, ext3 and ext4 by pattern; "ext2/ext3" is longer than four characters and so
    // needs its own entry in the list.
    bool ext_digit = n.size() == 4 && n.starts_with("ext") && n[3] >= '0' && n[3] <= '9';
    if (!ext_digit && !among(n, closed)) return std::nullopt;
    return std::string(name) +
           ": Windows, TVs and most phones cannot open this stick; exFAT (or FAT32) opens everywhere.";
}

std::vector<std::string> refused(const plan::Plan& plan, std::string_view fs) {
    std::vector<std::string> out;
    if (!windows_rules(fs)) return out;
    for (const auto* list : {&plan.add, &plan.replace})
        for (const auto& item : *list)
            if (unsafe_path(item.rel)) out.push_back(item.rel);
    return out;
}

}  // namespace kestrum_manager::fsinfo::names
