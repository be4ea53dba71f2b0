/*
 * Checks how a blank stick gets its settings file: label::name compares the request with the
 * listed sticks, asks a prober for size and removability, and then creates kestrum.toml from a
 * preset. Most tests pass in a prober with fixed answers, so each refusal can be reached without a
 * real device, and a call counter shows whether a refusal came before the probe. One test uses the
 * prober to slip in a file between the checks and the write. The last one mounts a real volume and
 * runs the real probes on it.
 */
#include "kestrum_manager/prepare/label.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrum_manager/prepare/preset.hpp"
#include "kestrum_sys/fs.hpp"
#include "mounts.hpp"
#include "sticks.hpp"

using namespace kestrum_manager;
namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

namespace {

// Offers two listed sticks without settings, A and B. Tests that need settings on them create the
// file themselves.
class Label : public sticks::Temp {
protected:
    void SetUp() override {
        sticks::Temp::SetUp();
        stdfs::create_directories(root / "sticks" / "A");
        stdfs::create_directories(root / "sticks" / "B");
        sticks_ = {root / "sticks" / "A", root / "sticks" / "B"};
        // Results and some refusals spell the stick in canonical form, others repeat the path as
        // it was typed, so the tests need both.
        canon_a_ = sysfs::to_utf8(*sysfs::canonical(sticks_[0]));
    }
    // A prober that answers the given facts and counts its calls.
    fsinfo::Prober answering(fsinfo::Facts f) {
        // The facts are captured by value because the prober is used after this call has returned;
        // the fixture is captured by pointer for the counter.
        return [this, f](const stdfs::path&) {
            ++probes_;
            return f;
        };
    }

    std::vector<stdfs::path> sticks_;
    std::string canon_a_;
    int probes_ = 0;
};

// The size equals the 1000 that the tests pass as the listed size, so the size check passes unless
// a test changes one of the two.
const fsinfo::Facts removable_1000{1000, true};

}  // namespace

TEST_F(Label, NamesABlankStickOnceAndNeverAgain) {
    auto r = label::name(sticks_[0], "Car", "general", 1000, sticks_, answering(removable_1000));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(sysfs::to_utf8(*r), canon_a_ + "/kestrum.toml");
    EXPECT_EQ(sysfs::read_file(*r), *preset::toml("general", "Car"));

    auto again = label::name(sticks_[0], "Bus", "general", 1000, sticks_, answering(removable_1000));
    // The file written by the first call means the stick is no longer blank, so the second is
    // refused and the label stays Car.
    EXPECT_EQ(again.error(),
              sysfs::to_utf8(sticks_[0]) + ": not a listed stick without settings; Look again and type a listed path");
    EXPECT_EQ(sysfs::read_file(*r), *preset::toml("general", "Car"));
}

TEST_F(Label, RefusalsInOrder) {
    auto name = [&](const stdfs::path& stick, std::string_view label, fsinfo::Facts f, std::uint64_t size = 1000) {
        return label::name(stick, label, "general", size, sticks_, answering(f));
    };
    EXPECT_EQ(name(sticks_[0], "bad label", removable_1000).error(), "label: letters, digits, - and _ only");
    EXPECT_EQ(name(root / "nope", "Car", removable_1000).error(), sysfs::to_utf8(root / "nope") + ": no such volume");
    // An existing folder inside a listed stick: it gets past the check for a missing volume but is
    // not itself in the list.
    stdfs::create_directory(sticks_[0] / "sub");
    EXPECT_EQ(name(sticks_[0] / "sub", "Car", removable_1000).error(),
              sysfs::to_utf8(sticks_[0] / "sub") +
                  ": not a listed stick without settings; Look again and type a listed path");
    EXPECT_EQ(probes_, 0) << "a path that is not listed is refused before any probe";

    const std::string hint = "name it by hand instead: copy a source's kestrum.toml to its root (README)";
    EXPECT_EQ(name(sticks_[0], "Car", {1000, false}).error(),
              canon_a_ + ": the system does not report it as removable; " + hint);
    EXPECT_EQ(name(sticks_[0], "Car", {std::nullopt, true}).error(), "cannot read the volume's size; " + hint);
    // The prober reports 1000 while the caller listed 999, which is taken as a different volume at
    // the same path.
    EXPECT_EQ(name(sticks_[0], "Car", removable_1000, 999).error(),
              "the volume changed size since it was listed; Look again");
    EXPECT_FALSE(stdfs::exists(sticks_[0] / "kestrum.toml"));
}

