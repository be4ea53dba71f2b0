/*
 * Checks the rules that decide whether a planned copy may go onto a stick: file size, names and
 * case clashes under its file system, then free space counted in allocation units. The first tests
 * feed hand-made plans and listing text to the rules and compare whole messages, so a change of
 * wording fails them. The later ones mount small real volumes, ask the probes what they see and
 * hand that answer to the same rules. An empty result from a fits function means no objection, a
 * string is the refusal. A volume that cannot be mounted is skipped, not failed.
 */
#include "kestrum_manager/prepare/fsinfo.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <fstream>

#include "kestrum_manager/prepare/fsinfo/names.hpp"
#include "kestrum_manager/prepare/label.hpp"
#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_manager/prepare/space.hpp"
#include "mounts.hpp"

using namespace kestrum_manager;
using kestrum_manager::plan::Item;
using kestrum_manager::plan::Plan;

namespace {

// 4294967296 bytes, one more than the largest file FAT32 can hold; the messages print it in
// decimal units as 4.3 GB.
constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

}  // namespace

TEST(FsInfo, FatFamily) {
    // Case and white space around the name are ignored.
    for (const char* fs : {"FAT32", " FAT32 ", "Vfat", "fat", "msdos", "fat16", "\tfat32\n"})
        EXPECT_TRUE(fsinfo::is_fat32(fs)) << fs;
    // The whole name has to match: "exfat" and "fat12" contain "fat" but are no match, and the
    // space inside "fat 32" is not dropped.
    for (const char* fs : {"exfat", "fat12", "", "NTFS", "fat 32"}) EXPECT_FALSE(fsinfo::is_fat32(fs)) << fs;
}

TEST(FsInfo, TooBigFilesOnFatOnly) {
    Plan p;
    // The two sides of the limit: 4294967296 bytes is refused, 4294967295 passes and must not show
    // up in the message.
    p.add = {{"media/video/big.mkv", four_gib}, {"media/video/fits.mkv", four_gib - 1}};
    p.replace = {{"media/video/bigger.mkv", four_gib + 1}};
    EXPECT_EQ(fsinfo::fits(p, "FAT32"),
              "FAT32 holds files up to 4 GiB; too big: media/video/big.mkv (4.3 GB), "
              "media/video/bigger.mkv (4.3 GB) (reformat as exFAT, or split the file)");
    EXPECT_FALSE(fsinfo::fits(p, "exFAT"));
    EXPECT_FALSE(fsinfo::fits(p, std::nullopt)) << "without a file-system name no rule applies";
}

TEST(FsInfo, NamesAndClashesUnderWindowsRules) {
    Plan p;
    // A colon is refused anywhere in a name; CON is a reserved device name under Windows rules,
    // even with an extension.
    p.add = {{"media/music/a:b.mp3", 1}, {"media/music/ok.mp3", 1}};
    p.replace = {{"media/music/CON.mp3", 1}};
    p.clash = {"media/A.mp3 | media/a.mp3"};
    EXPECT_EQ(fsinfo::fits(p, "vfat"),
              "vfat cannot hold these names: media/music/a:b.mp3, media/music/CON.mp3 (rename them in "
              "the source; `doctor` lists them); vfat keeps one of names that differ only by case: "
              "media/A.mp3 | media/a.mp3 (rename one in the source)");
    EXPECT_FALSE(fsinfo::fits(p, "ext4")) << "unsafe names and clashes pass where Windows rules do not hold";

    Plan only_clash;
    // With a single finding the message starts with it directly, without the "; " that joins
    // several.
    only_clash.clash = {"x | X"};
    auto m = fsinfo::fits(only_clash, "NTFS");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->starts_with("NTFS keeps one of names that differ only by case: ")) << *m;
}

TEST(FsInfo, AllThreeFindingsInOrder) {
    Plan p;
    // One entry breaks two rules at once, size and name, and the clash adds the third.
    p.add = {{"media/x?.mkv", four_gib}};
    p.clash = {"a | A"};
    auto m = fsinfo::fits(p, "FAT32");
    ASSERT_TRUE(m);
    // A text that is missing gives npos, the largest value, which would still satisfy the order
    // check on `third`; hence the separate checks against npos.
    auto first = m->find("FAT32 holds files"), second = m->find("; FAT32 cannot hold"),
         third = m->find("; FAT32 keeps one");
    EXPECT_EQ(first, 0u);
    EXPECT_NE(second, std::string::npos);
    EXPECT_NE(third, std::string::npos);
    EXPECT_LT(second, third);
}

