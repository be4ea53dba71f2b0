/*
 * Checks which names and paths count as unfit for a Windows-style file system, which file system
 * types follow those rules, and which types draw a warning. A path is judged component by
 * component with the rules for a single name, and lengths are counted in UTF-16 units although the
 * input is UTF-8. The last test joins the parts: a plan's paths are checked when the target type
 * follows Windows rules, and none is refused on ext4.
 */
#include "kestrum_manager/prepare/fsinfo/names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrum_manager/prepare/plan.hpp"

using namespace kestrum_manager::fsinfo::names;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// A device name is looked for in the stem before the first dot, whatever its case: com1.tar.gz has
// the stem com1 and is refused, while CONSOLE and COM10 merely begin like a device.
TEST(Names, UnsafeNames) {
    struct Case {
        std::string name;
        bool unsafe;
    } cases[] = {
        {"", false},
        {"01 Song.mp3", false},
        {".hidden", false},
        {"a.b.c", false},
        {"CON", true},
        {"con.txt", true},
        {"Aux", true},
        {"com1.txt", true},
        {"com1.tar.gz", true},
        {"LPT0", true},
        {"nul .mp3", true},  // trailing blanks of the stem do not hide the device
        {"aux.", true},
        {"CONSOLE", false},
        {"COM10", false},
        {" CON", false},
        {"COM\xC2\xB9", false},  // a superscript digit is not an ASCII digit
        {"name.", true},
        {"name ", true},
        {"a\tb", true},
        {"a\x7f"
         "b",
         true},
        {"a\xC2\x85"
         "b",
         true},  // U+0085
        {"a\xC2\x9F"
         "b",
         true},  // U+009F
        {"a\xC2\xA0"
         "b",
         false},  // U+00A0 is allowed
        {repeat("a", 255), false},
        {repeat("a", 256), true},
        {repeat("\xC3\xA9", 255), false},                // two bytes, one unit each
        {repeat("\xF0\x9F\x8E\xB5", 127) + "a", false},  // 255 units
        {repeat("\xF0\x9F\x8E\xB5", 128), true},         // astral characters count two
    };
    for (const auto& c : cases) EXPECT_EQ(unsafe_name(c.name), c.unsafe) << c.name;
    // The character stands between two letters, so the rule on a trailing dot or blank cannot
    // account for the result.
    for (char c : std::string("<>:\"\\|?*")) {
        EXPECT_TRUE(unsafe_name(std::string("a") + c + "b")) << c;
    }
    for (int c = 1; c < 0x20; ++c) EXPECT_TRUE(unsafe_name(std::string("a") + char(c))) << c;
}

TEST(Names, LengthLimitsCountUtf16Units) {
    EXPECT_FALSE(too_long(repeat("x", 255)));
    EXPECT_TRUE(too_long(repeat("x", 256)));
    // 120 times two units is 240, which still passes; one more letter makes 241 and fails.
    EXPECT_FALSE(path_too_long(repeat("a/", 120)));
    EXPECT_TRUE(path_too_long(repeat("a/", 120) + "b"));
    EXPECT_TRUE(path_too_long("media/" + repeat("\xF0\x9F\x8E\xB5", 127)));   // 6 + 254 = 260
    EXPECT_FALSE(path_too_long("media/" + repeat("\xF0\x9F\x8E\xB5", 117)));  // 240
}

TEST(Names, PathsFailOnAnyComponent) {
    EXPECT_TRUE(unsafe_path("media/music/a:b.mp3"));
    EXPECT_TRUE(unsafe_path("media/CON/x.mp3"));
    EXPECT_TRUE(unsafe_path("media/dots./x.mp3"));
    // The empty component between the slashes passes, just as the empty name does.
    EXPECT_FALSE(unsafe_path("media//x.mp3"));
    EXPECT_FALSE(unsafe_path("media/music/A/B/01 Song.mp3"));
}

TEST(Names, FileSystemsWithWindowsRules) {
    // Case and surrounding blanks are ignored, but the rest must match whole: ntfs-3g is not taken
    // for ntfs.
    for (const char* fs :
         {"NTFS", "  ntfs  ", "exFAT", "FAT32", "vfat", "msdos", "9p", "v9fs", "ntfs3", "drvfs", "fuseblk", "Fat"})
        EXPECT_TRUE(windows_rules(fs)) << fs;
    for (const char* fs : {"ext4", "", "tmpfs", "btrfs", "fat12", "ntfs-3g"}) EXPECT_FALSE(windows_rules(fs)) << fs;
}

TEST(Names, ReachWarnsForFileSystemsOthersCannotOpen) {
    const std::string tail =
        ": Windows, TVs and most phones cannot open this stick; exFAT (or FAT32) opens everywhere.";
    EXPECT_EQ(reach("ext4"), "ext4" + tail);
    // The warning repeats the type without its blanks but in the case it was given.
    EXPECT_EQ(reach(" EXT4 "), "EXT4" + tail);
    for (const char* fs : {"ext", "ext2", "ext2/ext3", "xfs", "zfs", "jfs", "hfs", "f2fs", "apfs", "btrfs", "hfsplus",
                           "reiserfs", "APFS"})
        EXPECT_TRUE(reach(fs)) << fs;
    // Starting with ext is not enough to be warned about, as ext10 and extx show.
    for (const char* fs : {"exfat", "vfat", "", "   ", "ext10", "ntfs", "extx"}) EXPECT_FALSE(reach(fs)) << fs;
}

TEST(Names, RefusedListsAddThenReplaceOnlyUnderWindowsRules) {
    kestrum_manager::plan::Plan p;
    p.add = {{"media/ok.mp3", 1}, {"media/a:b.mp3", 1}};
    p.replace = {{"media/CON.mp3", 1}, {"media/fine.mp3", 1}};
    EXPECT_EQ(refused(p, "FAT32"), (std::vector<std::string>{"media/a:b.mp3", "media/CON.mp3"}));
    EXPECT_TRUE(refused(p, "ext4").empty());
}
