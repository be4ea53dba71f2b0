#include "kestrum_sys/volume.hpp"

#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "../volume_detail.hpp"

#include <windows.h>

namespace kestrum_sys::volume {

namespace stdfs = std::filesystem;

std::optional<std::string> fs_name(const stdfs::path& path) { return powershell::fs_name(path); }
std::optional<std::uint64_t> free_bytes(const stdfs::path& path) { return powershell::free_bytes(path); }
std::optional<Drive> drive(const stdfs::path& path) { return powershell::drive(path); }

std::optional<std::uint64_t> total_bytes(const stdfs::path& path) {
    ULARGE_INTEGER avail, total, free;
    std::wstring w = fs::long_form(path);
    if (!GetDiskFreeSpaceExW(w.c_str(), &avail, &total, &free)) return std::nullopt;
    return static_cast<std::uint64_t>(total.QuadPart);
}

std::optional<std::uint64_t> unit_bytes(const stdfs::path& path) {
    // The cluster size is asked of the volume's root.
    std::wstring w = path.wstring();
    std::vector<wchar_t> root(w.size() + 2, L'\0');
    if (!GetVolumePathNameW(w.c_str(), root.data(), static_cast<DWORD>(root.size()))) return std::nullopt;
    DWORD per_cluster = 0, sector = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(root.data(), &per_cluster, &sector, &free_clusters, &clusters)) return std::nullopt;
    std::uint64_t unit = std::uint64_t{per_cluster} * sector;
    if (unit == 0) return std::nullopt;
    return unit;
}

std::vector<stdfs::path> stick_roots() {
    std::vector<stdfs::path> out;
    DWORD present = GetLogicalDrives();
    for (char c = 'D'; c <= 'Z'; ++c) {
        auto root = fs::from_utf8(std::string{c, ':', '\\'});
        // A data disk that the volume facts show as fixed is no stick, so sources on it can be
        // packed; a drive without facts (or not there) still counts as one.
        if (present & (DWORD{1} << (c - 'A'))) {
            auto d = drive(root);
            if (d && d->type == "Fixed") continue;
        }
        out.push_back(std::move(root));
    }
    return out;
}

std::filesystem::path detail::powershell_program() {
    return proc::system_program("WindowsPowerShell\\v1.0\\powershell.exe");
}

}  // namespace kestrum_sys::volume
