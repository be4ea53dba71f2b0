#pragma once
// Small byte helpers shared by the tag readers (not part of the public headers).
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::tags::bytes {

inline std::uint8_t u8(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// The callers check the length first.
inline std::uint32_t be16(std::string_view b, std::size_t i) { return (std::uint32_t{u8(b, i)} << 8) | u8(b, i + 1); }
inline std::uint32_t be24(std::string_view b, std::size_t i) {
    return (std::uint32_t{u8(b, i)} << 16) | (std::uint32_t{u8(b, i + 1)} << 8) | u8(b, i + 2);
}
inline std::uint32_t be32(std::string_view b, std::size_t i) {
    return (std::uint32_t{u8(b, i)} << 24) | be24(b, i + 1);
}
inline std::uint64_t be64(std::string_view b, std::size_t i) {
    return (std::uint64_t{be32(b, i)} << 32) | be32(b, i + 4);
}
inline std::uint32_t le32(std::string_view b, std::size_t i) {
    return std::uint32_t{u8(b, i)} | (std::uint32_t{u8(b, i + 1)} << 8) | (std::uint32_t{u8(b, i + 2)} << 16) |
           (std::uint32_t{u8(b, i + 3)} << 24);
}

// a + b, or UINT64_MAX when that overflows.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

using kestrum_sys::unicode::ascii_lower;
using kestrum_sys::unicode::ascii_upper;

// Each byte as the character of the same number.
inline std::string latin1(std::string_view b) {
    std::string out;
    out.reserve(b.size());
    for (char ch : b) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::string_view upto_nul(std::string_view s) {
    auto z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

}  // namespace kestrum_scan::tags::bytes
