/*
 * Checks how a source folder is compared with a stick and how the outcome is reported. The plan
 * sorts files into those to add, to replace, unchanged, extra on the stick, and partial copies,
 * and also notes names that differ only by case. It looks at sizes first and hashes contents when
 * the sizes agree, up to a limit unless a deep comparison is asked for. Tests fill two temporary
 * folders, call plan and compare its lists, which come in byte order of the path. Modification
 * times are stripped from the items before most comparisons.
 */
#include "kestrum_manager/prepare/plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kestrum_sys/fs.hpp"
#include "sticks.hpp"

namespace plan = kestrum_manager::plan;
using plan::Item;
using sticks::put;

namespace {

// The items without the modification times the plan read, which a test does not know.
std::vector<Item> sized(std::vector<Item> items) {
    // Item equality takes the time into account, so without this reset an expected item built from
    // path and size would not match.
    for (auto& i : items) i.mtime.reset();
    return items;
}

// Starts each test with an empty source and an empty stick side by side, so whatever the plan
// finds was put there by the test itself.
class Plan : public sticks::Temp {
protected:
    void SetUp() override {
        Temp::SetUp();
        src = root / "src";
        stick = root / "stick";
        std::filesystem::create_directories(src);
        std::filesystem::create_directories(stick);
    }
    std::filesystem::path src, stick;
};

// The .kqpart ending alone decides between the two lists: such a file is partial and is not
// repeated among the extras.
TEST_F(Plan, EmptySourceListsEveryStickFileAsExtraOrPartial) {
    put(stick / "old.txt", "x");
    put(stick / "media/a.mp3.kqpart", "y");
    auto p = plan::plan(src, stick, false);
    EXPECT_TRUE(p.add.empty());
    EXPECT_TRUE(p.replace.empty());
    EXPECT_TRUE(p.clash.empty());
    EXPECT_EQ(p.same, 0u);
    EXPECT_EQ(p.extra, std::vector<std::string>{"old.txt"});
    EXPECT_EQ(p.partial, std::vector<std::string>{"media/a.mp3.kqpart"});
}

// The limit is inclusive: at exactly 1048576 bytes a file is still hashed, one byte more and equal
// size is enough to call it unchanged.
TEST_F(Plan, ComparesBySizeThenByHashUpToOneMiB) {
    const std::size_t mib = 1048576;
    auto a = sticks::noise(mib, 1), b = sticks::noise(mib, 2);
    auto c = sticks::noise(mib + 1, 3), d = sticks::noise(mib + 1, 4);
    put(src / "m/at_limit", a);
    put(stick / "m/at_limit", b);  // equal size, different bytes: hashed and replaced
    put(src / "m/above", c);
    put(stick / "m/above", d);  // equal size above 1 MiB: unchanged unless deep
    put(src / "m/empty", "");
    put(stick / "m/empty", "");
    put(src / "m/grown", "abc");
    put(stick / "m/grown", "ab");
    put(src / "m/new", "n");
    put(src / "m/same", "same");
    put(stick / "m/same", "same");

    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(sized(p.add), (std::vector<Item>{{"m/new", 1}}));
    // The time the write holds the file to is the one the plan saw.
    EXPECT_EQ(p.add[0].mtime, kestrum_sys::fs::lstat(src / "m/new")->mtime);
    EXPECT_EQ(sized(p.replace), (std::vector<Item>{{"m/at_limit", mib}, {"m/grown", 3}}));
    // The three are above, empty and same; the difference in above goes unnoticed at this depth.
    EXPECT_EQ(p.same, 3u);
    // One byte for m/new, one MiB for m/at_limit and three bytes for m/grown: mib + 4. Files to
    // replace count with their full new size, not with the difference.
    EXPECT_EQ(p.bytes(), mib + 4);

    auto deep = plan::plan(src, stick, true);
    EXPECT_EQ(sized(deep.replace), (std::vector<Item>{{"m/above", mib + 1}, {"m/at_limit", mib}, {"m/grown", 3}}));
    // The deep run hashes m/above too and moves it to the replacements, leaving empty and same.
    EXPECT_EQ(deep.same, 2u);
}

// The two files differ in size and the comparison is deep, yet the stick's file counts as
// unchanged. Only when the stick has none is the source's copy added.
TEST_F(Plan, TheSticksOwnSettingsAreNeverReplaced) {
    put(src / "kestrum.toml", "name = \"Source\"\n");
    put(stick / "kestrum.toml", "label = \"Car\"\n");
    auto p = plan::plan(src, stick, true);
    EXPECT_TRUE(p.replace.empty());
    EXPECT_EQ(p.same, 1u);

    std::filesystem::remove(stick / "kestrum.toml");
    p = plan::plan(src, stick, false);
    EXPECT_EQ(sized(p.add), (std::vector<Item>{{"kestrum.toml", 16}}));
}

// When neither side can be read, the file counts as unchanged although the bytes differ. When just
// the stick's side cannot be read, the file is replaced although the bytes are equal.
TEST_F(Plan, UnreadableFilesAtEqualSize) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    put(src / "both", "1234");
    put(stick / "both", "5678");
    put(src / "one", "1234");
    put(stick / "one", "1234");
    for (auto p : {src / "both", stick / "both", stick / "one"})
        std::filesystem::permissions(p, std::filesystem::perms::none);
    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(p.same, 1u);
    EXPECT_EQ(sized(p.replace), (std::vector<Item>{{"one", 4}}));
}

