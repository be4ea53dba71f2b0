/*
 * Tests what is found out about a volume: its file system, total and free bytes, and kind of
 * drive. The parsers for probe answers and mountinfo lines are given plain text. The PowerShell
 * probes run a shell script that the fixture puts first on PATH, which logs what it was given and
 * prints a chosen answer. The native functions are asked about a real tmpfs, the root and paths
 * that do not exist. PATH belongs to the whole process, so whatever changes it must put it back.
 */
#include "kestrum_sys/volume.hpp"
#include "kestrum_sys/text.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"

using namespace kestrum_sys;
namespace stdfs = std::filesystem;

namespace {

void write(const stdfs::path& p, const std::string& text) { kestrum_test::put(p, text); }

}  // namespace

TEST(Volume, NumbersAsTheProbesPrintThem) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"0", 0},
        {"123", 123},
        {"+42", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1 234", std::nullopt},
        {"1,234", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
    };
    // Called with the text alone, so these rows also fix the defaults: one plus is allowed and the
    // bound is UINT64_MAX.
    for (const auto& c : cases) EXPECT_EQ(kestrum_sys::text::decimal(c.text), c.want) << c.text;
}

TEST(Volume, DriveAnswerIsTypeBlankTotal) {
    EXPECT_EQ(volume::powershell::parse_drive("Removable 15728640000"), (volume::Drive{"Removable", 15728640000ull}));
    EXPECT_EQ(volume::powershell::parse_drive("Fixed +7"), (volume::Drive{"Fixed", 7}));
    EXPECT_FALSE(volume::powershell::parse_drive("Removable"));
    EXPECT_FALSE(volume::powershell::parse_drive("Removable "));
    // What follows the first blank must be one number to the end, so "12 34" is refused and not
    // cut to 12.
    EXPECT_FALSE(volume::powershell::parse_drive("Removable 12 34"));
    EXPECT_FALSE(volume::powershell::parse_drive(""));
}

