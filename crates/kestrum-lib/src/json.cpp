#include "kestrum_lib/json.hpp"

#include <charconv>

#include "kestrum_sys/unicode.hpp"

namespace kestrum_lib::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void escape_valid(std::string& buf, std::string_view s) {
    std::size_t run = 0;  // start of the bytes not yet copied
    auto flush = [&](std::size_t upto) {
        buf.append(s.data() + run, upto - run);
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        char small[7];
        if (c >= 0x20 && c != '"' && c != '\\' && c != '<') {
            // U+2028 and U+2029 end a line in a script; they are E2 80 A8 and E2 80 A9.
            if (c == 0xE2 && s.size() - i >= 3 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                 static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
                flush(i);
                buf += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                run = i + 1;
            }
            continue;
        }
        switch (c) {
            case '\t': esc = "\\t"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '<': esc = "\\u003c"; break;
            default:
                small[0] = '\\';
                small[1] = 'u';
                small[2] = '0';
                small[3] = '0';
                small[4] = hex_digits[c >> 4];
                small[5] = hex_digits[c & 15];
                small[6] = 0;
                esc = small;
        }
        flush(i);
        buf += esc;
        run = i + 1;
    }
    flush(s.size());
}

}  // namespace

void string(std::string& buf, std::string_view text) {
    buf += '"';
    if (kestrum_sys::unicode::is_valid(text)) escape_valid(buf, text);
    else escape_valid(buf, kestrum_sys::unicode::lenient(text));
    buf += '"';
}

void number(std::string& buf, std::uint64_t v) {
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf.append(tmp, r.ptr);
}

void number(std::string& buf, std::int64_t v) {
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf.append(tmp, r.ptr);
}

Obj::Obj(std::string& buf) : buf_(&buf) { buf += '{'; }

std::string& Obj::key(std::string_view name) {
    if (!first_) *buf_ += ',';
    first_ = false;
    string(*buf_, name);
    *buf_ += ':';
    return *buf_;
}

Obj& Obj::str(std::string_view name, std::string_view text) {
    string(key(name), text);
    return *this;
}

Obj& Obj::opt_str(std::string_view name, const std::optional<std::string>& text) {
    auto& b = key(name);
    if (text) string(b, *text);
    else b += "null";
    return *this;
}

Obj& Obj::raw(std::string_view name, std::string_view json) {
    key(name) += json;
    return *this;
}

Obj& Obj::boolean(std::string_view name, bool v) {
    key(name) += v ? "true" : "false";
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
