// The write gate against real sticks: a FAT32 image and a small tmpfs.
#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <fstream>

#include "kestrum_manager/front/jobs/planned.hpp"
#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "mounts.hpp"

using namespace kestrum_manager;
namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

namespace {

// Holds a source folder with its own label and the media folder the tests fill. The mounts are
// locals of each test, so they are gone before `tree_` is destroyed with the fixture.
class GateOnRealSticks : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tree_.root();
        src_ = dir_ / "src";
        stdfs::create_directories(src_ / "media" / "music" / "A" / "B");
        std::ofstream(src_ / "kestrum.toml") << "label = \"Src\"\n";
    }
    // The stream creates no folders, so `rel` has to lie in one that SetUp made.
    void file(const std::string& rel, std::size_t size) {
        std::ofstream f(src_ / rel, std::ios::binary);
        f << std::string(size, 'x');
    }
    // The stick's own settings, written with cp since FUSE FAT refuses permission calls.
    static void label(const stdfs::path& stick) {
        // Written beside the mount point first, on the computer's disk, then copied over.
        auto tmp = stick.parent_path() / "label.toml";
        std::ofstream(tmp) << "label = \"Car\"\n";
        auto r = kestrum_sys::proc::run("cp", {tmp.string(), (stick / "kestrum.toml").string()});
        // A failed ASSERT here leaves only this helper; the test itself runs on.
        ASSERT_TRUE(r && r->exit_code == 0);
    }
    kestrum_test::Tree tree_;
    stdfs::path dir_, src_;
};

}  // namespace

TEST_F(GateOnRealSticks, Fat32RefusesNamesItCannotHoldBeforeWriting) {
    kq_test::Mounted fat(kq_test::Mounted::Kind::fat32, dir_ / "fat");
    if (!fat) GTEST_SKIP() << fat.why();
    label(fat.root());
    file("media/music/A/B/a:b.mp3", 10);
    file("media/music/A/B/CON.mp3", 10);
    file("media/music/A/B/fine.mp3", 10);
    jobs::planned::Planned p(src_, {fat.root()}, false);
    auto r = jobs::planned::gate(p, {"Car"}, true);
    ASSERT_FALSE(r);
    // The names come sorted by byte, upper case first, so CON.mp3 stands before a:b.mp3 although
    // it was created later.
    EXPECT_EQ(r.error(), sysfs::to_utf8(*sysfs::canonical(fat.root())) +
                             ": vfat cannot hold these names: media/music/A/B/CON.mp3, media/music/A/B/a:b.mp3 "
                             "(rename them in the source; `doctor` lists them)");
    // The refusal comes before anything is written.
    EXPECT_FALSE(stdfs::exists(fat.root() / "media"));
}

TEST_F(GateOnRealSticks, AFullStickIsRefusedWithTheSpaceMessage) {
    kq_test::Mounted t(kq_test::Mounted::Kind::tmpfs, dir_ / "tmpfs", 1);
    if (!t) GTEST_SKIP() << t.why();
    label(t.root());
    // 2097152 bytes, shown as 2.1 MB, for a volume of 1 MiB. The free amount is left open below,
    // since the label file already takes some of it.
    file("media/music/A/B/big.mp3", 2 * 1024 * 1024);
    jobs::planned::Planned p(src_, {t.root()}, false);
    auto r = jobs::planned::gate(p, {"Car"}, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(t.root().string() + ": not enough space on the stick: need 2.1 MB, "))
        << r.error();
    EXPECT_TRUE(r.error().ends_with(" free")) << r.error();
}

// Small files take whole blocks: what passes the gate also fits when it is written.
TEST_F(GateOnRealSticks, ManySmallFilesCountTheBlocksTheyTake) {
    kq_test::Mounted t(kq_test::Mounted::Kind::tmpfs, dir_ / "tmpfs", 1);
    if (!t) GTEST_SKIP() << t.why();
    label(t.root());
    // 400 files of 1024 bytes are 409600 bytes and would fit in 1 MiB, but at one 4096-byte block
    // each they take 1638400, the 1.6 MB of the message.
    for (int i = 0; i < 400; ++i) file("media/music/A/B/" + std::to_string(i) + ".mp3", 1024);
    jobs::planned::Planned many(src_, {t.root()}, false);
    ASSERT_EQ(many.plans[0].bytes(), 400u * 1024);
    auto r = jobs::planned::gate(many, {"Car"}, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(t.root().string() + ": not enough space on the stick: need 1.6 MB, "))
        << r.error();
    EXPECT_FALSE(stdfs::exists(t.root() / "media"));

    // Keeps files 0 to 149, which take 614400 bytes in blocks. The plan in `many` still lists all
    // 400, so a new one is made.
    for (int i = 150; i < 400; ++i) stdfs::remove(src_ / ("media/music/A/B/" + std::to_string(i) + ".mp3"));
    jobs::planned::Planned fewer(src_, {t.root()}, false);
    auto ok = jobs::planned::gate(fewer, {"Car"}, true);
    ASSERT_TRUE(ok) << ok.error();
    // Really writes what the gate let through: the first target it returned, paired with the plan
    // it was checked against.
    auto out = multi::apply_all(src_, {{(*ok)[0], fewer.plans[0]}}, [](auto&&, auto&&) { return true; });
    ASSERT_TRUE(out);
    EXPECT_TRUE((*out)[0].failures.empty()) << (*out)[0].failures.front().second;
    EXPECT_EQ((*out)[0].files, 150u);
}
