#include "kestrum_sys/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace u = kestrum_sys::unicode;

namespace {

// U+FFFD as UTF-8.
const std::string R = "\xEF\xBF\xBD";

struct Repair {
    std::string in;
    std::string out;
};

TEST(UnicodeDecode, EachMaximalInvalidSubpartBecomesOneReplacement) {
    const Repair cases[] = {
        {"abc", "abc"},
        {"\x80", R},
        {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
        {"\xE0\x80\x80", R + R + R},          // E0 needs A0..BF next
        {"\xE2\x82", R},                      // truncated three-byte sequence is one subpart
        {"\xE2\x82" "A", R + "A"},
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF0\x9F\x98", R},                  // truncated astral
        {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xF5\x80", R + R},
        {"\xFF", R},
        {"a\xC3", "a" + R},
        {R, R},  // a real U+FFFD is valid
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::lenient(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(u::is_valid(c.in), c.in == c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(u::encode(u::decode(c.in)), c.out);
    }
}

TEST(UnicodeEncode, SurrogatesAndOutOfRangeBecomeReplacement) {
    EXPECT_EQ(u::encode(std::u32string{0xD800, 0x110000, 0x10FFFF}), R + R + "\xF4\x8F\xBF\xBF");
    std::string s;
    u::append(s, U'é');
    EXPECT_EQ(s, "\xC3\xA9");
}

TEST(UnicodeLength, Utf16CountsAstralCharactersTwice) {
    EXPECT_EQ(u::utf16_length(""), 0u);
    EXPECT_EQ(u::utf16_length("ab"), 2u);
    EXPECT_EQ(u::utf16_length("\xC3\xA9"), 1u);
    EXPECT_EQ(u::utf16_length("\xF0\x9F\x98\x80" "x"), 3u);
    EXPECT_EQ(u::utf16_length("\xE2\x82"), 1u);
    EXPECT_EQ(u::length("\xF0\x9F\x98\x80" "x"), 2u);
    EXPECT_EQ(u::length("\xC0\xAF"), 2u);
}

TEST(UnicodeLower, AsciiOnlyLowerLeavesOtherBytes) {
    EXPECT_EQ(u::ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
}

}  // namespace
