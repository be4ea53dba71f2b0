/*
 * Checks how receipts are dated, saved, listed and located, and how a source's file list is
 * hashed. The date conversion is tested alone; the fixture tests work below a fresh temporary
 * root, so names, counts and folder contents can be compared exactly. A save answers with a path
 * or an error text, and what it wrote is then read back from disk or through the listing. The
 * environment test changes variables for the whole process and does not put them back, so a later
 * test in this program that needs HOME or XDG_DATA_HOME must set it itself.
 */
#include "kestrum_manager/front/receipt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "kestrum_manager/kestrum_manager.hpp"
#include "sticks.hpp"

namespace receipt = kestrum_manager::receipt;
namespace stdfs = std::filesystem;
using sticks::put;
using sticks::slurp;

// Seconds are cut off, not rounded: 86399 is 23:59:59 and gives 23:59. 951782400 is the leap day
// of a century year. The last two rows are one second apart and cross into a five-digit year.
TEST(Receipt, UtcIsTheCivilDateToTheMinute) {
    struct Case {
        std::int64_t secs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00"},
        {86399, "1970-01-01 23:59"},
        {951782400, "2000-02-29 00:00"},
        {1773479100 + 59, "2026-03-14 09:05"},
        {1798275900, "2026-12-26 09:05"},
        {253402300799, "9999-12-31 23:59"},
        {253402300800, "10000-01-01 00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(receipt::utc(c.secs), c.text) << c.secs;
}

class Receipts : public sticks::Temp {};

TEST_F(Receipts, SavedNewUnderNumberedNamesAndListedNewestFirst) {
    auto dir = root / "home" / "receipts";
    // Neither "home" nor "receipts" exists yet, so the save has to make the folders.
    auto a = receipt::store::save(dir, "receipt-2026-03-14-09-05-j7", "one\n", {root / "stick"});
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->filename(), "receipt-2026-03-14-09-05-j7.txt");
    // A taken name is not overwritten: the second text goes to "-2" and the first file still reads
    // "one".
    auto b = receipt::store::save(dir, "receipt-2026-03-14-09-05-j7", "two\n", {});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->filename(), "receipt-2026-03-14-09-05-j7-2.txt");
    EXPECT_EQ(slurp(*a), "one\n");
    EXPECT_EQ(slurp(*b), "two\n");
    // receipt-x.txt, then receipt-x-2.txt to receipt-x-99.txt.
    for (int n = 1; n <= 99; ++n) ASSERT_TRUE(receipt::store::save(dir, "receipt-x", "t", {}));
    EXPECT_TRUE(stdfs::exists(dir / "receipt-x-99.txt"));
    // The plain name and -2 to -99 make 99 files, so the hundredth save is refused.
    auto full = receipt::store::save(dir, "receipt-x", "t", {});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "too many receipts with one name");

    auto list = root / "list";
    // Twelve files for days 10 to 21; with a limit of 10 the list runs from 21 down to 12.
    for (int i = 10; i < 22; ++i)
        put(list / ("receipt-2026-01-" + std::to_string(i) + "-00-00-j1.txt"), "r" + std::to_string(i));
    // These four must be skipped: wrong ending, wrong beginning, bytes that are not UTF-8, an
    // unfinished file. As text "receipt-bad" sorts after "receipt-2026", so it would show up at
    // the front.
    put(list / "receipt-x.log", "no");
    put(list / "notes.txt", "no");
    put(list / "receipt-bad.txt", "\xFF\xFE");
    put(list / "receipt-a.txt.part", "half");
    auto got = receipt::store::recent(list, 10);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.front(), (std::pair<std::string, std::string>{"receipt-2026-01-21-00-00-j1.txt", "r21"}));
    EXPECT_EQ(got.back().first, "receipt-2026-01-12-00-00-j1.txt");
    EXPECT_TRUE(receipt::store::recent(root / "none", 10).empty());

    // Within one minute the numbered names are the newer ones.
    auto names = [&] {
        std::vector<std::string> n;
        for (auto& r : receipt::store::recent(dir, 4)) n.push_back(r.first);
        return n;
    };
    // Plain text order would put receipt-x.txt first, because '.' sorts after '-'.
    EXPECT_EQ(names(), (std::vector<std::string>{"receipt-x-99.txt", "receipt-x-98.txt", "receipt-x-97.txt",
                                                 "receipt-x-96.txt"}));
    auto two = root / "two";
    ASSERT_TRUE(receipt::store::save(two, "receipt-2026-03-14-09-05-j7", "a", {}));
    ASSERT_TRUE(receipt::store::save(two, "receipt-2026-03-14-09-05-j7", "b", {}));
    // Saved last but named a minute earlier, and expected last in the list: the name decides the
    // order, not the time of writing.
    ASSERT_TRUE(receipt::store::save(two, "receipt-2026-03-14-09-04-j3", "c", {}));
    auto got2 = receipt::store::recent(two, 10);
    ASSERT_EQ(got2.size(), 3u);
    EXPECT_EQ(got2[0].second, "b");
    EXPECT_EQ(got2[1].second, "a");
    EXPECT_EQ(got2[2].second, "c");
}