TEST(FsInfo, CaseClashesByFullLowerCasing) {
    // c.mp3 has no partner and is left out.
    EXPECT_EQ(fsinfo::case_clashes({"a/B.mp3", "a/b.mp3", "c.mp3"}), (std::vector<std::string>{"a/B.mp3 | a/b.mp3"}));
    // Groups in order of the lower-cased key; members in input order; non-ASCII folds too.
    EXPECT_EQ(fsinfo::case_clashes({"z", "Z", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", "b", "B", "x"}),
              (std::vector<std::string>{"b | B", "z | Z", "\xC3\x89t\xC3\xA9 | \xC3\xA9T\xC3\xA9"}));
    EXPECT_TRUE(fsinfo::case_clashes({}).empty());
}

// Need equal to free still fits, and unknown free space refuses nothing, not even the largest
// need.
TEST(Space, FitsOnlyWhenFreeIsKnownAndSmaller) {
    EXPECT_FALSE(space::fits(123, 123));
    EXPECT_EQ(space::fits(124, 123), "not enough space on the stick: need 124 B, 123 B free");
    EXPECT_FALSE(space::fits(UINT64_MAX, std::nullopt));
}

TEST(Space, NeedCountsWholeAllocationUnits) {
    Plan p;
    // Sizes around one 4096-byte unit: 0 takes no unit, 1 and 4096 take one, 4097 takes two, so
    // 16384 in all. With 512-byte units 4097 becomes 9 units, 4608 bytes.
    p.add = {{"a", 0}, {"b", 1}, {"c", 4096}};
    p.replace = {{"d", 4097}};
    struct Case {
        std::optional<std::uint64_t> unit;
        std::uint64_t need;
    } cases[] = {
        {4096, 0 + 4096 + 4096 + 8192},
        {512, 0 + 512 + 4096 + 4608},
        {1, 8194},
        {std::nullopt, 8194},  // no unit known: the bytes themselves
        {0, 8194},
    };
    // The 99 only labels the case without a unit in a failure message; no case in the table uses
    // it as a unit.
    for (auto& c : cases) EXPECT_EQ(space::need(p, c.unit), c.need) << c.unit.value_or(99);
    Plan huge;
    // Rounding x up to a multiple of 4096 would pass 64 bits, and y then adds 4096 more; a sum
    // that wrapped round would look small and pass as fitting.
    huge.add = {{"x", UINT64_MAX - 10}, {"y", 5}};
    EXPECT_EQ(space::need(huge, 4096), UINT64_MAX) << "rounding and the sum saturate";
    // UINT64_MAX is already a multiple of 3, so it has to come back unchanged, without an overflow
    // on the way.
    huge.add = {{"x", UINT64_MAX}};
    EXPECT_EQ(space::need(huge, 3), UINT64_MAX);
}

TEST(Space, DiskFreeListings) {
    const char* df =
        "Filesystem     1K-blocks     Used Available Use% Mounted on\r\n"
        "/dev/sdb1       15625000  1000000  14625000   7% /media/me/STICK\n";
    // Both parsers read the same line in 1024-byte blocks: one takes the Available column, the
    // other the total. The header's carriage return does no harm.
    EXPECT_EQ(space::parse_df(df), 14625000ull * 1024);
    EXPECT_EQ(label::parse_total(df), 15625000ull * 1024);
    EXPECT_FALSE(space::parse_df("Filesystem 1K-blocks Used Available\n"));
    EXPECT_FALSE(space::parse_df("only one line"));
    EXPECT_FALSE(space::parse_df("h\n/dev/a 1 2 lots 5% /\n"));
    // 18014398509481984 is 2^54, and times 1024 that is 2^64, one past the range; the next check
    // takes one block less and fits.
    EXPECT_FALSE(space::parse_df("h\n/dev/a 1 2 18014398509481984 5% /\n")) << "overflows 64 bits";
    EXPECT_EQ(space::parse_df("h\n/dev/a 1 2 18014398509481983 5% /\n"), 18014398509481983ull * 1024);
}

// Real file systems: what the probes report and what the rules then refuse.
TEST(FsInfo, RealFat32Image) {
    kestrum_test::Tree tree;
    kq_test::Mounted fat(kq_test::Mounted::Kind::fat32, tree.at("fat"));
    if (!fat) GTEST_SKIP() << fat.why();
    auto fs = fsinfo::kind(fat.root());
    ASSERT_EQ(fs, "vfat");
    EXPECT_TRUE(fsinfo::is_fat32(*fs));
    // The names the rules refuse are the ones the file system itself refuses.
    for (const char* name : {"a:b.mp3", "q?.mp3"}) {
        // FAT refuses to create the file, so the stream is already bad after opening.
        std::ofstream f(fat.root() / name);
        EXPECT_FALSE(f.good()) << name << " was accepted by FAT";
    }
    Plan p;
    p.add = {{"media/a:b.mp3", 10}, {"media/CON.mp3", 10}};
    EXPECT_EQ(fsinfo::fits(p, fs),
              "vfat cannot hold these names: media/a:b.mp3, media/CON.mp3 (rename them in the source; "
              "`doctor` lists them)");
}

TEST(FsInfo, RealExfatImage) {
    kestrum_test::Tree tree;
    kq_test::Mounted ex(kq_test::Mounted::Kind::exfat, tree.at("exfat"));
    if (!ex) GTEST_SKIP() << ex.why();
    auto fs = fsinfo::kind(ex.root());
    ASSERT_TRUE(fs);
    // exFAT shares the Windows naming rules with FAT32 but not its 4 GiB limit.
    EXPECT_TRUE(fsinfo::names::windows_rules(*fs)) << *fs;
    EXPECT_FALSE(fsinfo::is_fat32(*fs));
    auto free = space::free(ex.root());
    ASSERT_TRUE(free);
    // A range, since the file system keeps part of the image for its own tables.
    EXPECT_GT(*free, 30u * 1000 * 1000);
    EXPECT_LT(*free, 40u * 1024 * 1024);
}

TEST(Space, RealFullTmpfs) {
    kestrum_test::Tree tree;
    kq_test::Mounted t(kq_test::Mounted::Kind::tmpfs, tree.at("tmpfs"), 1);
    if (!t) GTEST_SKIP() << t.why();
    EXPECT_EQ(space::free(t.root()), 1024u * 1024);
    {
        std::ofstream f(t.root() / "fill", std::ios::binary);
        // 16 blocks of 64 KiB are exactly the 1 MiB volume; the inner scope closes the file before
        // the free space is read.
        std::string block(64 * 1024, 'x');
        for (int i = 0; i < 16 && f; ++i) f << block;
    }
    auto free = space::free(t.root());
    // A known zero, not an unknown: with no value, the fits check below would raise no objection.
    ASSERT_EQ(free, 0u);
    EXPECT_EQ(space::fits(1, free), "not enough space on the stick: need 1 B, 0 B free");
}

// One byte written takes one whole allocation unit of the free space.
TEST(Space, RealAllocationUnits) {
    kestrum_test::Tree tree;
    kq_test::Mounted t(kq_test::Mounted::Kind::tmpfs, tree.at("unit-tmpfs"), 1);
    kq_test::Mounted ex(kq_test::Mounted::Kind::exfat, tree.at("unit-exfat"));
    kq_test::Mounted fat(kq_test::Mounted::Kind::fat32, tree.at("unit-fat"));
    // Counts the volumes that could be measured; the test is skipped only if there were none.
    int seen = 0;
    for (auto* m : {&t, &ex, &fat}) {
        if (!*m) continue;
        auto before = space::free(m->root());
        // The FUSE FAT driver reports no sizes at all, so neither free space nor a unit.
        if (!before) {
            EXPECT_FALSE(space::unit(m->root())) << m->root();
            continue;
        }
        ++seen;
        auto unit = space::unit(m->root());
        ASSERT_TRUE(unit) << m->root();
        // The temporary stream closes at the end of this statement, so the byte has reached the
        // volume before free space is read again.
        std::ofstream(m->root() / "one", std::ios::binary) << "x";
        EXPECT_EQ(*before - *space::free(m->root()), *unit) << m->root();
    }
    if (seen == 0) GTEST_SKIP() << t.why();
}
