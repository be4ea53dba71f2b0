/*
 * Checks how sticks are found and described: candidates yields mount points below the user's media
 * folder, detect keeps those paths that hold a settings file, and head turns one path into a line
 * of text. Plain folders are enough for detect, while file system facts need real mounts, so those
 * tests skip where mounting fails.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <fstream>

#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "mounts.hpp"
#include "sticks.hpp"

using namespace kestrum_manager;
namespace stdfs = std::filesystem;

namespace {

class Detect : public sticks::Temp {
protected:
    void SetUp() override {
        sticks::Temp::SetUp();
        for (const char* s : {"A", "B", "C"}) stdfs::create_directories(root / s);
    }
};

}  // namespace

TEST_F(Detect, KeepsCandidatesWithASettingsFileInOrder) {
    std::ofstream(root / "C" / "kestrum.toml") << "label = \"Car\"\nname = \"Road\"\n";
    stdfs::create_directory(root / "B" / "kestrum.toml");  // a folder of that name is no settings file
    std::ofstream(root / "A" / "kestrum.toml") << "label = \"Bus\"\n";
    // C is passed before A and must stay first: the result keeps the caller's order and is not
    // sorted.
    auto found = multi::detect({root / "C", root / "missing", root / "B", root / "A"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, root / "C");
    EXPECT_EQ(found[0].second.get("label"), "Car");
    EXPECT_EQ(found[0].second.name(), "Road");
    EXPECT_EQ(found[1].first, root / "A");
}

TEST_F(Detect, HeadOfAStickWithoutSettingsOrFacts) {
    auto missing = root / "gone";
    // Every part has a fallback: without settings the name is kestrum, and unknown facts show as a
    // question mark.
    EXPECT_EQ(multi::head(missing),
              kestrum_sys::fs::to_utf8(missing) + "  label=(no label)  name=kestrum  free=?  fs=?");
}

TEST_F(Detect, HeadOfARealVolume) {
    kq_test::Mounted t(kq_test::Mounted::Kind::tmpfs, root / "vol", 1);
    if (!t) GTEST_SKIP() << t.why();
    std::ofstream(t.root() / "kestrum.toml") << "label = \"Car\"\nname = \"Road trip\"\n";
    auto h = multi::head(t.root());
    // The free space itself is not compared, only the text before and after it.
    EXPECT_TRUE(h.starts_with(t.root().string() + "  label=Car  name=Road trip  free=")) << h;
    EXPECT_TRUE(h.ends_with("  fs=tmpfs")) << h;
}

TEST_F(Detect, HeadWarnsForAFileSystemOthersCannotOpen) {
    kq_test::Mounted e(kq_test::Mounted::Kind::ext4, root / "ext4", 8);
    if (!e) GTEST_SKIP() << e.why();
    auto h = multi::head(e.root());
    EXPECT_TRUE(
        h.ends_with("  fs=ext4\n   ! ext4: Windows, TVs and most phones cannot open this stick; exFAT (or "
                    "FAT32) opens everywhere."))
        << h;
}

TEST(Candidates, MountPointsBelowTheUsersMediaFolder) {
    // The process id keeps the folder apart from those of other runs on the same machine.
    const std::string user = "kq-test-" + std::to_string(getpid());
    const stdfs::path base = "/media/" + user;
    std::error_code ec;
    stdfs::create_directories(base / "STICK", ec);
    stdfs::create_directories(base / "plain", ec);
    // The mount turns STICK into a mount point, while plain stays an ordinary folder for contrast.
    if (ec || mount("tmpfs", (base / "STICK").c_str(), "tmpfs", 0, "size=64k") != 0) {
        stdfs::remove_all(base, ec);
        GTEST_SKIP() << "cannot mount below /media here";
    }
    auto old = kestrum_sys::env::get("USER");
    setenv("USER", user.c_str(), 1);
    auto found = multi::candidates();
    if (old)
        setenv("USER", old->c_str(), 1);
    else
        unsetenv("USER");
    // Unmounting comes first, since a folder in use as a mount point cannot be removed. The result
    // is checked only after USER and the folders are restored.
    umount((base / "STICK").c_str());
    stdfs::remove_all(base, ec);
    EXPECT_EQ(found, std::vector<stdfs::path>{base / "STICK"}) << "a plain folder there is no stick";
}
