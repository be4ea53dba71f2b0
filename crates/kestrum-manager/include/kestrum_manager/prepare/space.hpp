#pragma once
// Free space on a stick and the rule that a write must fit into it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_manager/prepare/plan.hpp"

namespace kestrum_manager::space {

// Free bytes of the volume holding the path; nothing when the probe cannot tell.
std::optional<std::uint64_t> free(const std::filesystem::path& path);

// The allocation unit of the volume holding the path; nothing when it cannot be learned.
std::optional<std::uint64_t> unit(const std::filesystem::path& path);

// The space the plan's files to add and replace take on a volume of that allocation unit:
// each file's size rounded up to whole units (saturating), the plain byte total without one.
std::uint64_t need(const plan::Plan& plan, std::optional<std::uint64_t> unit);

// "not enough space on the stick: need …, … free" when the free space is known and below
// need; nothing otherwise.
std::optional<std::string> fits(std::uint64_t need, std::optional<std::uint64_t> free);

// Free bytes from a Unix disk-free listing in 1024-byte blocks (fourth field of line two).
std::optional<std::uint64_t> parse_df(std::string_view listing);

// A seam for tests: the field reader under parse_df and label's parse_total.
namespace imp {
// Field `index` (from 0) of line two of such a listing, as bytes; nothing when it is missing,
// not a number or too large.
std::optional<std::uint64_t> df_field(std::string_view listing, std::size_t index);
}  // namespace imp

}  // namespace kestrum_manager::space