TEST(Volume, MountinfoLines) {
    using volume::mounts::Mount;
    struct Case {
        const char* line;
        // The type is the first word after the lone "-", however many optional fields such as
        // "shared:5 master:2" come before it. In the mount point, a backslash with three octal
        // digits is one byte: \040 is a blank and \134 a backslash, while "\01" is too short and
        // stays as written.
        std::optional<Mount> want;
    } cases[] = {
        {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
         Mount{98, 0, "/mnt/parent", "ext3"}},
        {"46 28 0:41 / /tmp/m rw,nosuid - fuse.fusefat fusefat rw,user_id=0", Mount{0, 41, "/tmp/m", "vfat"}},
        {"48 28 7:0 / /media/me/MY\\040STICK rw shared:5 master:2 - fuseblk /dev/loop0 rw",
         Mount{7, 0, "/media/me/MY STICK", "fuseblk"}},
        {"50 28 8:17 / /a\\134b\\01 rw - vfat /dev/sdb1 rw", Mount{8, 17, "/a\\b\\01", "vfat"}},
        {"1 2 3:4 / /x rw - ", std::nullopt},              // no type after the separator
        {"1 2 3:4 / /x rw ext4 /dev/a rw", std::nullopt},  // no separator
        {"1 2 x:4 / /x rw - ext4 /dev/a rw", std::nullopt},
        {"1 2 3:4 / relative rw - ext4 /dev/a rw", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(volume::mounts::parse_line(c.line), c.want) << c.line;

    // Lines that do not parse are dropped without failing the rest, and a carriage return at the
    // end of a line does no harm.
    auto all = volume::mounts::parse("garbage\n1 2 3:4 / / rw - ext4 a b\r\n\n");
    ASSERT_EQ(all.size(), 1u);
}

TEST(Volume, HoldingMountIsTheLongestWholeComponentPrefixLaterWins) {
    using volume::mounts::Mount;
    std::vector<Mount> all = {
        {1, 0, "/", "ext4"},
        {1, 1, "/media/me/A", "vfat"},
        {1, 2, "/media/me/A", "exfat"},  // mounted over the first
        {1, 3, "/media/me/A/deep", "ntfs"},
    };
    // The dereference relies on "/" being in the list, which holds every absolute path asked about
    // below.
    auto fs_of = [&](std::string_view p) { return volume::mounts::holding(all, p)->fstype; };
    EXPECT_EQ(fs_of("/media/me/A"), "exfat");
    EXPECT_EQ(fs_of("/media/me/A/x/y"), "exfat");
    // "/media/me/A" is a prefix of this text but not of its components, so the root mount is the
    // answer.
    EXPECT_EQ(fs_of("/media/me/AB"), "ext4");
    EXPECT_EQ(fs_of("/media/me/A/deep/z"), "ntfs");
    EXPECT_EQ(fs_of("/home"), "ext4");
    EXPECT_FALSE(volume::mounts::holding({}, "/x"));
}

// A stand-in PowerShell on PATH that answers like the Windows probe would.
class FakePowershell : public ::testing::Test {
protected:
    void SetUp() override {
        old_path_ = env::get("PATH").value_or("");
        // Putting the directory in front makes the fake win over an installed PowerShell, while
        // the other programs on PATH can still be found.
        setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
    // The fake logs its arguments and KQ_PATH, prints `out` and ends with `code`.
    void answer(const std::string& out, int code = 0) {
        auto p = dir_ / "powershell";
        // `out` becomes the format of the shell's printf, inside single quotes. An escape such as
        // \r or \377 in it is therefore expanded by the shell, and an answer with a quote or a
        // percent sign would need escaping first.
        write(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / "args").string() +
                     "\"\nprintf '%s' \"$KQ_PATH\" > \"" + (dir_ / "kq_path").string() + "\"\nprintf '" + out +
                     "'\nexit " + std::to_string(code) + "\n");
        // Without the execute permission the script could not be started.
        stdfs::permissions(p, stdfs::perms::owner_all);
    }
    // A "?" means that the log could not be read, for instance because the fake was never run.
    std::string logged(const char* name) { return fs::read_file(dir_ / name).value_or("?"); }

    kestrum_test::Tree tree_;
    // Set from tree_, so it must stay declared after it: members are initialised in the order of
    // declaration.
    stdfs::path dir_ = tree_.root();
    std::string old_path_;
};

TEST_F(FakePowershell, FileSystemNameIsTrimmedAndNeedsExitZero) {
    answer("  FAT32 \\r\\n");
    EXPECT_EQ(volume::powershell::fs_name("E:\\"), "FAT32");
    // The arguments hold the fixed script and no path. The path travels in KQ_PATH, so it needs no
    // quoting inside the command.
    EXPECT_EQ(logged("args"),
              "-NoProfile\n-NonInteractive\n-Command\n" + std::string(volume::powershell::fs_script) + "\n");
    EXPECT_EQ(logged("kq_path"), "E:\\");

    // A usable answer is still thrown away when the exit code is not zero.
    answer("NTFS", 1);
    EXPECT_FALSE(volume::powershell::fs_name("E:\\"));
    answer("   ");
    EXPECT_FALSE(volume::powershell::fs_name("E:\\"));
    answer("\\377exFAT");  // an invalid byte is replaced, not dropped
    EXPECT_EQ(volume::powershell::fs_name("E:\\"),
              "\xEF\xBF\xBD"
              "exFAT");
}

TEST_F(FakePowershell, FreeSpaceIgnoresTheExitCodeButNotTheFormat) {
    // Unlike the file system name, a well-formed number counts even with exit code 1.
    answer("123456\\r\\n", 1);
    EXPECT_EQ(volume::powershell::free_bytes("E:\\media"), 123456u);
    EXPECT_EQ(logged("kq_path"), "E:\\media");
    for (const char* bad : {"-5", "1 234", "", "12abc", "99999999999999999999"}) {
        answer(bad);
        EXPECT_FALSE(volume::powershell::free_bytes("E:\\")) << bad;
    }
}

TEST_F(FakePowershell, DriveFactsSeeThePlainFormOfThePath) {
    answer("Removable 8000000000\\n");
    EXPECT_EQ(volume::powershell::drive("\\\\?\\E:\\"), (volume::Drive{"Removable", 8000000000ull}));
    EXPECT_EQ(logged("kq_path"), "E:\\");
    answer("");  // below a root the script prints nothing
    EXPECT_FALSE(volume::powershell::drive("E:\\media"));
    answer("Removable lots");
    EXPECT_FALSE(volume::powershell::drive("E:\\"));
}

TEST(Volume, MissingPowershellGivesNoFacts) {
    auto old = env::get("PATH").value_or("");
    kestrum_test::Tree tree;
    const auto& empty = tree.root();
    // PATH now names just an empty directory, so no PowerShell is found even where one is
    // installed.
    setenv("PATH", empty.c_str(), 1);
    EXPECT_FALSE(volume::powershell::fs_name("E:\\"));
    EXPECT_FALSE(volume::powershell::free_bytes("E:\\"));
    EXPECT_FALSE(volume::powershell::drive("E:\\"));
    // The checks above are EXPECT, which carry on after a failure, so PATH is put back even then.
    setenv("PATH", old.c_str(), 1);
}

// A small tmpfs stands in for a full stick.
TEST(Volume, NativeFactsOfASmallTmpfs) {
    kestrum_test::Tree tree;
    const auto dir = tree.dir("tmpfs");
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs privileges)";
    }
    EXPECT_EQ(volume::fs_name(dir), "tmpfs");
    EXPECT_EQ(volume::total_bytes(dir), 65536u);
    EXPECT_EQ(volume::free_bytes(dir), 65536u);
    EXPECT_EQ(volume::drive(dir), (volume::Drive{"Fixed", 65536}));
    stdfs::create_directory(dir / "sub");
    // The drive facts are given for the root of a volume, whereas the file system name is also
    // given for a folder below it.
    EXPECT_FALSE(volume::drive(dir / "sub")) << "not a volume root";
    EXPECT_EQ(volume::fs_name(dir / "sub"), "tmpfs");
    {
        // The inner scope closes the file before the free space is read, which flushes what is
        // buffered, and an open file would also keep the unmount from working.
        std::ofstream f(dir / "fill", std::ios::binary);
        std::string block(4096, 'x');
        // 32 blocks of 4096 bytes are 131072, twice the size of the volume, so the writes run out
        // of space and the failed stream ends the loop.
        for (int i = 0; i < 32 && f; ++i) f << block;
    }
    EXPECT_EQ(volume::free_bytes(dir), 0u);
    umount(dir.c_str());
}

TEST(Volume, MissingPathsGiveNoFacts) {
    EXPECT_FALSE(volume::fs_name("/no/such/place"));
    EXPECT_FALSE(volume::free_bytes("/no/such/place"));
    EXPECT_FALSE(volume::drive("/no/such/place"));
    // The type of the root depends on the machine, so the test asks just for some name.
    auto root = volume::fs_name("/");
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->empty());
}
