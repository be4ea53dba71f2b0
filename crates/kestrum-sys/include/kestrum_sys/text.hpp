#pragma once
// The small text jobs every crate shares: bounded unsigned numbers in decimal and
// hexadecimal, hex digits out, percent escapes and the FNV-1a 64 hash. One helper per job,
// so every caller gets the same edge rules; where callers need different rules a mode names them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum_sys::text {

// Whether a number may carry one leading "+" (a lone "+" is never a number).
enum class Plus : bool { refused, allowed };

// The whole text as an unsigned decimal number of ASCII digits no greater than `max`; nothing
// for an empty text, any other character (spaces, "-", a second "+") or a larger value.
std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t max = UINT64_MAX, Plus plus = Plus::allowed);
// One leading "+" or "-" and ASCII digits, with a value from lo to hi; nothing otherwise.
std::optional<std::int64_t> signed_decimal(std::string_view s, std::int64_t lo, std::int64_t hi);
// The same for hexadecimal digits of either case, without a "0x" prefix.
std::optional<std::uint64_t> hex_number(std::string_view s, std::uint64_t max = UINT64_MAX, Plus plus = Plus::allowed);

// The value of one hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The hexadecimal digit of the low four bits of v, lower case unless `upper` (percent escapes).
constexpr char hex_digit(unsigned v, bool upper = false) {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}
// Appends v in lower-case hexadecimal, zero-padded to at least `width` digits.
void append_hex(std::string& out, std::uint64_t v, std::size_t width = 1);
// v in lower-case hexadecimal, zero-padded to at least `width` digits.
std::string hex(std::uint64_t v, std::size_t width = 1);

// How percent escapes are read. `strict`: a "%" not followed by two hexadecimal digits makes
// the whole text nothing (request paths). `lenient`: such a "%" stands for itself (file: URLs
// in playlists). `form`: as lenient, and "+" stands for a space (form-encoded parameters).
enum class Percent { strict, lenient, form };
// The bytes the escapes stand for, left as they are (not checked as UTF-8); nothing only in
// strict mode.
std::optional<std::string> percent_decode(std::string_view s, Percent mode);

// Text from outside (tags, file names, settings, answers) made safe to print on a terminal: a
// line feed, tab or carriage return as \n, \t or \r, every other control character as \xHH
// (C0 and DEL) or \u00HH (C1), and bytes that are not UTF-8 as U+FFFD. So one value stays on
// its line and no escape sequence reaches the terminal.
std::string visible(std::string_view text);

inline constexpr std::uint64_t fnv1a_basis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv1a_prime = 0x100000001b3ULL;
// FNV-1a 64 of the bytes, continuing from the running hash h (the offset basis to start).
constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = fnv1a_basis) {
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= fnv1a_prime;
    }
    return h;
}

}  // namespace kestrum_sys::text
