/*
 * Answers each file-system question with nothing: no kind is known, no plan is refused, no name
 * counts as FAT32, no clash is reported.
 */
#include "kestrum_manager/fsinfo.hpp"

namespace kestrum_manager::fsinfo {

std::optional<std::string> kind(const std::filesystem::path&) { return std::nullopt; }

std::optional<std::string> fits(const plan::Plan&, const std::optional<std::string>&) {
    return std::nullopt;
}

bool is_fat32(std::string_view) { return false; }

std::vector<std::string> case_clashes(const std::vector<std::string>&) { return {}; }

}  // namespace kestrum_manager::fsinfo
