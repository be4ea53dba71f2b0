/*
 * Decodes, encodes, measures, trims and changes the case of UTF-8 text. Nearly every function
 * walks the bytes with step, which gives a code point, its length and whether it was well formed,
 * so all agree on where a character ends, even in broken input. Each walk moves on by that length,
 * so step must never report 0 for text that is left. Character classes and lower case come from
 * sorted tables searched by halving; the ascii functions work on single bytes and leave those
 * above 0x7F alone.
 */
#include "kestrum_sys/unicode.hpp"

#include <algorithm>
#include <cstdint>

#include "unicode_tables.hpp"

namespace kestrum_sys::unicode {

namespace {

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool in(const tables::Range* r, std::size_t n, char32_t c) {
    const auto* end = r + n;
    // Finds the first range that starts after c. As the ranges are sorted and disjoint, only the
    // one before it can hold c; if there is none, c lies below the whole table.
    const auto* it = std::upper_bound(r, end, c, [](char32_t v, const tables::Range& x) { return v < x.lo; });
    if (it == r) return false;
    --it;
    return c <= it->hi;
}

void append_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    // The special table goes first because its entries can become several characters, which the
    // one-to-one table cannot express. A character in neither table is appended unchanged.
    const auto* sp = tables::special_lower;
    const auto* sp_end = sp + tables::special_lower_count;
    const auto* s =
        std::lower_bound(sp, sp_end, c, [](const tables::SpecialLower& x, char32_t v) { return x.from < v; });
    if (s != sp_end && s->from == c) {
        for (char32_t t : s->to)
            if (t != 0) append(out, t);
        return;
    }
    const auto* lo = tables::simple_lower;
    const auto* lo_end = lo + tables::simple_lower_count;
    const auto* m = std::lower_bound(lo, lo_end, c, [](const tables::Lower& x, char32_t v) { return x.from < v; });
    append(out, m != lo_end && m->from == c ? m->to : c);
}

}  // namespace

std::u32string decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step st = step(bytes, pos);
        out.push_back(st.c);
        pos += st.len;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them here keeps the output
    // valid whatever the caller passes.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top 4 bits go into the lead byte, then 6 bits
        // into each following one.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append(out, c);
    return out;
}

bool is_valid(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step st = step(bytes, pos);
        if (!st.ok) return false;
        pos += st.len;
    }
    return true;
}

// Well-formed text is copied as it is. Otherwise the text is rebuilt character by character, and
// it may grow, as a replacement character can take more bytes than it stands for.
std::string lenient(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step st = step(bytes, pos);
        append(out, st.c);
        pos += st.len;
    }
    return out;
}

bool is_white_space(char32_t c) { return in(tables::white_space, tables::white_space_count, c); }
bool is_letter(char32_t c) { return in(tables::letters, tables::letters_count, c); }
bool is_digit(char32_t c) { return in(tables::digits, tables::digits_count, c); }
bool is_alnum(char32_t c) { return is_letter(c) || is_digit(c); }

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Step st = step(text, begin);
        if (!is_white_space(st.c)) break;
        begin += st.len;
    }
    // Scan forward so that the end is found on the same boundaries as decoding uses.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        const Step st = step(text, pos);
        pos += st.len;
        // The end moves only past characters that are not white space, so inner blanks stay. In "
        // a b " it goes to 2, stays there over the blank, then goes to 4, giving "a b". Text of
        // white space alone gives an empty view.
        if (!is_white_space(st.c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Step st = step(text, pos);
        append_lower(out, st.c);
        pos += st.len;
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = ascii_lower_char(ch);
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    // Lower-casing ASCII never changes the length, so unequal sizes settle it.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    return true;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Step st = step(text, pos);
        // Code points above U+FFFF take a surrogate pair in UTF-16.
        n += st.c > 0xFFFF ? 2 : 1;
        pos += st.len;
    }
    return n;
}

// Returns how many leading bytes fit both budgets without splitting a character. It stops at the
// first one that does not fit, even if a later, smaller one would.
std::size_t fitting(std::string_view text, std::size_t units, std::size_t bytes) {
    std::size_t pos = 0, used = 0;
    while (pos < text.size()) {
        const Step st = step(text, pos);
        const std::size_t u = st.c > 0xFFFF ? 2 : 1;
        // Both differences stay at 0 or above, because used and pos grow only after this test.
        // With units 2, "a" followed by U+1F600 stops at 1: the pair needs 2 units and 1 is left.
        if (u > units - used || st.len > bytes - pos) break;
        used += u;
        pos += st.len;
    }
    return pos;
}

// Counts decoding steps, so a malformed sequence adds one for each step it takes.
std::size_t length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        pos += step(text, pos).len;
        ++n;
    }
    return n;
}

}  // namespace kestrum_sys::unicode
