#pragma once
// The one Unicode module of the code base: lenient UTF-8 decoding, UTF-16 lengths,
// lower-casing, White_Space, letters and digits. The tables come from the Unicode
// Character Database (tools/gen-unicode.py writes src/unicode_tables.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum_sys::unicode {

inline constexpr char32_t replacement = 0xFFFD;

// One step of UTF-8 decoding: a scalar value and the bytes it took, or one maximal invalid
// subpart as U+FFFD with `ok` false.
struct Step {
    char32_t c;
    std::size_t len;
    bool ok = true;
};

// The one UTF-8 stepper every reader of UTF-8 is built on: the step at pos (pos < s.size()).
// Inline because the JSON writer and the tag readers call it once per character.
inline Step step(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t c = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {replacement, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= s.size() - pos) return {replacement, i, false};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return {replacement, i, false};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, i};
}

// Decodes UTF-8; each maximal invalid subpart becomes one U+FFFD.
std::u32string decode(std::string_view bytes);
// Appends the UTF-8 form of one scalar value (surrogates and values past U+10FFFF as U+FFFD).
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view text);
// Bytes from outside made valid UTF-8: unchanged when already valid, else each maximal
// invalid subpart replaced with U+FFFD.
std::string lenient(std::string_view bytes);
bool is_valid(std::string_view bytes);

bool is_white_space(char32_t c);  // the White_Space property
bool is_letter(char32_t c);       // general category L*
bool is_digit(char32_t c);        // general category Nd
bool is_alnum(char32_t c);        // letter or digit

// Trims White_Space at both ends (input treated leniently; valid UTF-8 is returned as a view).
std::string_view trim(std::string_view text);

// Full lower-case mapping: simple mappings plus the unconditional special ones
// (no language or context rules). Invalid input is repaired first.
std::string lower(std::string_view text);
// ASCII-only lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);
// ASCII-only upper-casing; other bytes unchanged.
std::string ascii_upper(std::string_view text);
// Whether the texts are equal once ASCII letters are lower-cased ("Cover" is "cover").
bool ascii_iequal(std::string_view a, std::string_view b);

// Length in UTF-16 code units (astral characters count two; invalid bytes count as U+FFFD).
std::size_t utf16_length(std::string_view text);
// Number of Unicode scalar values (after lenient decoding).
std::size_t length(std::string_view text);
// The byte length of the longest start of the text, cut only between characters, that is at
// most `units` UTF-16 units and at most `bytes` bytes long: a name that must fit both the
// Windows count and the byte count of Linux file systems.
std::size_t fitting(std::string_view text, std::size_t units, std::size_t bytes);

}  // namespace kestrum_sys::unicode