// The lists are independent: a finished song.mp3 does not hide the leftover beside it.
TEST_F(Plan, PartialIsListedEvenWhenItsFileIsUnchanged) {
    put(src / "media/x/song.mp3", "abc");
    put(stick / "media/x/song.mp3", "abc");
    put(stick / "media/x/song.mp3.kqpart", "a");
    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(p.same, 1u);
    EXPECT_EQ(p.partial, std::vector<std::string>{"media/x/song.mp3.kqpart"});
    EXPECT_TRUE(p.extra.empty());
}

// An interrupted import or settings save leaves its temporary file in the source; carried onto
// a stick it would stand there as a partial copy that no write ever redoes.
TEST_F(Plan, TheSourcesOwnLeftoverPartialsAreNeverWritten) {
    put(src / "media/x/song.mp3", "abc");
    put(src / "media/x/new.mp3.kqpart", "ab");
    put(src / "kestrum.toml.kqpart", "label = \"X\"\n");
    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(sized(p.add), (std::vector<Item>{{"media/x/song.mp3", 3}}));
    // The stick now holds a file with the same name and bytes as the source's leftover. It still
    // counts as a partial copy and not as unchanged, because the source's leftover takes no part
    // in the comparison.
    put(stick / "media/x/new.mp3.kqpart", "ab");
    p = plan::plan(src, stick, false);
    EXPECT_TRUE(p.replace.empty());
    EXPECT_EQ(p.same, 0u);
    EXPECT_EQ(p.partial, std::vector<std::string>{"media/x/new.mp3.kqpart"});
}
TEST_F(Plan, SourceOrderIsByteOrderOfTheWholePath) {
    // "a b/x" sorts before "a/x" as whole texts, though the walk gives a/x first.
    put(src / "a/x", "1");
    put(src / "a b/x", "2");
    put(src / "B", "3");
    auto p = plan::plan(src, stick, false);
    ASSERT_EQ(p.add.size(), 3u);
    // The byte values decide: B is 0x42 and a is 0x61, so the capital comes first; then a blank,
    // 0x20, sorts before a slash, 0x2F.
    EXPECT_EQ(p.add[0].rel, "B");
    EXPECT_EQ(p.add[1].rel, "a b/x");
    EXPECT_EQ(p.add[2].rel, "a/x");
}

TEST_F(Plan, LinksHiddenNamesAndFoldersOnTheStickAreNotFiles) {
    put(src / "media/a.mp3", "abc");
    put(src / "media/b.mp3", "abc");
    put(src / ".hidden", "h");
    put(root / "elsewhere/a.mp3", "abc");
    std::filesystem::create_symlink(root / "elsewhere/a.mp3", src / "media/link.mp3");
    // Both songs are planned as additions: neither a folder nor a link at the same path counts as
    // the file, even though the link leads to equal bytes. They are not listed as extra either.
    std::filesystem::create_directories(stick / "media/a.mp3");  // a folder where a file belongs
    std::filesystem::create_symlink(root / "elsewhere/a.mp3", stick / "media/b.mp3");
    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(sized(p.add), (std::vector<Item>{{"media/a.mp3", 3}, {"media/b.mp3", 3}}));
    EXPECT_EQ(p.same, 0u);
    EXPECT_TRUE(p.extra.empty());
}

// Paths are matched by exact bytes, so the stick's song.mp3 does not stand for Song.mp3: one is
// added and the other is kept as extra.
TEST_F(Plan, CaseDifferencesOnTheStickAreExtra) {
    put(src / "media/Song.mp3", "abc");
    put(stick / "media/song.mp3", "abc");
    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(sized(p.add), (std::vector<Item>{{"media/Song.mp3", 3}}));
    EXPECT_EQ(p.extra, std::vector<std::string>{"media/song.mp3"});
}

TEST_F(Plan, WalksDeepEnoughForEmbeddedCovers) {
    // The scan lists files 13 components deep; pack's cache/covers/embedded adds three levels.
    std::string deep = "cache/covers/embedded/music";
    // Four components and eleven more make 15 folders; with cover.jpg the path has 16 components,
    // which is 13 + 3. One folder deeper makes 17, and that file is left out.
    for (int i = 0; i < 11; ++i) deep += "/d" + std::to_string(i);
    put(src / (deep + "/cover.jpg"), "c");
    std::string too_deep = deep + "/x";
    put(src / (too_deep + "/cover.jpg"), "c");
    auto p = plan::plan(src, stick, false);
    ASSERT_EQ(p.add.size(), 1u);
    EXPECT_EQ(p.add[0].rel, deep + "/cover.jpg");
}