TEST_F(Label, AFolderNamedLikeTheSettingsMakesAStickNotBlank) {
    // What counts is that the name is taken, whatever kind of entry takes it.
    stdfs::create_directory(sticks_[1] / "kestrum.toml");
    EXPECT_EQ(label::blanks(sticks_), std::vector<stdfs::path>{sticks_[0]});
    auto r = label::name(sticks_[1], "Car", "general", 1000, sticks_, answering(removable_1000));
    EXPECT_FALSE(r);
    std::ofstream(root / "sticks" / "file");
    // A plain file and a missing path are dropped from the list without an error.
    EXPECT_EQ(label::blanks({root / "sticks" / "file", root / "missing", sticks_[0]}),
              std::vector<stdfs::path>{sticks_[0]});
}

TEST_F(Label, AFileCreatedAfterTheChecksIsLeftUntouched) {
    // The prober runs after the stick was found blank and before the file is created, so writing
    // here imitates another program that gets in between. The final create must therefore fail on
    // an existing file instead of relying on the earlier check.
    auto racing = [&](const stdfs::path& root) {
        std::ofstream(root / "kestrum.toml") << "label = \"Theirs\"\n";
        return removable_1000;
    };
    auto r = label::name(sticks_[0], "Car", "general", 1000, sticks_, racing);
    ASSERT_FALSE(r);
    // Only the start and end of the message are compared, as the part between them is left open.
    EXPECT_TRUE(r.error().starts_with(canon_a_ + "/kestrum.toml: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(" (an existing file is never replaced)")) << r.error();
    EXPECT_EQ(sysfs::read_file(sticks_[0] / "kestrum.toml"), "label = \"Theirs\"\n");
}

TEST_F(Label, SystemFoldersAreRefusedEvenWhenListed) {
    // A settings file already there could lead to a different refusal from the one expected below.
    if (stdfs::exists("/tmp/kestrum.toml")) GTEST_SKIP() << "/tmp holds a kestrum.toml";
    auto r = label::name("/tmp", "Car", "general", 1000, {"/tmp"}, answering(removable_1000));
    EXPECT_EQ(r.error(), "refusing /tmp: a system folder, never a stick");
    EXPECT_EQ(probes_, 0);
}

TEST_F(Label, ProbeOfARealVolumeRoot) {
    // A tmpfs of 2 MiB, which is 2097152 bytes. The test is skipped where it cannot be mounted.
    kq_test::Mounted t(kq_test::Mounted::Kind::tmpfs, root / "vol", 2);
    if (!t) GTEST_SKIP() << t.why();
    EXPECT_EQ(label::probe(t.root()), (fsinfo::Facts{2u * 1024 * 1024, false}));
    EXPECT_EQ(label::imp::os::drive(t.root()), (std::pair<std::string, std::uint64_t>{"Fixed", 2u * 1024 * 1024}));
    stdfs::create_directory(t.root() / "below");
    // probe gives a size for the root of a volume alone, while folder_probe also answers for a
    // folder below it with the size of the volume that holds it.
    EXPECT_EQ(label::probe(t.root() / "below"), (fsinfo::Facts{std::nullopt, false}));
    EXPECT_EQ(label::folder_probe(t.root() / "below"), (fsinfo::Facts{2u * 1024 * 1024, false}));
    EXPECT_EQ(label::folder_probe(t.root() / "missing"), (fsinfo::Facts{std::nullopt, false}));
    // A fixed disk is refused with the hint to name it by hand.
    auto r = label::name(t.root(), "Car", "general", 2u * 1024 * 1024, {t.root()}, label::probe);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("the system does not report it as removable"), std::string::npos);
}
