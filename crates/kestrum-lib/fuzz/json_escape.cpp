// The fast JSON string writer against a plain one written for clarity: the short-text loop, the
// sixteen-byte and the eight-byte block scans must give exactly what one character at a time
// gives, at every length and offset the input allows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrum_lib/json.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace {

namespace u = kestrum_sys::unicode;

// One scalar value at a time after lenient decoding, each escaped by the writer's rules.
std::string plain(std::string_view s) {
    std::string out = "\"";
    for (char32_t c : u::decode(s)) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '<':
                out += "\\u003c";
                break;
            case 0x2028:
                out += "\\u2028";
                break;
            case 0x2029:
                out += "\\u2029";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    kestrum_sys::text::append_hex(out, c, 2);
                } else {
                    u::append(out, c);
                }
        }
    }
    return out + "\"";
}

void check(std::string_view s) {
    std::string fast = "x";  // a buffer that already holds text, as the writer's callers pass
    kestrum_lib::json::string(fast, s);
    if (std::string_view(fast).substr(1) != plain(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    check(in);
    // Every shift of the start moves the special bytes across the block boundaries.
    for (std::size_t k = 1; k < 17 && k < in.size(); ++k) check(in.substr(k));
    return 0;
}
