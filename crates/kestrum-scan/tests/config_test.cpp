/*
 * Pins down how settings text becomes the flat keys of a Config. The parse tests hand strings to
 * Config::parse and look at the result through get or the accessors, which add defaults and turn
 * down values of the wrong form. The ConfigLoad tests put bytes on disk and read them through
 * Config::load, where the encoding counts too.
 */
#include "kestrum_scan/config.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <fstream>
#include <random>

#include "kestrum_sys/env.hpp"

using kestrum_scan::config::Config;

namespace {

// An absent key gives nullopt while a key set to nothing gives an empty string, and the cases
// below tell the two apart. The copy lets the result outlive a temporary Config.
std::optional<std::string> value(const Config& c, std::string_view key) {
    auto v = c.get(key);
    if (!v) return std::nullopt;
    return std::string(*v);
}

TEST(ConfigParse, QuotingEscapesAndComments) {
    struct Case {
        std::string line;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {R"(name = "My \"Best\" Music")", R"(My "Best" Music)"},
        {R"(name = "C:\music")", R"(C:\music)"},  // a backslash before a letter stays
        {R"(name = "a\\b")", R"(a\b)"},
        {R"(name = "tail\")", R"(tail\)"},  // backslash right before the closing quote
        {R"(name = "a # b" # comment)", "a # b"},
        {"name = A # B", "A"},
        {"name = 42", "42"},
        {R"(name = "open)", R"("open)"},
        {R"(name = ")", R"(")"},
        {R"(name = "")", ""},
        {"name=x=y", "x=y"},
        {"  name\t=\t  spaced  ", "spaced"},
        {"name", std::nullopt},
        {"# name = x", std::nullopt},
        {"\xEF\xBB\xBFname = bom", "bom"},  // one leading byte-order mark is dropped
    };
    for (const auto& c : cases) EXPECT_EQ(value(Config::parse(c.line), "name"), c.name) << c.line;
}

TEST(ConfigParse, SectionsMakeFlatKeysAndLaterLinesWin) {
    // [] leads back to the top level, so the second name overwrites the first. [ other ] loses its
    // inner spaces, and the line without a key is kept under the section name and a dot.
    const auto c = Config::parse(
        "name = \"one\"\r\n"
        "accent = \"#111\"\r\n"
        "[ui]\r\n"
        "accent = \"#e0115f\"\r\n"
        "[ other ]\n"
        "x = 1\n"
        "[]\n"
        "name = \"two\"\n"
        "[ui.sub]\n"
        "= empty key\n");
    EXPECT_EQ(c.name(), "two");
    EXPECT_EQ(value(c, "accent"), "#111");
    EXPECT_EQ(value(c, "ui.accent"), "#e0115f");
    EXPECT_EQ(value(c, "other.x"), "1");
    EXPECT_EQ(value(c, "ui.sub."), "empty key");
    EXPECT_EQ(c.accent(), "#e0115f");
}

TEST(ConfigParse, CrlfReadsLikeLf) {
    const std::string lf = "name = \"n\"\nstyle = s\n[ui]\naccent = \"#ABC\"\n";
    std::string crlf;
    for (char ch : lf) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    // The whole Config is compared, so a carriage return left in the bare value s or in the header
    // [ui] would show.
    EXPECT_EQ(Config::parse(lf), Config::parse(crlf));
}

TEST(ConfigAccessors, DefaultsAndStrictValues) {
    const Config empty;
    EXPECT_EQ(empty.name(), "kestrum");
    EXPECT_EQ(empty.style(), "general");
    EXPECT_FALSE(empty.enrichment());
    EXPECT_EQ(empty.accent(), std::nullopt);
    EXPECT_EQ(empty.get("label"), std::nullopt);

    // A key that is present but empty wins over the default.
    EXPECT_EQ(Config::parse("name = \"\"\nstyle = \"\"").name(), "");
    EXPECT_EQ(Config::parse("style = \"\"").style(), "");
    EXPECT_EQ(Config::parse("label = \"STICK-1\"").get("label"), "STICK-1");

    const std::pair<std::string, bool> enrich[] = {
        {"true", true}, {"\"true\"", true}, {"True", false}, {"yes", false}, {"\"true \"", false}, {"1", false},
    };
    for (const auto& [v, want] : enrich) EXPECT_EQ(Config::parse("enrichment = " + v).enrichment(), want) << v;

    // Three or six hex digits after the # pass: #e0115 has five and #abcd four, so neither gives
    // an accent.
    const std::pair<std::string, bool> accents[] = {
        {"\"#e0115f\"", true}, {"\"#ABC\"", true},   {"\"#e0115\"", false}, {"e0115f", false},
        {"\"#ggg\"", false},   {"\"#abcd\"", false}, {"#ABC", false},  // bare, it is a comment
    };
    for (const auto& [v, ok] : accents) {
        const auto c = Config::parse("[ui]\naccent = " + v);
        EXPECT_EQ(c.accent().has_value(), ok) << v;
    }
    // Only the [ui] section counts.
    EXPECT_EQ(Config::parse("accent = \"#abc\"").accent(), std::nullopt);
}

class ConfigLoad : public testing::Test {
protected:
    void write(const std::string& bytes) { kestrum_test::put(dir_ / "kestrum.toml", bytes); }
    kestrum_test::Tree tree_;
    // Initialised from tree_, so it must stay declared after it.
    std::filesystem::path dir_ = tree_.root();
};

TEST_F(ConfigLoad, MissingOrNotUtf8GivesEmpty) {
    EXPECT_TRUE(Config::load(dir_).values.empty());
    // E9 followed by a quote is not valid UTF-8. The whole file is refused, not just this value,
    // so name() falls back to its default.
    write("name = \"Caf\xE9\"\n");  // Latin-1
    EXPECT_TRUE(Config::load(dir_).values.empty());
    EXPECT_EQ(Config::load(dir_).name(), "kestrum");
}

TEST_F(ConfigLoad, WindowsEditorFileKeepsItsFirstKey) {
    // A byte-order mark left in place would become part of the first key, and get("label") would
    // find nothing.
    write("\xEF\xBB\xBFlabel = \"USB-A\"\r\nname = \"Caf\xC3\xA9\"\r\n");
    const auto c = Config::load(dir_);
    EXPECT_EQ(c.get("label"), "USB-A");
    EXPECT_EQ(c.name(), "Caf\xC3\xA9");
}

}  // namespace
