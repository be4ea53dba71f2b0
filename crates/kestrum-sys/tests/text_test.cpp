/*
 * Fixes the exact answers of the text helpers: number parsing, hex, percent decoding, showing
 * control characters, the FNV-1a hash and the system's error text. The larger tests walk a table
 * of inputs and wanted results, and print the input on failure so that the bad row can be found.
 * Parsers report a refusal as nullopt, which keeps it apart from a parsed 0. The tests share no
 * state and can run in any order.
 */
#include "kestrum_sys/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "kestrum_sys/error.hpp"

namespace text = kestrum_sys::text;
using text::Percent;
using text::Plus;

namespace {

TEST(TextNumbers, DecimalTakesDigitsUpToTheBoundAndOnePlusWhenAllowed) {
    struct Case {
        const char* in;
        // The bound is inclusive: with 65535, "65535" passes and "65536" is refused.
        std::uint64_t max;
        Plus plus;
        std::optional<std::uint64_t> want;
    };
    // 18446744073709551616 is UINT64_MAX + 1, which would wrap to 0 in a parser that multiplied
    // and added without checking first.
    const Case cases[] = {
        {"0", UINT64_MAX, Plus::allowed, 0},
        {"+8080", 65535, Plus::allowed, 8080},
        {"00065535", 65535, Plus::allowed, 65535},  // leading zeros do not count against the bound
        {"65536", 65535, Plus::allowed, std::nullopt},
        {"18446744073709551615", UINT64_MAX, Plus::allowed, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, Plus::allowed, std::nullopt},
        {"99999999999999999999", UINT64_MAX, Plus::allowed, std::nullopt},
        {"9", 5, Plus::allowed, std::nullopt},  // a digit above a small bound
        {"5", 5, Plus::allowed, 5},
        {"+5", 5, Plus::refused, std::nullopt},
        {"", UINT64_MAX, Plus::allowed, std::nullopt},
        {"+", UINT64_MAX, Plus::allowed, std::nullopt},
        {"++1", UINT64_MAX, Plus::allowed, std::nullopt},
        {"-1", UINT64_MAX, Plus::allowed, std::nullopt},
        {" 1", UINT64_MAX, Plus::allowed, std::nullopt},
        {"1 ", UINT64_MAX, Plus::allowed, std::nullopt},
        {"1a", UINT64_MAX, Plus::allowed, std::nullopt},
        {"\xD9\xA1", UINT64_MAX, Plus::allowed, std::nullopt},  // ARABIC-INDIC DIGIT ONE is no ASCII digit
    };
    for (const auto& c : cases) EXPECT_EQ(text::decimal(c.in, c.max, c.plus), c.want) << c.in;
}

TEST(TextNumbers, SignedDecimalTakesOneSignWithinItsBounds) {
    struct Case {
        const char* in;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"-32768", -32768},
        {"+32767", 32767},
        {"32768", std::nullopt},
        {"-32769", std::nullopt},
        {"-0", 0},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"-+1", std::nullopt},
        {"", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text::signed_decimal(c.in, -32768, 32767), c.want) << c.in;
    // INT64_MIN has no positive counterpart in 64 bits, so reading the digits as an int64_t and
    // negating afterwards would overflow here.
    EXPECT_EQ(text::signed_decimal("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
    EXPECT_EQ(text::signed_decimal("9223372036854775808", INT64_MIN, INT64_MAX), std::nullopt);
    EXPECT_EQ(text::signed_decimal("-9223372036854775809", INT64_MIN, INT64_MAX), std::nullopt);
}

TEST(TextNumbers, HexNumberTakesEitherCaseWithoutPrefix) {
    EXPECT_EQ(text::hex_number("00000A2C", UINT32_MAX), 0xA2Cu);
    EXPECT_EQ(text::hex_number("ffffffff", UINT32_MAX), 0xFFFFFFFFu);
    EXPECT_EQ(text::hex_number("+aB", UINT32_MAX), 0xABu);
    // This is 2^32, one above the bound, although each digit is valid.
    EXPECT_EQ(text::hex_number("100000000", UINT32_MAX), std::nullopt);
    // No prefix is skipped: the x is not a hex digit, so the whole text is refused.
    EXPECT_EQ(text::hex_number("0x1F"), std::nullopt);
    EXPECT_EQ(text::hex_number("g"), std::nullopt);
    EXPECT_EQ(text::hex_number(""), std::nullopt);
}

TEST(TextHex, DigitsInAndOut) {
    EXPECT_EQ(text::hex_value('0'), 0);
    EXPECT_EQ(text::hex_value('f'), 15);
    EXPECT_EQ(text::hex_value('F'), 15);
    EXPECT_EQ(text::hex_value('g'), -1);
    // '/' comes just before '0' and 'g' just after 'f' in ASCII, so these two rows catch a range
    // check that is off by one.
    EXPECT_EQ(text::hex_value('/'), -1);
    EXPECT_EQ(text::hex_digit(10), 'a');
    // Just the low four bits count: 0x1A & 0xF is 10, and the flag asks for upper case.
    EXPECT_EQ(text::hex_digit(0x1A, true), 'A');
    EXPECT_EQ(text::hex(0), "0");
    EXPECT_EQ(text::hex(0x1f), "1f");
    EXPECT_EQ(text::hex(0x1f, 4), "001f");
    EXPECT_EQ(text::hex(0xcbf29ce484222325ULL, 16), "cbf29ce484222325");
    EXPECT_EQ(text::hex(UINT64_MAX), "ffffffffffffffff");
    EXPECT_EQ(text::hex(0xabc, 2), "abc");  // the width is a least, never a cut
}

TEST(TextPercent, ModesDifferOnlyInBadEscapesAndPlus) {
    struct Case {
        const char* in;
        // A nullopt under strict refuses the whole text. The other two modes keep the bad percent
        // sign and go on with the next character, so "%%41" keeps its first "%" and decodes "%41"
        // to "A".
        std::optional<std::string> strict, lenient, form;
    };
    const Case cases[] = {
        {"a%20b", "a b", "a b", "a b"},
        {"a+b", "a+b", "a+b", "a b"},
        {"%2b", "+", "+", "+"},  // an escaped plus is a plus in every mode
        {"%C3%a9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
        {"%FF", "\xFF", "\xFF", "\xFF"},  // bytes as they are; the caller checks UTF-8
        {"%00", std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0')},
        {"100%", std::nullopt, "100%", "100%"},
        {"%4", std::nullopt, "%4", "%4"},
        {"%zz%41", std::nullopt, "%zzA", "%zzA"},
        {"%%41", std::nullopt, "%A", "%A"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::percent_decode(c.in, Percent::strict), c.strict) << c.in;
        EXPECT_EQ(text::percent_decode(c.in, Percent::lenient), c.lenient) << c.in;
        EXPECT_EQ(text::percent_decode(c.in, Percent::form), c.form) << c.in;
    }
}

TEST(TextVisible, ControlCharactersAndBrokenBytesShowAsText) {
    namespace t = kestrum_sys::text;
    // The fields are std::string so that the row with a NUL byte can carry its length. A backslash
    // already in the text is not doubled, as "C:\x" shows, so the result is for reading and cannot
    // be turned back reliably.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain AC/DC \xc3\xa9 \xf0\x9f\x8e\xb5 C:\\x", "plain AC/DC \xc3\xa9 \xf0\x9f\x8e\xb5 C:\\x"},
        {"two\nlines\r\tand", "two\\nlines\\r\\tand"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},  // C1 NEL
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009b2J"},                                // C1 CSI
        {"bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd"},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(t::visible(c.in), c.out) << c.in;
}

TEST(TextFnv1a, StandardValuesAndRunningHash) {
    EXPECT_EQ(text::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(text::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(text::fnv1a("foobar"), 0x85944171f73967e8ULL);
    // The second argument is the hash so far. Hashing "foo" and then "bar" from there equals
    // hashing "foobar" at once, so long input can be fed in pieces.
    EXPECT_EQ(text::fnv1a("bar", text::fnv1a("foo")), text::fnv1a("foobar"));
    // The length is given because a NUL byte must be hashed like any other and not end the text.
    EXPECT_EQ(text::fnv1a(std::string_view("\xFF\x00", 2)), text::fnv1a("\xFF" + std::string(1, '\0')));
    // Makes the build fail if the function can no longer run at compile time.
    static_assert(text::fnv1a("a") == 0xaf63dc4c8601ec8cULL);
}

// Checks the form and not the wording, since the words come from the system and can differ between
// platforms.
TEST(ErrorText, OneLineFromTheSystem) {
    const std::string t = kestrum_sys::error::text(ENOENT);
    EXPECT_FALSE(t.empty());
    EXPECT_EQ(t.find('\n'), std::string::npos);
    EXPECT_FALSE(t.ends_with('.'));
    EXPECT_EQ(t, kestrum_sys::error::text(ENOENT));
}

}  // namespace
