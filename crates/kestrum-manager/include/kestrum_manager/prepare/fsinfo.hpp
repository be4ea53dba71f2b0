#pragma once
// What a stick's file system can hold, and the volume facts the write gate needs. The facts
// come from the platform's volume probes (PowerShell on Windows, statvfs and mountinfo on
// Linux); a probe that cannot answer gives nothing, and the rule that needs it is skipped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_manager::plan {
struct Plan;
}

namespace kestrum_manager::fsinfo {

// The file-system name of the volume holding the path ("FAT32", "exFAT", "NTFS", "vfat" ...),
// trimmed; nothing when the probe cannot tell.
std::optional<std::string> kind(const std::filesystem::path& path);

// The refusal for writing the plan onto a file system of this name: files of 4 GiB or more
// on FAT, names Windows rules refuse, names differing only by case; nothing when the plan
// fits or the name is unknown. Several findings are joined with "; ".
std::optional<std::string> fits(const plan::Plan& plan, const std::optional<std::string>& fs);

// Whether the name is one of the FAT family (any ASCII case, blanks around allowed).
bool is_fat32(std::string_view fs);

// Groups of paths equal after full lower-casing, each as its members joined with " | ";
// groups in ascending order of their lower-cased form, members in input order.
std::vector<std::string> case_clashes(const std::vector<std::string>& paths);

// What a volume prober tells of a candidate stick root.
struct Facts {
    std::optional<std::uint64_t> size;  // total bytes
    bool removable = false;
    bool operator==(const Facts&) const = default;
};

// A path in, the facts of the volume whose root it is out. The manager passes label::probe;
// tests and the KQ_STICKS_UNDER mode pass their own.
using Prober = std::function<Facts(const std::filesystem::path&)>;

}  // namespace kestrum_manager::fsinfo
