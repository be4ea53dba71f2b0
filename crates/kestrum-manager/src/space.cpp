/*
 * Answers with no value throughout: the arguments are ignored, and no disk is measured or df text
 * read.
 */
#include "kestrum_manager/space.hpp"

namespace kestrum_manager::space {

std::optional<std::uint64_t> free(const std::filesystem::path&) { return std::nullopt; }

std::optional<std::string> fits(std::uint64_t, std::optional<std::uint64_t>) {
    return std::nullopt;
}

std::optional<std::uint64_t> parse_df(std::string_view) { return std::nullopt; }

}  // namespace kestrum_manager::space
