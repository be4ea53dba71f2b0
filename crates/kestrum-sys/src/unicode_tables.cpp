// Temporary ASCII tables until the generated ones land.
#include "unicode_tables.hpp"

namespace kestrum_sys::unicode::tables {

const Range white_space[] = {{0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}};
// The header declares the arrays without a size, so the counts have to be worked out here.
const std::size_t white_space_count = sizeof(white_space) / sizeof(white_space[0]);
const Range letters[] = {{0x41, 0x5A}, {0x61, 0x7A}};
const std::size_t letters_count = sizeof(letters) / sizeof(letters[0]);
const Range digits[] = {{0x30, 0x39}};
const std::size_t digits_count = sizeof(digits) / sizeof(digits[0]);
const Lower simple_lower[] = {{0x41, 0x61}};
const std::size_t simple_lower_count = 0;
// 0x130 lowers to two code points, 0x69 and 0x307; the last slot is padding that append_lower
// skips.
const SpecialLower special_lower[] = {{0x130, {0x69, 0x307, 0}}};
const std::size_t special_lower_count = 1;

}  // namespace kestrum_sys::unicode::tables
