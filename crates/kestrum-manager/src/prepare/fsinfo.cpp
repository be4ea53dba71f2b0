/*
 * Judges whether a plan can be held by the file system it is meant for. The name that kind reads
 * from a volume goes into fits, which gathers one message per sort of problem and joins them into
 * a single text. is_fat32 also serves the name rules in fsinfo/names.cpp, while case_clashes works
 * on a bare list of paths.
 */
#include "kestrum_manager/prepare/fsinfo.hpp"

#include <algorithm>
#include <map>

#include "kestrum_manager/prepare/fsinfo/names.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_sys/unicode.hpp"
#include "kestrum_sys/volume.hpp"

namespace kestrum_manager::fsinfo {

namespace unicode = kestrum_sys::unicode;

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> kind(const std::filesystem::path& path) { return kestrum_sys::volume::fs_name(path); }

bool is_fat32(std::string_view fs) {
    auto n = unicode::ascii_lower(unicode::trim(fs));
    return n == "fat" || n == "msdos" || n == "fat16" || n == "fat32" || n == "vfat";
}

// An empty result covers both an unknown file system and a plan without objections, so callers
// cannot tell the two apart.
std::optional<std::string> fits(const plan::Plan& plan, const std::optional<std::string>& fs) {
    if (!fs) return std::nullopt;
    std::vector<std::string> messages;

    if (is_fat32(*fs)) {
        std::vector<std::string> big;
        // FAT keeps a file's size in 32 bits, so 4294967295 bytes still fit and 4294967296,
        // exactly 4 GiB, is the first size listed.
        for (const auto* list : {&plan.add, &plan.replace})
            for (const auto& item : *list)
                if (item.size >= (std::uint64_t{1} << 32)) big.push_back(item.rel + " (" + human(item.size) + ")");
        if (!big.empty())
            messages.push_back("FAT32 holds files up to 4 GiB; too big: " + join(big, ", ") +
                               " (reformat as exFAT, or split the file)");
    }
    auto refused = names::refused(plan, *fs);
    if (!refused.empty())
        messages.push_back(*fs + " cannot hold these names: " + join(refused, ", ") +
                           " (rename them in the source; `doctor` lists them)");
    if (!plan.clash.empty() && names::windows_rules(*fs))
        messages.push_back(*fs + " keeps one of names that differ only by case: " + join(plan.clash, ", ") +
                           " (rename one in the source)");

    if (messages.empty()) return std::nullopt;
    return join(messages, "; ");
}

// Paths are grouped under their lowercase form, so "A.txt", "b.txt", "a.txt" give the one entry
// "A.txt | a.txt". Entries follow the order of the lowercase keys, members the input order; a path
// listed twice also counts as a clash.
std::vector<std::string> case_clashes(const std::vector<std::string>& paths) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& p : paths) groups[unicode::lower(p)].push_back(p);
    std::vector<std::string> out;
    for (const auto& [key, members] : groups)
        if (members.size() > 1) out.push_back(join(members, " | "));
    return out;
}

}  // namespace kestrum_manager::fsinfo
