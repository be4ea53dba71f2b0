#pragma once
// Tables behind kestrum_sys::unicode, written by tools/gen-unicode.py into unicode_tables.cpp.
#include <cstddef>

namespace kestrum_sys::unicode::tables {

struct Range {
    char32_t lo;
    char32_t hi;  // inclusive
};

struct Lower {
    char32_t from;
    char32_t to;
};

struct SpecialLower {
    char32_t from;
    char32_t to[3];  // unused slots are 0
};

// All sorted by their first member, ranges disjoint.
extern const Range white_space[];
extern const std::size_t white_space_count;
extern const Range letters[];
extern const std::size_t letters_count;
extern const Range digits[];
extern const std::size_t digits_count;
extern const Lower simple_lower[];
extern const std::size_t simple_lower_count;
extern const SpecialLower special_lower[];
extern const std::size_t special_lower_count;

}  // namespace kestrum_sys::unicode::tables
