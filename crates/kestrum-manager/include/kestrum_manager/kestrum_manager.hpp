#pragma once
// File helpers that the manager's subsystems share: the whole-file hash, byte comparison of
// two files, byte counts for people and the duplicate filter of the health check.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kestrum_sys/text.hpp"

namespace kestrum_manager {

inline constexpr std::uint64_t fnv_basis = kestrum_sys::text::fnv1a_basis;

// FNV-1a 64 of the bytes, continuing from the running hash h.
constexpr std::uint64_t fnv(std::uint64_t h, std::span<const char> bytes) {
    return kestrum_sys::text::fnv1a(std::string_view(bytes.data(), bytes.size()), h);
}

// FNV-1a 64 of the whole file, or the system's message when it cannot be opened or read.
std::expected<std::uint64_t, std::string> hash(const std::filesystem::path& p);

// True when both files can be read to their ends and hold the same bytes.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// "999 B", "1.5 MB", "2000.0 TB": powers of 1000, one decimal from 1000 up.
std::string human(std::uint64_t n);

// Whether the health check looks for a second copy of this file: music, video and documents
// always, images only outside media/music/ (album covers repeat by design).
bool dupe_worthy(const std::filesystem::path& p, std::string_view rel);

}  // namespace kestrum_manager