TEST_F(Plan, Report) {
    put(src / "media/a.mp3", std::string(1500, 'a'));
    put(src / "media/b.mp3", "bb");
    put(stick / "media/b.mp3", "b");
    put(stick / "media/old.mp3", "o");
    put(stick / "media/a.mp3.kqpart", "o");
    put(src / "media/X/1.mp3", "1");
    put(src / "media/x/1.mp3", "1");
    // Sizes are printed in decimal units: 1500 bytes become 1.5 kB, and so does the total of 1500
    // + 1 + 1 + 2 = 1504. Clashes and partial copies get lines of their own but no count in the
    // summary. The X and x folders need a test file system that tells case apart.
    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(plan::report(p),
              "+ media/X/1.mp3  (1 B)\n"
              "+ media/a.mp3  (1.5 kB)\n"
              "+ media/x/1.mp3  (1 B)\n"
              "~ media/b.mp3  (2 B)\n"
              "  extra on stick (kept): media/old.mp3\n"
              "  differ only by case (FAT/Windows keeps one): media/X/1.mp3 | media/x/1.mp3\n"
              "  partial copy (will be redone): media/a.mp3.kqpart\n"
              "3 to add, 1 to replace, 0 unchanged, 1 extra; 1.5 kB to write\n");
    plan::Plan nothing;
    EXPECT_EQ(plan::report(nothing), "0 to add, 0 to replace, 0 unchanged, 0 extra; 0 B to write\n");
    nothing.clash = {"a/B.mp3 | a/b.mp3"};
    nothing.partial = {"p.kqpart"};
    EXPECT_EQ(plan::report(nothing),
              "  differ only by case (FAT/Windows keeps one): a/B.mp3 | a/b.mp3\n"
              "  partial copy (will be redone): p.kqpart\n"
              "0 to add, 0 to replace, 0 unchanged, 0 extra; 0 B to write\n");
}

TEST_F(Plan, LargeSourcesKeepSourceOrder) {
    // Enough files for the comparisons to be shared out among threads.
    std::vector<Item> add, replace;
    for (int i = 0; i < 1500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m/%02d/%04d.mp3", i % 37, i);
        put(src / name, std::to_string(i));
        if (i % 3 == 0) {
            add.push_back({name, std::to_string(i).size()});
        } else {
            // The replacement text has the same length as the original, so the size cannot give it
            // away and the file has to be hashed.
            put(stick / name, i % 3 == 1 ? std::to_string(i) : std::string(std::to_string(i).size(), 'x'));
            if (i % 3 == 2) replace.push_back({name, std::to_string(i).size()});
        }
    }
    // The loop goes by number while the folder changes with i % 37, so the expected items are not
    // in path order yet: m/00/0037.mp3 belongs before m/01/0001.mp3.
    std::sort(add.begin(), add.end(), [](auto& a, auto& b) { return a.rel < b.rel; });
    std::sort(replace.begin(), replace.end(), [](auto& a, auto& b) { return a.rel < b.rel; });
    auto p = plan::plan(src, stick, false);
    EXPECT_EQ(sized(p.add), add);
    EXPECT_EQ(sized(p.replace), replace);
    EXPECT_EQ(p.same, 500u);
    // A second run must give an equal plan, times included, however the threads happened to share
    // the work.
    EXPECT_EQ(plan::plan(src, stick, false), p);
}

// A link is not followed: it has no size here even though it leads to a regular file.
TEST_F(Plan, SizeIsOnlyForRegularFiles) {
    put(src / "f", "abcd");
    std::filesystem::create_symlink(src / "f", src / "l");
    EXPECT_EQ(plan::size(src / "f"), 4u);
    EXPECT_EQ(plan::size(src / "l"), std::nullopt);
    EXPECT_EQ(plan::size(src), std::nullopt);
    EXPECT_EQ(plan::size(src / "missing"), std::nullopt);
}

// Two halves of 2^63 add up to 2^64, which would wrap to 0 and report nothing to write. The last
// case, 2^63 + (2^63 - 1), reaches the largest value exactly without overflowing.
TEST(PlanBytes, SumsSizesAndStopsAtTheLargestCountInsteadOfWrapping) {
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t half = std::uint64_t{1} << 63;
    struct Case {
        std::vector<Item> add, replace;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {{}, {}, 0},
        {{{"a", 3}}, {{"b", 4}}, 7},
        {{{"a", half}}, {{"b", half}}, top},
        {{{"a", top}, {"b", 1}}, {}, top},
        {{{"a", half}, {"b", half - 1}}, {}, top},
    };
    for (auto& c : cases) {
        plan::Plan p;
        p.add = c.add;
        p.replace = c.replace;
        EXPECT_EQ(p.bytes(), c.bytes);
    }
}

}  // namespace
