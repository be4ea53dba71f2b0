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
        {"\xC0\xAF", R + R},          // overlong lead bytes are never valid
        {"\xE0\x80\x80", R + R + R},  // E0 needs A0..BF next
        {"\xE2\x82", R},              // truncated three-byte sequence is one subpart
        {"\xE2\x82"
         "A",
         R + "A"},
        {"\xED\xA0\x80", R + R + R},  // surrogate
        {"\xF0\x9F\x98", R},          // truncated astral
        {"\xF0\x9F\x98"
         "\xF0\x9F\x98\x80",
         R + "\xF0\x9F\x98\x80"},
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

TEST(UnicodeStep, ScalarOrMaximalInvalidSubpartWithItsLength) {
    struct Case {
        std::string in;
        char32_t c;
        std::size_t len;
        bool ok;
    };
    const Case cases[] = {
        {"a", U'a', 1, true},
        {"\xC3\xA9x", U'\u00E9', 2, true},
        {"\xE2\x80\xA8", U'\u2028', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xE2\x82"
         "A",
         u::replacement, 2, false},  // one subpart, the A left for the next step
        {"\xC0\xAF", u::replacement, 1, false},
        {"\xED\xA0\x80", u::replacement, 1, false},
        {"\xF4\x90", u::replacement, 1, false},
        {"\xF0\x9F\x98", u::replacement, 3, false},
    };
    for (const auto& c : cases) {
        const auto st = u::step(c.in, 0);
        EXPECT_EQ(st.c, c.c) << testing::PrintToString(c.in);
        EXPECT_EQ(st.len, c.len) << testing::PrintToString(c.in);
        EXPECT_EQ(st.ok, c.ok) << testing::PrintToString(c.in);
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
    EXPECT_EQ(u::utf16_length("\xF0\x9F\x98\x80"
                              "x"),
              3u);
    EXPECT_EQ(u::utf16_length("\xE2\x82"), 1u);
    EXPECT_EQ(u::length("\xF0\x9F\x98\x80"
                        "x"),
              2u);
    EXPECT_EQ(u::length("\xC0\xAF"), 2u);
}

TEST(UnicodeLength, FittingCutsBetweenCharactersAtTheTighterLimit) {
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";            // two characters, 6 bytes
    const std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81";  // 4 units, 8 bytes
    const struct {
        std::string text;
        std::size_t units, bytes, want;
    } cases[] = {
        {"abc", 255, 255, 3},       {"abc", 2, 255, 2},
        {"abc", 255, 1, 1},         {cjk, 255, 5, 3},  // bytes bind: never half a character
        {cjk, 1, 255, 3},                              // units bind
        {emoji, 3, 255, 4},                            // an astral character needs both of its units
        {emoji, 255, 7, 4},         {emoji, 1, 255, 0},
        {"\xE2\x82x", 255, 255, 3},  // an invalid byte run counts as one character
    };
    for (const auto& c : cases) EXPECT_EQ(u::fitting(c.text, c.units, c.bytes), c.want) << c.text << " " << c.units;
}

TEST(UnicodeLower, AsciiOnlyLowerLeavesOtherBytes) {
    EXPECT_EQ(u::ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
    EXPECT_EQ(u::ascii_upper("aBc\xC3\xA9"), "ABC\xC3\xA9");
    EXPECT_TRUE(u::ascii_iequal("CoVer.JPG", "cover.jpg"));
    EXPECT_FALSE(u::ascii_iequal("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
    EXPECT_FALSE(u::ascii_iequal("cover", "covers"));
}

TEST(UnicodeLower, SimpleAndUnconditionalSpecialMappingsWithoutContext) {
    const Repair cases[] = {
        {"ABC xyz 123", "abc xyz 123"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                // ÉTÉ
        {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot above
        {"\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ -> ß
        {"\xC3\x9F", "\xC3\x9F"},                                  // ß stays (no upper-case rule)
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑΣ: no final sigma
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},  // МИР
        {"\xE2\x84\xAA", "k"},                                     // KELVIN SIGN
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // DESERET CAPITAL LONG I
        {"A\xFF"
         "B",
         "a" + R + "b"},  // repaired first
    };
    for (const auto& c : cases) EXPECT_EQ(u::lower(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(UnicodeProperties, WhiteSpaceLettersAndDigits) {
    for (char32_t c : {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x3000})
        EXPECT_TRUE(u::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Zero-width space and the byte-order mark are not White_Space.
    for (char32_t c : {0x00, 0x200B, 0xFEFF, 0x41, 0x180E})
        EXPECT_FALSE(u::is_white_space(c)) << std::hex << static_cast<unsigned>(c);

    EXPECT_TRUE(u::is_letter(U'a'));
    EXPECT_TRUE(u::is_letter(0x00E9));   // é
    EXPECT_TRUE(u::is_letter(0x4E2D));   // inside a CJK First/Last range
    EXPECT_TRUE(u::is_letter(0x20000));  // astral ideograph
    EXPECT_FALSE(u::is_letter(U'1'));
    EXPECT_FALSE(u::is_letter(0x0301));  // combining mark
    EXPECT_TRUE(u::is_digit(U'7'));
    EXPECT_TRUE(u::is_digit(0x0663));   // ARABIC-INDIC DIGIT THREE
    EXPECT_FALSE(u::is_digit(0x00B2));  // superscript two is No, not Nd
    EXPECT_TRUE(u::is_alnum(0x0663));
    EXPECT_FALSE(u::is_alnum(U'-'));
}

TEST(UnicodeTrim, UnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(u::trim(" \t\xC2\xA0x y\xE3\x80\x80\r\n"), "x y");
    EXPECT_EQ(u::trim("\xEF\xBB\xBFx "), "\xEF\xBB\xBFx");  // BOM is not white space
    EXPECT_EQ(u::trim("   "), "");
    EXPECT_EQ(u::trim(" \xFF "), "\xFF");  // invalid bytes stop the trim
}

}  // namespace
