#pragma once
// Facts the operating system keeps about the volume behind a path: file-system name, free
// space, drive type and total size. Windows asks PowerShell (one short fixed script per fact,
// the path passed in KQ_PATH, never inside the script); Linux reads statvfs,
// /proc/self/mountinfo and /sys/block. A fact that cannot be learned is absent, never guessed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_sys::volume {

struct Drive {
    std::string type;  // "Removable" for removable drives; other types by their own names
    std::uint64_t total = 0;
    bool operator==(const Drive&) const = default;
};

// File-system name of the volume holding the path.
std::optional<std::string> fs_name(const std::filesystem::path& path);
// Free bytes of the volume holding the path.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);
// Drive type and total size, only when the path is the root folder of its volume.
std::optional<Drive> drive(const std::filesystem::path& path);
// Total bytes of the file system holding the path, root or not.
std::optional<std::uint64_t> total_bytes(const std::filesystem::path& path);
// The allocation unit of the volume holding the path (a cluster, a block): every file takes
// whole units of it.
std::optional<std::uint64_t> unit_bytes(const std::filesystem::path& path);

// The folders that may be plugged-in sticks: the drive roots D:\ to Z:\ on Windows (whether
// or not a drive is there), less those that the drive facts show as "Fixed"; elsewhere the mount points below
// /media/$USER and /run/media/$USER, in path order.
std::vector<std::filesystem::path> stick_roots();

// The PowerShell probes. Portable so that a stand-in `powershell` on PATH can answer them
// on any system; on Windows the program is taken from the system folder.
namespace powershell {

inline constexpr std::string_view fs_script =
    "[IO.DriveInfo]::new((Get-Item -LiteralPath $env:KQ_PATH).PSDrive.Root).DriveFormat";
inline constexpr std::string_view free_script = "(Get-Item -LiteralPath $env:KQ_PATH).PSDrive.Free";
inline constexpr std::string_view drive_script =
    "$d=[IO.DriveInfo]::new($env:KQ_PATH); if ($d.RootDirectory.FullName -eq $env:KQ_PATH) "
    "{ \"$($d.DriveType) $($d.TotalSize)\" }";

struct Answer {
    int exit_code = -1;
    std::string out;  // standard output as UTF-8 (invalid bytes replaced), trimmed
};

// Runs one script with KQ_PATH set to the text; nothing when PowerShell cannot be started,
// does not end within 30 s, or answers more than the 64 KiB output cap.
std::optional<Answer> run(std::string_view script, const std::string& kq_path);

std::optional<std::string> fs_name(const std::filesystem::path& path);
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);
std::optional<Drive> drive(const std::filesystem::path& path);

// The drive-facts answer "TYPE TOTAL".
std::optional<Drive> parse_drive(std::string_view answer);

}  // namespace powershell

// Linux: one line of /proc/self/mountinfo and the mount that holds a path.
namespace mounts {

struct Mount {
    unsigned major = 0;
    unsigned minor = 0;
    std::string point;   // mount point, octal escapes undone
    std::string fstype;  // "fuse.X" and "fuseblk.X" given as X; fusefat as vfat
    bool operator==(const Mount&) const = default;
};

std::optional<Mount> parse_line(std::string_view line);
std::vector<Mount> parse(std::string_view text);
// The mount whose point is the longest whole-component prefix of the absolute path (the
// later one of equal points, since it hides the earlier).
std::optional<Mount> holding(const std::vector<Mount>& mounts, std::string_view path);

}  // namespace mounts

}  // namespace kestrum_sys::volume
