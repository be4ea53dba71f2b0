#pragma once
// The one Unicode module of the code base: lenient UTF-8 decoding, UTF-16 lengths,
// lower-casing, White_Space, letters and digits. The tables come from the Unicode
// Character Database (tools/gen-unicode.py writes src/unicode_tables.cpp).
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrum_sys::unicode {

inline constexpr char32_t replacement = 0xFFFD;

// Decodes UTF-8; each maximal invalid subpart becomes one U+FFFD.
std::u32string decode(std::string_view bytes);
// Appends the UTF-8 form of one scalar value (surrogates and values past U+10FFFF as U+FFFD).
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view text);
// Bytes from outside made valid UTF-8: unchanged when already valid, else each maximal
// invalid subpart replaced with U+FFFD.
std::string lenient(std::string_view bytes);
bool is_valid(std::string_view bytes);

bool is_white_space(char32_t c);   // the White_Space property
bool is_letter(char32_t c);        // general category L*
bool is_digit(char32_t c);         // general category Nd
bool is_alnum(char32_t c);         // letter or digit

// Trims White_Space at both ends (input treated leniently; valid UTF-8 is returned as a view).
std::string_view trim(std::string_view text);

// Full lower-case mapping: simple mappings plus the unconditional special ones
// (no language or context rules). Invalid input is repaired first.
std::string lower(std::string_view text);
// ASCII-only lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Length in UTF-16 code units (astral characters count two; invalid bytes count as U+FFFD).
std::size_t utf16_length(std::string_view text);
// Number of Unicode scalar values (after lenient decoding).
std::size_t length(std::string_view text);

}  // namespace kestrum_sys::unicode
