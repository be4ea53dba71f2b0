#pragma once
// Shared helpers of the length, chapter and codec tests: byte builders for malformed input,
// files in a folder of their own per test, and read windows over them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrum_scan/tags.hpp"
#include "kestrum_test/tree.hpp"

namespace media_test {

inline std::string be(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
inline std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// An EBML element: the id as published (marker bits included) and an 8-byte size.
inline std::string el(std::uint32_t id, std::string_view data) {
    std::string s;
    if (id > 0xFFFFFF)
        s += be(id, 4);
    else if (id > 0xFFFF)
        s += be(id, 3);
    else if (id > 0xFF)
        s += be(id, 2);
    else
        s += be(id, 1);
    s += '\x01';
    s += be(data.size(), 7);
    s += data;
    return s;
}
inline std::string el_uint(std::uint32_t id, std::uint64_t v, int bytes = 8) { return el(id, be(v, bytes)); }
// An element whose size is the reserved "unknown".
inline std::string el_unknown(std::uint32_t id) {
    return be(id, id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1) + "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
}

// An EBML file: header element, then a Segment of unknown size holding `segment`.
inline std::string mkv_file(std::string_view segment) {
    return el(0x1A45DFA3, el(0x4282, "webm")) + el_unknown(0x18538067) + std::string(segment);
}

// An MP4 box.
inline std::string box(std::string_view type, std::string_view payload) {
    return be(8 + payload.size(), 4) + std::string(type) + std::string(payload);
}

// A folder of its own for each test.
class Dir : public kestrum_test::Tree {
public:
    std::filesystem::path write(const std::string& name, std::string_view bytes) const {
        return file(name, std::string(bytes));
    }
    const std::filesystem::path& path() const { return root(); }
};

// A window over the given bytes (kept in a file of the test's folder).
inline kestrum_scan::tags::Src window(const Dir& dir, std::string_view bytes, const std::string& name = "f.bin") {
    auto s = kestrum_scan::tags::Src::open(dir.write(name, bytes));
    if (!s) throw std::runtime_error("cannot open test file");
    return std::move(*s);
}

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(KESTRUM_TEST_DATA) / "media" / name;
}

}  // namespace media_test
