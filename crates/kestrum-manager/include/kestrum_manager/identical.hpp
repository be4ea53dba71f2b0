#pragma once
// Telling identical files apart among files of one size, reading each file at most once:
// all of them are read side by side, chunk by chunk, and a file leaves the comparison as soon
// as no other file shares its bytes so far.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrum_manager::identical {

// For files that all had `size` bytes, in the given order: for each, the index of the first
// file with the same bytes (its own index when no earlier one has them). A file that cannot be
// read whole, or whose size changed, equals no other. Memory: one piece of each file of the
// group being compared, at most 1 MiB a piece and 4 KiB once there are many.
std::vector<std::size_t> firsts(const std::vector<std::filesystem::path>& files, std::uint64_t size);
// firsts, also setting opened[i] for each file it could open (one flag per file), so that a
// caller need not open them again to learn that they can be read.
std::vector<std::size_t> firsts(const std::vector<std::filesystem::path>& files, std::uint64_t size,
                                std::vector<bool>& opened);

}  // namespace kestrum_manager::identical
