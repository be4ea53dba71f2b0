/*
 * Checks the JSON writers by comparing the exact bytes they leave in a string. The cases go from
 * single texts, through special bytes at each offset of a long run, to whole objects, chapter
 * lists and a buffer that already holds something. Exact comparison matters because member order,
 * commas and the choice between an escape and a plain copy are all part of the result.
 */
#include "kestrum_lib/json.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace json = kestrum_lib::json;
using kestrum_scan::chapters::Chapter;

namespace {
std::string str(std::string_view text) {
    std::string b;
    json::string(b, text);
    return b;
}
}  // namespace

// The NUL case passes its length, since a plain literal would end at the NUL. U+2027 shares its
// first two bytes with U+2028 but must come through unescaped, and 0x7F lies above the controls
// and is copied as it is. The 0xFF byte makes the strict pass fail; the text is then written again
// with U+FFFD, and its '<' must still be escaped.
TEST(Json, StringsAreEscapedForJsonAndForScriptElements) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"</script>", R"("\u003c/script>")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x08\x0c\x1f", R"("\u0008\u000c\u001f")"},
        {"\x7f>&/", "\"\x7f>&/\""},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", R"("x\u2028y\u2029z")"},
        {"\xE2\x80\xA7\xC3\xA9\xF0\x9F\x98\x80", "\"\xE2\x80\xA7\xC3\xA9\xF0\x9F\x98\x80\""},
        {"bad\xFFtail<", "\"bad\xEF\xBF\xBDtail\\u003c\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << c.in;
}

TEST(Json, LongTextsAreEscapedAtEveryPosition) {
    // Long runs are scanned many bytes at a time; a special byte must be found wherever it is.
    const std::pair<std::string, std::string> specials[] = {{"\"", "\\\""},
                                                            {"\\", "\\\\"},
                                                            {"<", "\\u003c"},
                                                            {"\n", "\\n"},
                                                            {std::string(1, '\x01'), "\\u0001"},
                                                            {"\xC3\xA9", "\xC3\xA9"},
                                                            {"\xE2\x80\xA8", "\\u2028"},
                                                            {"\xFF", "\xEF\xBF\xBD"},
                                                            {"\x7F", "\x7F"}};
    for (const auto& [raw, escaped] : specials) {
        // The 40 filler bytes take the special through the different scan widths. With SSE2 and a
        // one-byte special at 40, two blocks of sixteen and one of eight pass as plain, and the
        // byte loop finds it at the very end; at 20 the second sixteen-byte block stops at offset
        // 4.
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text = std::string(at, 'a') + raw + std::string(40 - at, 'b');
            std::string want = "\"" + std::string(at, 'a') + escaped + std::string(40 - at, 'b') + "\"";
            ASSERT_EQ(str(text), want) << "at " << at << " of " << escaped;
        }
    }
}

TEST(Json, ObjectsSeparateMembersAndNest) {
    std::string b;
    json::Obj(b).end();
    EXPECT_EQ(b, "{}");

    b.clear();
    json::Obj o(b);
    o.str("a", "x").opt_str("none", std::nullopt).opt_str("some", std::string("y"));
    // The largest unsigned value has 20 digits, exactly the room that decimal() reserves for a
    // number.
    o.num("n", 7).num("neg", -650).num("big", std::uint64_t{18446744073709551615u});
    o.boolean("t", true).raw("r", "[1,2]");
    std::vector<int> xs{1, 2, 3};
    o.arr("xs", xs, [](std::string& out, int v) {
        json::Obj inner(out);
        inner.num("v", v);
        inner.end();
    });
    o.arr("empty", std::vector<int>{}, [](std::string&, int) {});
    // key() hands back the buffer right after the colon, so the caller can write the value itself;
    // the name is escaped like any other text.
    json::number(o.key("k<"), 0u);
    o.end();
    EXPECT_EQ(b, R"({"a":"x","none":null,"some":"y","n":7,"neg":-650,"big":18446744073709551615,)"
                 R"("t":true,"r":[1,2],"xs":[{"v":1},{"v":2},{"v":3}],"empty":[],"k\u003c":0})");
}

TEST(Json, ChapterListsPrintMillisecondsAsSeconds) {
    EXPECT_EQ(json::chapters({}), std::nullopt);
    std::vector<Chapter> one{{"Only", 0}};
    EXPECT_EQ(json::chapters(one), std::nullopt);
    // 83456 splits into 83 and 456 and prints as 83.456, while 1 keeps its leading zeros as 0.001.
    // The entries stay in the order given, not sorted by start, and the largest value shows that
    // nothing passes through floating point.
    std::vector<Chapter> list{{"Intro", 0}, {"Part 2", 83456}, {"a", 1},
                              {"b", 59999}, {"c\"<", 3600000}, {"d", 18446744073709551615u}};
    EXPECT_EQ(json::chapters(list), R"([{"t":0.000,"n":"Intro"},{"t":83.456,"n":"Part 2"},{"t":0.001,"n":"a"},)"
                                    R"({"t":59.999,"n":"b"},{"t":3600.000,"n":"c\"\u003c"},)"
                                    R"({"t":18446744073709551.615,"n":"d"}])");
}

TEST(Json, WritersAppendToWhatTheBufferHolds) {
    // Texts are escaped in place after the existing bytes, also when the buffer must grow and
    // when an invalid name or text is written again as U+FFFD.
    std::string b = "prefix";
    b.shrink_to_fit();
    json::Obj o(b);
    // The hundred '<' grow to 600 bytes, near the worst case the writer makes room for. For the
    // invalid name, the failed first pass cuts the buffer back to its old end, comma included, so
    // the second pass must leave just one comma and no half-written text.
    o.str("ok", std::string(100, '<')).num("bad\xC3", -1).str("x", "\xE2\x80").num("max", INT64_MIN);
    o.end();
    EXPECT_EQ(
        b, "prefix{\"ok\":\"" + [] {
            std::string s;
            for (int i = 0; i < 100; ++i) s += "\\u003c";
            return s;
        }() + "\",\"bad\xEF\xBF\xBD\":-1,\"x\":\"\xEF\xBF\xBD\",\"max\":-9223372036854775808}");
}
