#include "kestrum_lib/json.hpp"

#include <array>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_lib::json {

namespace {

// Bytes that stop the plain copy: controls, '"', '\\', '<', and every non-ASCII byte, which is
// checked as UTF-8 (and for U+2028 and U+2029) on the spot.
constexpr auto stops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = t['\\'] = t['<'] = true;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
    return t;
}();

// Writes the escaped text at `out`, which has room for six bytes per byte of the text; returns
// the end of what it wrote, or nullptr when the text is not valid UTF-8.
char* escape(char* out, std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    // Member names and other short texts: plain bytes one by one, without the block scans.
    if (s.size() < 16)
        while (p < end && !stops[static_cast<unsigned char>(*p)]) *out++ = *p++;
    while (p < end) {
#if defined(__SSE2__)
        // Sixteen bytes at a time, stored before they are looked at (the room allows it); a
        // signed compare with 0x20 also catches every byte >= 0x80.
        while (end - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
            if (int mask = _mm_movemask_epi8(hit)) {
                auto plain = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                p += plain;
                out += plain;
                break;
            }
            p += 16;
            out += 16;
        }
#endif
        // Eight plain bytes at a time: no control, '"', '\\', '<' or non-ASCII byte among them.
        while (end - p >= 8) {
            constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            auto zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
            std::uint64_t hit = (w & highs) | ((w - ones * 0x20) & ~w & highs) | zero(w ^ (ones * '"')) |
                                zero(w ^ (ones * '\\')) | zero(w ^ (ones * '<'));
            if (hit) break;
            std::memcpy(out, p, 8);
            p += 8;
            out += 8;
        }
        while (p < end && !stops[static_cast<unsigned char>(*p)]) *out++ = *p++;
        if (p == end) break;
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const auto st = kestrum_sys::unicode::step(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
            if (!st.ok) return nullptr;
            const std::size_t len = st.len;
            // U+2028 and U+2029 end a line inside a script element.
            if (st.c == 0x2028 || st.c == 0x2029) {
                std::memcpy(out, st.c == 0x2028 ? "\\u2028" : "\\u2029", 6);
                out += 6;
            } else {
                std::memcpy(out, p, len);
                out += len;
            }
            p += len;
            continue;
        }
        auto put = [&](std::string_view esc) {
            std::memcpy(out, esc.data(), esc.size());
            out += esc.size();
        };
        switch (c) {
            case '\t':
                put("\\t");
                break;
            case '\n':
                put("\\n");
                break;
            case '\r':
                put("\\r");
                break;
            case '"':
                put("\\\"");
                break;
            case '\\':
                put("\\\\");
                break;
            case '<':
                put("\\u003c");
                break;
            default: {
                const char esc[6] = {
                    '\\', 'u', '0', '0', kestrum_sys::text::hex_digit(c >> 4u), kestrum_sys::text::hex_digit(c)};
                put(std::string_view(esc, 6));
            }
        }
        ++p;
    }
    return out;
}

// Appends `before` (when not NUL), the quoted, escaped text and `after` (when not NUL) in place;
// false (the buffer unchanged) when the text is not valid UTF-8.
bool quoted(std::string& buf, char before, std::string_view s, char after) {
    const std::size_t start = buf.size();
    bool valid = true;
    // Room for the worst case, every byte a six-character escape, so the loop never checks it.
    buf.resize_and_overwrite(start + 6 * s.size() + 4, [&](char* b, std::size_t) {
        char* out = b + start;
        if (before) *out++ = before;
        *out++ = '"';
        out = escape(out, s);
        if (!out) {
            valid = false;
            return start;
        }
        *out++ = '"';
        if (after) *out++ = after;
        return static_cast<std::size_t>(out - b);
    });
    return valid;
}

void quoted_lenient(std::string& buf, char before, std::string_view s, char after) {
    if (!quoted(buf, before, s, after)) quoted(buf, before, kestrum_sys::unicode::lenient(s), after);
}

// A number through to_chars straight into the buffer.
template <class T>
void decimal(std::string& buf, T v) {
    const std::size_t start = buf.size();
    buf.resize_and_overwrite(start + 20, [&](char* b, std::size_t n) {
        return static_cast<std::size_t>(std::to_chars(b + start, b + n, v).ptr - b);
    });
}

}  // namespace

void string(std::string& buf, std::string_view text) { quoted_lenient(buf, '\0', text, '\0'); }

void number(std::string& buf, std::uint64_t v) { decimal(buf, v); }

void number(std::string& buf, std::int64_t v) { decimal(buf, v); }

Obj::Obj(std::string& buf) : buf_(&buf) { buf += '{'; }

std::string& Obj::key(std::string_view name) {
    quoted_lenient(*buf_, first_ ? '\0' : ',', name, ':');
    first_ = false;
    return *buf_;
}

Obj& Obj::str(std::string_view name, std::string_view text) {
    string(key(name), text);
    return *this;
}

Obj& Obj::opt_str(std::string_view name, std::optional<std::string_view> text) {
    auto& b = key(name);
    if (text)
        string(b, *text);
    else
        b += "null";
    return *this;
}

Obj& Obj::raw(std::string_view name, std::string_view json) {
    key(name) += json;
    return *this;
}

Obj& Obj::boolean(std::string_view name, bool v) {
    key(name) += v ? std::string_view("true") : std::string_view("false");
    return *this;
}

void Obj::end() { *buf_ += '}'; }

std::optional<std::string> chapters(std::span<const kestrum_scan::chapters::Chapter> list) {
    if (list.size() < 2) return std::nullopt;
    std::string out = "[";
    bool first = true;
    for (const auto& ch : list) {
        if (!first) out += ',';
        first = false;
        // Integer milliseconds as seconds: no floating point, no locale.
        out += "{\"t\":";
        number(out, ch.start / 1000);
        auto ms = ch.start % 1000;
        out += '.';
        out += static_cast<char>('0' + ms / 100);
        out += static_cast<char>('0' + ms / 10 % 10);
        out += static_cast<char>('0' + ms % 10);
        out += ",\"n\":";
        string(out, ch.title);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace kestrum_lib::json
