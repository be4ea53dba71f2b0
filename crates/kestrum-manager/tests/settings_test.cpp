/*
 * Tests the settings edit at two levels: as a pure change of text, and as a save to a source's
 * kestrum.toml on disk. Expected texts are compared byte for byte, and results are also read back
 * through Config, which holds the writer and the reader to one view of the format. The save tests
 * look at the folder too, where anything besides kestrum.toml is a leftover. The parallel test
 * depends on an edit setting all four values, so that no trace of the save before it remains.
 */
#include "kestrum_manager/prepare/settings.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <mutex>
#include <set>
#include <thread>

#include "kestrum_scan/config.hpp"
#include "sticks.hpp"

namespace settings = kestrum_manager::settings;
namespace stdfs = std::filesystem;
using kestrum_scan::config::Config;
using sticks::put;
using sticks::slurp;

namespace {

// The defaults make a valid edit without an accent, so a case spells out just what it is about.
settings::Edit edit(std::string name = "Lib", std::string style = "general", std::string accent = "",
                    bool enrichment = false) {
    return {std::move(name), std::move(style), std::move(accent), enrichment};
}

// Every file in the folder by name; a temporary file left behind shows up here.
std::set<std::string> names_in(const stdfs::path& dir) {
    std::set<std::string> out;
    for (auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace

// Keys that are missing go in before the first section header, or at the end when there is none,
// because below a header they would belong to that section. With "[other]" first, all three new
// lines land above it. A rewritten line keeps its trailing comment but loses its indent and
// carriage return, and "x = 1" without a line break at the end gets one before the new keys
// follow.
TEST(SettingsApply, RewritesOnlyTheFourSettingsInPlace) {
    struct Case {
        const char* why;
        std::string in;
        // An empty accent means none: the accent line goes, but its [ui] header stays.
        settings::Edit e;
        // The whole expected text, so a stray change to an untouched line fails the row as well.
        std::string out;
    } cases[] = {
        {"comment and blanks kept",
         "# mine\nname = \"Old\"   # the name\n\nstyle = \"general\"\nenrichment = false\nx = 1\n", edit("New"),
         "# mine\nname = \"New\"   # the name\n\nstyle = \"general\"\nenrichment = false\nx = 1\n"},
        {"quotes and backslashes escaped", "name = \"a\"\nstyle = \"general\"\nenrichment = false\n",
         edit(R"(a "b" \c)"), "name = \"a \\\"b\\\" \\\\c\"\nstyle = \"general\"\nenrichment = false\n"},
        {"accent after the only ui header", "name = \"L\"\n[ui]\nother = 1\n", edit("L", "general", "#abc"),
         "name = \"L\"\nstyle = \"general\"\nenrichment = false\n[ui]\naccent = \"#abc\"\nother = 1\n"},
        {"no ui section: keys, then a ui block", "x = 1", edit("L", "quarrow-lintmoss", "#A1B2C3", true),
         "x = 1\nname = \"L\"\nstyle = \"quarrow-lintmoss\"\nenrichment = true\n[ui]\naccent = \"#A1B2C3\"\n"},
        {"cleared accent drops its line",
         "name = \"L\"\nstyle = \"general\"\nenrichment = false\n[ui]\naccent = \"#abc\"\n", edit("L"),
         "name = \"L\"\nstyle = \"general\"\nenrichment = false\n[ui]\n"},
        {"blanks kept around a name", "name = \"x\"\nstyle = \"general\"\nenrichment = false\n", edit("  spaced  "),
         "name = \"  spaced  \"\nstyle = \"general\"\nenrichment = false\n"},
        {"tight enrichment line respaced", "name = \"L\"\nstyle = \"general\"\n  enrichment=true\n", edit("L"),
         "name = \"L\"\nstyle = \"general\"\nenrichment = false\n"},
        {"carriage returns kept on untouched lines only",
         "a = 1\r\nname = \"x\"\r\nstyle = \"general\"\r\nenrichment = false\r\n", edit("L"),
         "a = 1\r\nname = \"L\"\nstyle = \"general\"\nenrichment = false\n"},
        {"a name inside a section is another key", "[other]\nname = \"keep\"\n", edit("L"),
         "name = \"L\"\nstyle = \"general\"\nenrichment = false\n[other]\nname = \"keep\"\n"},
        {"every line of a key is replaced", "name = \"a\"\nname = \"b\" # 2\nstyle = \"general\"\nenrichment = false\n",
         edit("L"), "name = \"L\"\nname = \"L\" # 2\nstyle = \"general\"\nenrichment = false\n"},
        {"the preset's commented example stays a comment",
         "name = \"L\"\nstyle = \"general\"\nenrichment = false\n# [ui]\n# accent = \"#3b82f6\"\n",
         edit("L", "general", "#123"),
         "name = \"L\"\nstyle = \"general\"\nenrichment = false\n# [ui]\n# accent = \"#3b82f6\"\n[ui]\naccent = "
         "\"#123\"\n"},
        // A line the reader does not take as a header opens no section for the edit either.
        {"headers as the reader sees them", "[ui]x\naccent = \"#111\"\n", edit("L", "general", "#222"),
         "[ui]x\naccent = \"#111\"\nname = \"L\"\nstyle = \"general\"\nenrichment = false\n[ui]\naccent = \"#222\"\n"},
        {"a byte-order mark stays first", "\xEF\xBB\xBF[ui]\naccent = \"#111\"\n", edit("L", "general", "#222"),
         "\xEF\xBB\xBFname = \"L\"\nstyle = \"general\"\nenrichment = false\n[ui]\naccent = \"#222\"\n"},
        {"empty file", "", edit("L"), "name = \"L\"\nstyle = \"general\"\nenrichment = false\n"},
    };
    for (const auto& c : cases) {
        auto r = settings::apply(c.in, c.e);
        ASSERT_TRUE(r) << c.why << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.why;
        // What the edit says is what the reader then reads.
        Config got = Config::parse(*r);
        // With a repeated key both lines were rewritten, so this holds whichever of them the
        // reader takes.
        EXPECT_EQ(got.name(), c.e.name) << c.why;
        EXPECT_EQ(got.style(), c.e.style) << c.why;
        EXPECT_EQ(got.enrichment(), c.e.enrichment) << c.why;
        // The reader gives no accent where the edit holds "", so the two are brought to the same
        // form first.
        EXPECT_EQ(std::string(got.accent().value_or("")), c.e.accent) << c.why;
    }
}

// Each row spoils one value, so the error must name that one. A name of blanks counts as empty,
// and control characters are refused, including U+0085, which takes the two bytes C2 85. Style
// names are case-sensitive. An accent is matched as a whole and not trimmed, so a leading blank is
// enough to refuse it.
TEST(SettingsApply, RefusesBadValues) {
    struct Case {
        settings::Edit e;
        const char* error;
    } cases[] = {
        {edit(std::string(81, 'a')), "name: 1 to 80 characters, one line"},
        {edit("   "), "name: 1 to 80 characters, one line"},
        {edit(""), "name: 1 to 80 characters, one line"},
        {edit("two\nlines"), "name: 1 to 80 characters, one line"},
        {edit("bell\x07"), "name: 1 to 80 characters, one line"},
        {edit("c1 \xC2\x85"), "name: 1 to 80 characters, one line"},
        {edit("L", "General"), "style: pick one of general, quarrow-lintmoss"},
        {edit("L", "general", "#abcd"), "accent: #rgb or #rrggbb only"},
        {edit("L", "general", "red"), "accent: #rgb or #rrggbb only"},
        {edit("L", "general", " #abc"), "accent: #rgb or #rrggbb only"},
        // Read through a settings text this would pass as "#abc" and add a line of its own.
        {edit("L", "general", "#abc\"\nenrichment = true"), "accent: #rgb or #rrggbb only"},
        {edit("L", "general", "#abc\" # x"), "accent: #rgb or #rrggbb only"},
    };
    for (const auto& c : cases) {
        auto r = settings::apply("name = \"x\"\n", c.e);
        ASSERT_FALSE(r) << c.e.name << c.e.accent;
        EXPECT_EQ(r.error(), c.error);
    }
    // The upper limit is included: 80 characters pass here and 81 are refused above. The second
    // name shows that characters are counted, since a limit on bytes would refuse its 160.
    EXPECT_TRUE(settings::apply("", edit(std::string(80, 'a'))));
    std::string wide;
    for (int i = 0; i < 80; ++i) wide += "\xC3\xA9";  // 80 characters, 160 bytes
    EXPECT_TRUE(settings::apply("", edit(wide)));
}

TEST(SettingsText, TailAndQuoted) {
    // The first # stands inside the quotes and starts no comment. The blanks before the real one
    // belong to the tail, which keeps the spacing when a value is replaced.
    EXPECT_EQ(settings::text::tail(R"(name = "a # b"   # c)"), "   # c");
    // The escaped quote does not close the string, so the # is still inside it and there is no
    // tail.
    EXPECT_EQ(settings::text::tail(R"(name = "a \" # b")"), "");
    EXPECT_EQ(settings::text::tail("x = 1"), "");
    EXPECT_EQ(settings::text::tail("x = 1#c"), "#c");
    // The input is four characters, a, backslash, quote, b. The backslash and the quote each get a
    // backslash of their own, and quotes go around the result.
    EXPECT_EQ(settings::text::quoted(R"(a\"b)"), R"("a\\\"b")");
}

class SettingsSave : public sticks::Temp {};

TEST_F(SettingsSave, EditsAHandWrittenFileAndNothingElse) {
    // The text mixes what an edit could spoil: a byte-order mark, carriage returns, a quoted key,
    // and a style inside [extra] that is a different key from the missing top-level one.
    const std::string text =
        "\xEF\xBB\xBF# My stick, written by hand\r\n"
        "label = \"Kitchen\"\r\n"
        "name = \"Family music\"   # shown in the page\r\n"
        "\r\n"
        "\"quoted key\" = \"kept\"\r\n"
        "enrichment=true\r\n"
        "[ui]\r\n"
        "  accent = \"#ff0000\" # red\r\n"
        "[extra]\r\n"
        "style = \"not the top-level one\"\r\n";
    auto src = root / "src";
    put(src / "kestrum.toml", text);
    Config before = Config::load(src);
    ASSERT_TRUE(settings::save(src, edit("Family", "quarrow-lintmoss", "#0a0", false), {root / "stick"}));
    Config after = Config::load(src);
    EXPECT_EQ(after.name(), "Family");
    EXPECT_EQ(after.style(), "quarrow-lintmoss");
    EXPECT_EQ(after.accent(), std::optional<std::string_view>("#0a0"));
    EXPECT_FALSE(after.enrichment());
    // With the four edited keys taken out of both sides, the rest must match: label, the quoted
    // key and the style in [extra].
    for (auto key : {"name", "style", "enrichment", "ui.accent"}) {
        before.values.erase(key);
        after.values.erase(key);
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(names_in(src), std::set<std::string>{"kestrum.toml"});
    auto written = slurp(src / "kestrum.toml");
    // The rewritten lines end in a bare line break, while the untouched lines checked below keep
    // their carriage returns.
    EXPECT_NE(written.find("name = \"Family\"   # shown in the page\n"), std::string::npos) << written;
    EXPECT_NE(written.find("accent = \"#0a0\" # red\n"), std::string::npos) << written;
    EXPECT_TRUE(written.starts_with("\xEF\xBB\xBF# My stick, written by hand\r\nlabel = \"Kitchen\"\r\n"));
}

TEST_F(SettingsSave, RefusalsLeaveTheFileAsItWas) {
    auto stick = root / "stick";
    // Two levels below the stick, so the check must cover folders inside it and not just the
    // stick's own root. The matching stick is also second in the list.
    auto src = stick / "sub" / "src";
    const std::string text = "name = \"x\"\n";
    put(src / "kestrum.toml", text);
    auto on_stick = settings::save(src, edit("L"), {root / "elsewhere", stick});
    ASSERT_FALSE(on_stick);
    EXPECT_EQ(on_stick.error().text, "that is a stick; only a source's settings are edited here");
    EXPECT_FALSE(on_stick.error().landed);
    // A stick whose name only begins like the source's folder is another folder.
    put(root / "stick2" / "kestrum.toml", text);
    EXPECT_TRUE(settings::save(root / "stick2", edit("L"), {stick}));

    // No sticks are given, so the place is accepted and the refusal comes from the accent.
    auto bad = settings::save(src, edit("L", "general", "#abc\"\nenrichment = true"), {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "accent: #rgb or #rrggbb only");
    EXPECT_FALSE(bad.error().landed);
    // After both refusals the bytes are the old ones and no temporary file remains.
    EXPECT_EQ(slurp(src / "kestrum.toml"), text);
    EXPECT_EQ(names_in(src), std::set<std::string>{"kestrum.toml"});

    auto missing = settings::save(root / "nowhere", edit("L"), {});
    ASSERT_FALSE(missing);
    // Just the path at the front is compared; the wording after it is left open.
    EXPECT_TRUE(missing.error().text.starts_with((root / "nowhere" / "kestrum.toml").string() + ": "))
        << missing.error().text;
    EXPECT_FALSE(missing.error().landed);
}

TEST_F(SettingsSave, ParallelSavesOfOneSourceEachLandWhole) {
    auto src = root / "src";
    const std::string text = "# by hand\nlabel = \"Kitchen\"\nname = \"Old\"   # shown\n\n[ui]\n# colour\n";
    put(src / "kestrum.toml", text);
    constexpr int writers = 8, rounds = 300;
    std::vector<settings::Edit> edits;
    std::set<std::string> whole;  // every text one save alone would leave
    for (int k = 0; k < writers; ++k) {
        // The accent for k = 1 is "#0a1", and for k = 0, 3 and 6 there is none. More than ten
        // writers would give "#0a10", which has four digits and is refused, and the line below
        // reads the result of apply without checking it.
        edits.push_back(edit("Name " + std::to_string(k), k % 2 ? "quarrow-lintmoss" : "general",
                             k % 3 ? "#0a" + std::to_string(k) : "", k % 2 == 0));
        whole.insert(*settings::apply(text, edits.back()));
    }
    std::vector<std::string> bad;  // what broke, seen after a round
    std::mutex bad_lock;
    // Runs once a round while all the writers wait, so the file is at rest and the list needs no
    // lock here. A barrier's completion function must not throw, hence noexcept.
    std::barrier round(writers, [&]() noexcept {
        auto now = slurp(src / "kestrum.toml");
        if (!whole.contains(now)) bad.push_back("file: " + now);
        if (names_in(src) != std::set<std::string>{"kestrum.toml"}) bad.push_back("a temporary file stayed");
    });
    std::vector<std::thread> threads;
    for (int k = 0; k < writers; ++k)
        threads.emplace_back([&, k] {
            for (int r = 0; r < rounds; ++r) {
                auto got = settings::save(src, edits[k], {});
                // Saves run one at a time, so each reads back exactly what it wrote.
                if (!got || *got != *settings::apply(text, edits[k])) {
                    std::lock_guard l(bad_lock);
                    bad.push_back(got ? "answer: " + *got : "error: " + got.error().text);
                }
                // Reached after a fault too: a thread that left the loop early would keep the
                // others waiting for good. That is why faults are collected and not asserted.
                round.arrive_and_wait();
            }
        });
    for (auto& t : threads) t.join();
    // The message is built just on failure, so front() is not called on an empty list.
    EXPECT_TRUE(bad.empty()) << bad.size() << " faults, first: " << bad.front();
}

TEST_F(SettingsSave, DifferNamesWhatASourceAndAStickDoNotShare) {
    put(root / "a/kestrum.toml", "name = \"A\"\nstyle = \"general\"\n[ui]\naccent = \"#123\"\n");
    put(root / "b/kestrum.toml", "name = \"B\"\nenrichment = true\n");
    // Style is missing from one: differ does not name it, so a missing style counts as "general".
    // Enrichment is missing from the other, counts as off there, and is reported as "online
    // covers".
    EXPECT_EQ(settings::differ(root / "a", root / "b"), (std::vector<std::string>{"name", "accent", "online covers"}));
    EXPECT_TRUE(settings::differ(root / "a", root / "a").empty());
    EXPECT_EQ(settings::styles(), (std::vector<std::string>{"general", "quarrow-lintmoss"}));
}