TEST_F(Receipts, ParallelSavesOfOneNameEachLandWholeUnderANumberOfTheirOwn) {
    auto dir = root / "receipts";
    constexpr int writers = 8;
    std::vector<std::expected<stdfs::path, std::string>> got(writers);
    std::vector<std::thread> threads;
    for (int k = 0; k < writers; ++k)
        threads.emplace_back([&, k] {
            // Each thread fills its own slot of a vector sized beforehand, so no lock is needed;
            // the slots are read after the joins.
            got[k] = receipt::store::save(dir, "receipt-2026-03-14-09-05-j7", std::string(100000, 'a' + k), {});
        });
    for (auto& t : threads) t.join();
    std::set<stdfs::path> files;
    for (int k = 0; k < writers; ++k) {
        ASSERT_TRUE(got[k]) << got[k].error();
        EXPECT_EQ(slurp(*got[k]), std::string(100000, 'a' + k));
        files.insert(*got[k]);
    }
    // The set drops equal paths, so eight entries mean eight different names.
    EXPECT_EQ(files.size(), std::size_t(writers));
    std::size_t in_folder = 0;
    for (auto& e : stdfs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().extension(), ".txt") << e.path();
        ++in_folder;
    }
    EXPECT_EQ(in_folder, std::size_t(writers));
}

TEST_F(Receipts, NeverKeptOnAStick) {
    auto stick = root / "stick";
    stdfs::create_directories(stick);
    // Refused before the folder is made, even when it does not exist yet.
    auto r = receipt::store::save(stick / "deep" / "receipts", "receipt-a", "t", {root / "other", stick});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "receipts are kept on this computer, never on a stick");
    EXPECT_FALSE(stdfs::exists(stick / "deep"));
    stdfs::create_directory_symlink(stick, root / "link");
    // The path text does not begin with the stick's, so the link has to be resolved although "r"
    // does not exist yet.
    EXPECT_FALSE(receipt::store::save(root / "link" / "r", "receipt-a", "t", {stick}));
    // "stick-two" begins like "stick" but is another folder.
    EXPECT_TRUE(receipt::store::save(root / "stick-two" / "r", "receipt-a", "t", {stick}));
}

TEST_F(Receipts, FolderFromTheEnvironment) {
    ::setenv("KQ_RECEIPTS", (root / "r").c_str(), 1);
    EXPECT_EQ(receipt::store::dir(), root / "r");
    ::setenv("KQ_RECEIPTS", "", 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    // An empty KQ_RECEIPTS counts as not set, and XDG_DATA_HOME comes before HOME.
    EXPECT_EQ(receipt::store::dir(), root / "xdg" / "kestrum" / "receipts");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (root / "h").c_str(), 1);
    EXPECT_EQ(receipt::store::dir(), root / "h" / ".local/share/kestrum/receipts");
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    EXPECT_FALSE(receipt::store::dir());
    EXPECT_EQ(receipt::store::looked_for(), "no folder for receipts (no KQ_RECEIPTS / XDG_DATA_HOME / HOME)");
}

TEST_F(Receipts, ListHashCoversTheSortedPathsAndSizesLeftOutAside) {
    put(root / "kestrum.toml", "name = \"x\"\n");
    put(root / "media/music/b.mp3", "12345");
    put(root / "media/music/a.mp3", "123");
    put(root / "media/.hidden", "h");
    put(root / "media/music/c.mp3.kqpart", "12");  // a stopped copy's leftover, never written to a stick
    auto [n, h] = receipt::list_hash(root, {});
    EXPECT_EQ(n, 2u);
    // One line for each counted file: path, tab, size in bytes. The settings file, the hidden file
    // and the .kqpart do not count.
    std::string lines = "media/music/a.mp3\t3\nmedia/music/b.mp3\t5\n";
    EXPECT_EQ(h, kestrum_manager::fnv(kestrum_manager::fnv_basis, lines));
    auto [n2, h2] = receipt::list_hash(root, {"media/music/a.mp3"});
    EXPECT_EQ(n2, 1u);
    EXPECT_NE(h2, h);
    // A missing folder hashes like an empty list: nothing is fed in, so the basis comes back.
    auto [n0, h0] = receipt::list_hash(root / "nothing", {});
    EXPECT_EQ(n0, 0u);
    EXPECT_EQ(h0, kestrum_manager::fnv_basis);
}
