/*
 * Turns text into bounded numbers and back into hex, decodes percent escapes and makes control
 * characters visible. The parsers all end in one digit loop that takes the whole string or
 * nothing, so blanks, trailing characters and values out of range give an empty optional.
 */
#include "kestrum_sys/text.hpp"

#include "kestrum_sys/unicode.hpp"

namespace kestrum_sys::text {

namespace {

// Digits of one base, each checked against overflow before it is added.
std::optional<std::uint64_t> number(std::string_view s, std::uint64_t max, Plus plus, unsigned base) {
    if (plus == Plus::allowed && s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        const int d = base == 10 ? (c >= '0' && c <= '9' ? c - '0' : -1) : hex_value(c);
        if (d < 0) return std::nullopt;
        const auto u = static_cast<std::uint64_t>(d);
        // Rearranged from v * base + u <= max so that nothing can overflow. With max 255 and v 25,
        // digit 5 passes, as 250 / 10 is 25; digit 6 is refused, as 249 / 10 is 24.
        if (u > max || v > (max - u) / base) return std::nullopt;
        v = v * base + u;
    }
    return v;
}

}  // namespace

std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t max, Plus plus) {
    return number(s, max, plus, 10);
}

std::optional<std::int64_t> signed_decimal(std::string_view s, std::int64_t lo, std::int64_t hi) {
    const bool minus = s.starts_with('-');
    if (minus) s.remove_prefix(1);
    // The magnitude bound of each side, in unsigned arithmetic so INT64_MIN has its own.
    const std::uint64_t most =
        minus ? (lo >= 0 ? 0 : 0 - static_cast<std::uint64_t>(lo)) : (hi < 0 ? 0 : static_cast<std::uint64_t>(hi));
    // A plus is refused after a minus, so "-+5" is no number.
    auto v = number(s, most, minus ? Plus::refused : Plus::allowed, 10);
    if (!v) return std::nullopt;
    // Negated while unsigned: for INT64_MIN the magnitude 2^63 does not fit the signed type, yet 0
    // - 2^63 converts to the right value.
    const auto r = minus ? static_cast<std::int64_t>(0 - *v) : static_cast<std::int64_t>(*v);
    // The magnitude bound guards only the side away from zero. With lo 5 and hi 9, "3" gets this
    // far and is refused here.
    if (r < lo || r > hi) return std::nullopt;
    return r;
}

std::optional<std::uint64_t> hex_number(std::string_view s, std::uint64_t max, Plus plus) {
    return number(s, max, plus, 16);
}

void append_hex(std::string& out, std::uint64_t v, std::size_t width) {
    // 16 digits hold any 64-bit value. They come out lowest first and are copied back in reverse;
    // the do loop gives 0 its one digit. Width is a minimum: 0x12 at width 4 becomes "0012", and
    // longer values are not cut.
    char buf[16];
    std::size_t n = 0;
    do {
        buf[n++] = hex_digit(static_cast<unsigned>(v & 15));
        v >>= 4;
    } while (v != 0);
    for (; width > n; --width) out += '0';
    while (n > 0) out += buf[--n];
}

std::string hex(std::uint64_t v, std::size_t width) {
    std::string out;
    append_hex(out, v, width);
    return out;
}

std::optional<std::string> percent_decode(std::string_view s, Percent mode) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the text, so a "%4" at the end is a broken escape.
            // Outside strict mode its percent sign is kept as it stands.
            const int hi = s.size() - i > 2 ? hex_value(s[i + 1]) : -1;
            const int lo = s.size() - i > 2 ? hex_value(s[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                // Skips the plus rule below, so "%2B" stays a plus in form mode, too. The decoded
                // bytes are not checked for being UTF-8.
                continue;
            }
            if (mode == Percent::strict) return std::nullopt;
        }
        out += c == '+' && mode == Percent::form ? ' ' : c;
    }
    return out;
}

// Backslashes already in the text are not doubled, so the result is for display and cannot be
// turned back.
std::string visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto st = unicode::step(text, pos);
        const char32_t c = st.c;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c >= 0x80 && c <= 0x9f) {
            out += "\\u";
            append_hex(out, c, 4);
        } else if (st.ok) {
            out.append(text.substr(pos, st.len));
        } else {
            unicode::append(out, unicode::replacement);
        }
        pos += st.len;
    }
    return out;
}

}  // namespace kestrum_sys::text
