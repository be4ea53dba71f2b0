/*
 * Runs the checks that stand between a plan and a write to a stick: the label gate over a whole
 * plan, the checks made on paths alone, the approval of one stick, and the refusal of system and
 * home folders. Most tests build a source and sticks below one temporary root, call a check
 * directly and compare the full refusal text, so the wording and the order of the checks are both
 * pinned. The gate asks about file systems through probes that count their calls, which lets a
 * test prove that a refusal came before any probing. Tests that need one folder under two names
 * bind-mount it, and skip where the mount is refused.
 */
#include "kestrum_manager/front/jobs/planned.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_sys/fs.hpp"
#include "sticks.hpp"

namespace planned = kestrum_manager::jobs::planned;
namespace safety = kestrum_manager::safety;
namespace stdfs = std::filesystem;
using sticks::put;

namespace {

// Ends two of the gate's refusals, the one for a wrong number of labels and the one for a label
// that was not named.
const std::string hint = "(plan shows each stick's label=)";

// Each test starts with a source of one 3-byte track and no sticks; the space test builds its
// figures on those 3 bytes.
class Gate : public sticks::Temp {
protected:
    void SetUp() override {
        Temp::SetUp();
        // Some refusals print the canonical path of a stick. Resolving the root once keeps the
        // expected texts right even when the temporary folder is reached through a link.
        root = stdfs::canonical(root);
        src = root / "src";
        put(src / "media/music/A/B/01.mp3", "abc");
    }
    // No label leaves the folder without kestrum.toml, while an empty one writes a file with an
    // empty label. The gate refuses both with the same text.
    stdfs::path stick(const std::string& name, const std::optional<std::string>& label) {
        auto s = root / name;
        stdfs::create_directories(s);
        if (label) put(s / "kestrum.toml", "label = \"" + *label + "\"\n");
        return s;
    }
    // Probes that count their calls and answer fixed facts.
    planned::Probes probes(std::optional<std::uint64_t> free, std::optional<std::string> kind = std::nullopt,
                           std::optional<std::uint64_t> unit = std::nullopt) {
        // The comma bumps the counter and then yields the captured answer, so each call of a probe
        // counts once. The lambdas hold this, so they must not outlive the fixture.
        return planned::Probes{[this, kind](const stdfs::path&) { return ++probed, kind; },
                               [this, free](const stdfs::path&) { return ++probed, free; },
                               [this, unit](const stdfs::path&) { return ++probed, unit; }};
    }
    std::string refusal(const std::vector<stdfs::path>& sticks, const std::vector<std::string>& labels,
                        bool yes = true) {
        // A new plan for each call keeps the cases apart; only the probe counter carries over. All
        // three facts are unknown here, and the gate can still clear, so an unknown fact is no
        // ground for refusal.
        planned::Planned p(src, sticks, false);
        auto r = planned::gate(p, labels, yes, probes(std::nullopt));
        return r ? std::string("cleared") : r.error();
    }
    stdfs::path src;
    int probed = 0;
};

// Some rows break two rules at once to show which check speaks first. The source used as its own
// stick has no label either, yet the overlap is what gets reported. The row with car twice also
// names "Bus", which neither stick carries, and the shared label still wins.
TEST_F(Gate, LabelRefusalsInTheirOrder) {
    auto car = stick("car", "Car"), bus = stick("bus", "Bus");
    auto blank = stick("blank", std::nullopt), empty = stick("empty", "");
    auto c = [](const stdfs::path& p) { return kestrum_sys::fs::to_utf8(p); };
    struct Case {
        std::vector<stdfs::path> sticks;
        std::vector<std::string> labels;
        std::string text;
    } cases[] = {
        {{car, bus}, {"Car", "Car"}, "a label was named twice"},
        {{car, bus}, {"Car"}, "name every stick: 2 sticks, 1 --target-label given " + hint},
        {{car}, {"Bus"}, c(car) + ": label \"Car\" was not named " + hint},
        {{blank}, {"X"}, c(blank) + " has no kestrum.toml with a label; add `label = \"NAME\"` there first"},
        {{empty}, {"X"}, c(empty) + " has no kestrum.toml with a label; add `label = \"NAME\"` there first"},
        {{root / "gone"}, {"X"}, "stick " + c(root / "gone") + ": No such file or directory"},
        {{car, car}, {"Car", "Bus"}, c(car) + ": two sticks carry the same label"},
        {{src}, {"X"}, "source and stick overlap; pick separate folders"},
        {{car, bus}, {"Bus", "Car"}, "cleared"},  // matched by stick, not by order of labels
    };
    for (auto& k : cases) EXPECT_EQ(refusal(k.sticks, k.labels), k.text);
    // The counter adds up over the whole table: eight refusals add 0, and the cleared row adds 2
    // sticks times 3 probes, which makes 6.
    EXPECT_EQ(probed, 2 * 3);  // only the cleared case probed, three probes per stick

    // The same folder twice under two spellings, with a label each time.
    auto again = root / "car" / ".." / "car";
    // The refusal quotes the second stick as it was given, with the ".." still in it, unlike the
    // space refusal, which prints the canonical path.
    EXPECT_EQ(refusal({car, again}, {"Car", "Other"}), c(again) + ": two sticks carry the same label");
}

TEST_F(Gate, OverlapBothWaysAndTheSourceMissing) {
    put(src / "inner/kestrum.toml", "label = \"In\"\n");
    // The inner folder has a label and that label is named, so only its place inside the source
    // can refuse it.
    EXPECT_EQ(refusal({src / "inner"}, {"In"}), "source and stick overlap; pick separate folders");
    auto outer = stick("outer", "Out");
    put(outer / "src2/media/x.mp3", "x");
    planned::Planned p(outer / "src2", {outer}, false);
    EXPECT_EQ(planned::gate(p, {"Out"}, true, probes(std::nullopt)).error(),
              "source and stick overlap; pick separate folders");
    // A folder merely sharing a prefix of its name does not overlap.
    auto srcx = stick("srcx", "X");
    // "src" is a prefix of "srcx" as text, so the comparison has to go by whole path components.
    EXPECT_EQ(refusal({srcx}, {"X"}), "cleared");
    // Planning over a source that does not exist must not throw; the gate is the one to report it.
    planned::Planned gone(root / "nosource", {srcx}, false);
    auto r = planned::gate(gone, {"X"}, true, probes(std::nullopt));
    EXPECT_EQ(r.error(), "source " + kestrum_sys::fs::to_utf8(root / "nosource") + ": No such file or directory");
}

TEST_F(Gate, FoldersFirstRefuseByPathAlone) {
    auto car = stick("car", "Car"), bus = stick("bus", "Bus");
    put(root / "file", "not a folder");
    auto c = [](const stdfs::path& p) { return kestrum_sys::fs::to_utf8(p); };
    struct Case {
        stdfs::path source;
        std::vector<stdfs::path> sticks;
        // With false a folder that does not exist is still refused, but "/", an overlap and a
        // repeated stick all pass. With true those three are refused as well.
        bool write;
        std::string text;
    } cases[] = {
        {root / "nosource", {car}, false, "source " + c(root / "nosource") + ": No such file or directory"},
        {root / "file", {car}, true, "source " + c(root / "file") + ": Not a directory"},
        {src, {car, root / "gone"}, false, "stick " + c(root / "gone") + ": No such file or directory"},
        {src, {root / "file"}, true, "stick " + c(root / "file") + ": Not a directory"},
        {src, {car, "/"}, true, "refusing /: a system folder, never a stick"},
        {src, {src / "media"}, true, "source and stick overlap; pick separate folders"},
        {src / "media/music", {src}, true, "source and stick overlap; pick separate folders"},
        {src, {car, root / "car/../car"}, true, c(root / "car/../car") + ": the same stick given twice"},
        // Only a write cares where a stick lies; a plan just reads.
        {src, {"/", src / "media", car, car}, false, "ok"},
        {src, {car, bus}, true, "ok"},
    };
    for (auto& k : cases) {
        auto r = safety::folders_first(k.source, k.sticks, k.write);
        EXPECT_EQ(r ? std::string("ok") : r.error(), k.text) << c(k.source);
    }
}

TEST_F(Gate, FoldersFirstNameAFolderThatCannotBeListed) {
    auto car = stick("car", "Car");
    stdfs::permissions(car, stdfs::perms::none);
    // Execute without read lets paths below the source be reached by name while its entries cannot
    // be listed, so a mere test for existence would pass it.
    stdfs::permissions(src, stdfs::perms::owner_exec);
    // Root gets past permission bits, so neither refusal could occur. The rights are given back
    // before the skip so that the folders are left usable.
    if (::access(car.c_str(), R_OK) == 0) {
        stdfs::permissions(car, stdfs::perms::owner_all);
        stdfs::permissions(src, stdfs::perms::owner_all);
        GTEST_SKIP() << "running as root: every folder can be listed";
    }
    auto c = [](const stdfs::path& p) { return kestrum_sys::fs::to_utf8(p); };
    // Neither folder can be listed at this point and the source is named, so it is checked first.
    // Once its rights are back, the stick is the one named.
    EXPECT_EQ(safety::folders_first(src, {car}, false).error(), "source " + c(src) + ": Permission denied");
    stdfs::permissions(src, stdfs::perms::owner_all);
    EXPECT_EQ(safety::folders_first(src, {car}, true).error(), "stick " + c(car) + ": Permission denied");
    stdfs::permissions(car, stdfs::perms::owner_all);
}

// Every path below the folder (hidden ones included) with its bytes.
std::map<std::string, std::string> listing(const stdfs::path& dir) {
    std::map<std::string, std::string> out;
    // Folders go in with an empty string, so even a new empty folder shows up as a difference
    // between two listings.
    for (auto& e : stdfs::recursive_directory_iterator(dir))
        out[stdfs::relative(e.path(), dir).string()] = e.is_regular_file() ? sticks::slurp(e.path()) : "";
    return out;
}

// A bind mount shows one folder under a second name; undone at the end.
class Bound {
public:
    Bound(const stdfs::path& from, const stdfs::path& at) : at_(at) {
        stdfs::create_directories(at);
        // A refused mount is only noted in ok_, so the user of this class must test the object
        // before relying on the second name.
        ok_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~Bound() {
        // A mount that failed is not undone, as there is nothing of ours to detach. MNT_DETACH
        // succeeds even while something below is still in use. As a local of the test body, the
        // object is gone before the fixture is torn down, so clearing the tree cannot reach the
        // original folder through the mount.
        if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    explicit operator bool() const { return ok_; }

private:
    stdfs::path at_;
    bool ok_ = false;
};

TEST_F(Gate, OneFolderUnderTwoNamesOverlapsAndCountsOnce) {
    // The label rules out a missing one as the reason for the refusals below.
    put(src / "kestrum.toml", "label = \"Src\"\n");
    auto car = stick("car", "Car");
    // Resolving a path does not see through a bind mount: root/bind and src stay two different
    // paths, and only the identity of the folder shows that they are one.
    Bound same(src, root / "bind");
    if (!same) GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN)";
    const std::string overlap = "source and stick overlap; pick separate folders";
    EXPECT_EQ(refusal({root / "bind"}, {"Src"}), overlap);
    EXPECT_EQ(refusal({root / "bind/media/music"}, {"Src"}), overlap);
    EXPECT_EQ(safety::folders_first(src, {root / "bind"}, true).error(), overlap);
    // The source's parent under another name holds the source.
    put(root / "kestrum.toml", "label = \"Root\"\n");
    // The mount point needs a tree of its own, since one below root would lie inside the very
    // folder it shows.
    kestrum_test::Tree elsewhere_tree;
    auto elsewhere = elsewhere_tree.root();
    {
        Bound up(root, elsewhere / "up");
        ASSERT_TRUE(up);
        EXPECT_EQ(refusal({elsewhere / "up"}, {"Root"}), overlap);
    }
    // This must come after the block has undone the mount. With "up" still in place the removal
    // would walk through it and delete the real root.
    stdfs::remove_all(elsewhere);

    Bound twice(car, root / "car2");
    ASSERT_TRUE(twice);
    auto car2 = kestrum_sys::fs::to_utf8(root / "car2");
    // Both paths are canonical and differ, so the repeat is found by the folder's identity; for
    // car/../car resolving the path is enough.
    EXPECT_EQ(safety::folders_first(src, {car, root / "car2"}, true).error(), car2 + ": the same stick given twice");
    // Its label is the same file, so the gate meets that first.
    EXPECT_EQ(refusal({car, root / "car2"}, {"Car", "Other"}), car2 + ": two sticks carry the same label");
}

// A folder inside the source, bound elsewhere and used as a stick: writing the stick would
// write the source into itself. Refused in both directions, before anything is written.
TEST_F(Gate, AFolderInsideTheOtherUnderAnotherNameOverlaps) {
    put(src / "kestrum.toml", "label = \"Src\"\n");
    put(src / "media/video/clip.mp4", "clip");
    auto car = stick("car", "Car");
    // Going up from root/stick meets only root, never src. The overlap is found only by looking
    // for the stick's folder among the folders inside the source.
    Bound inner(src / "media/video", root / "stick");
    if (!inner) GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN)";
    put(root / "stick/kestrum.toml", "label = \"V\"\n");  // lands in the source's media/video
    const std::string overlap = "source and stick overlap; pick separate folders";
    EXPECT_EQ(refusal({root / "stick"}, {"V"}), overlap);
    EXPECT_EQ(safety::folders_first(src, {root / "stick"}, true).error(), overlap);
    // A hidden folder of the source is inside it too.
    stdfs::create_directories(src / ".hidden/deep");
    put(src / ".hidden/deep/kestrum.toml", "label = \"H\"\n");
    {
        Bound hidden(src / ".hidden/deep", root / "hidden");
        ASSERT_TRUE(hidden);
        // A search that passes over names with a leading dot would miss this one.
        EXPECT_EQ(refusal({root / "hidden"}, {"H"}), overlap);
    }
    // The other way round: the stick shows up inside the source.
    {
        Bound view(car, src / "media/car");
        ASSERT_TRUE(view);
        // Here the stick's own path is harmless, but src/media/car is the same folder, so writing
        // the stick would change the source.
        EXPECT_EQ(refusal({car}, {"Car"}), overlap);
    }
    // With the mount undone the same stick gets as far as the missing yes, so the refusal before
    // it came from the mount alone.
    EXPECT_EQ(refusal({car}, {"Car"}, false), "dry run: add --yes to write");

    // The command writes nothing into the source.
    auto before = listing(src);
    // The label is right and --yes is given, which leaves the overlap as the only thing that can
    // stop the run.
    auto r = sticks::manager({"apply", src.string(), (root / "stick").string(), "--target-label", "V", "--yes"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with(overlap + "\n")) << r.err;
    EXPECT_EQ(listing(src), before);
}

TEST_F(Gate, DryRunStopsBeforeAnyProbe) {
    auto car = stick("car", "Car");
    EXPECT_EQ(refusal({car}, {"Car"}, false), "dry run: add --yes to write");
    // The label is right, so only the missing yes stops the gate; a higher count would mean that a
    // dry run already questions the disk.
    EXPECT_EQ(probed, 0);
}

TEST_F(Gate, SpaceAndFileSystemRulesNameTheCanonicalStick) {
    auto car = stick("car", "Car");
    planned::Planned p(src, {root / "car/../car"}, false);
    // No allocation unit is known here, so the need is the bare 3 bytes of the track against 2
    // free.
    auto full = planned::gate(p, {"Car"}, true, probes(2));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), kestrum_sys::fs::to_utf8(car) + ": not enough space on the stick: need 3 B, 2 B free");
    // The 3-byte file takes a whole allocation unit.
    EXPECT_EQ(planned::gate(p, {"Car"}, true, probes(4000, "ext4", 4096)).error(),
              kestrum_sys::fs::to_utf8(car) + ": not enough space on the stick: need 4.1 kB, 4.0 kB free");
    // The 3 bytes round up to one unit of 4096, and a need equal to the free space passes. With
    // 4000 free the same need was refused, shown in decimal units as 4.1 kB against 4.0 kB.
    EXPECT_TRUE(planned::gate(p, {"Car"}, true, probes(4096, "ext4", 4096)));
    // Without a unit nothing is rounded, so 3 free bytes are exactly enough.
    auto fits = planned::gate(p, {"Car"}, true, probes(3, "ext4"));
    ASSERT_TRUE(fits) << fits.error();
    ASSERT_EQ(fits->size(), 1u);
    EXPECT_EQ((*fits)[0].path(), car);
}

TEST_F(Gate, NamedAndApproveStick) {
    auto car = stick("car", "Car \"fast\"");
    EXPECT_EQ(safety::approve_stick(car, std::nullopt, true).error(),
              "name the stick: --target-label Car \"fast\" (dry run until then)");
    // Both labels are shown quoted and escaped here, so a quote inside a label cannot be taken for
    // its end.
    EXPECT_EQ(safety::approve_stick(car, "Bus", true).error(),
              "label mismatch: stick says \"Car \\\"fast\\\"\", you named \"Bus\"");
    // The right label alone does not approve a stick: it takes the label and yes together, as in
    // the next call.
    EXPECT_EQ(safety::approve_stick(car, "Car \"fast\"", false).error(), "dry run: add --yes to write");
    EXPECT_EQ(safety::approve_stick(car, "Car \"fast\"", true).value().path(), car);
    EXPECT_EQ(safety::quoted("a\\b\n\x01"), "\"a\\\\b\\n\\u{1}\"");
}

TEST(NotSystem, SystemFoldersDrivesAndHome) {
    struct Case {
        const char* path;
        const char* text;  // nullptr: passes
    } cases[] = {
        {"/", "refusing /: a system folder, never a stick"},
        {"/etc", "refusing /etc: a system folder, never a stick"},
        {"/media", "refusing /media: a system folder, never a stick"},
        {"/mnt/c", "refusing /mnt/c: a system folder, never a stick"},
        {"/media/user/STICK", nullptr},
        {"/etc/x", nullptr},
        {"C:\\", "refusing the system drive C:"},
        {"\\\\?\\C:\\", "refusing the system drive C:"},
        {"c:/Windows/System32", "refusing the system drive C:"},
        {"D:\\", nullptr},
    };
    for (auto& c : cases) {
        auto r = safety::not_system(kestrum_sys::fs::from_utf8(c.path));
        if (c.text)
            EXPECT_EQ(r ? std::string("passed") : r.error(), c.text) << c.path;
        else
            EXPECT_TRUE(r) << c.path;
    }
}

TEST_F(Gate, TheHomeFolderIsNoStick) {
    const char* old = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    auto home = stick("home", "Home");
    // The trailing "/." makes HOME differ from the stick as text, so the check has to compare
    // resolved folders.
    setenv("HOME", (root / "home/.").c_str(), 1);
    // The result is kept and HOME restored before the assertions, since a failing ASSERT returns
    // at once and would leave the changed HOME to later tests.
    auto r = safety::writable(home);
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "refusing " + home.string() + ": that is the home folder");
}

TEST_F(Gate, StillTrueSeesAChangedSource) {
    auto car = stick("car", "Car");
    planned::Planned p(src, {car}, false);
    EXPECT_TRUE(p.still_true());
    EXPECT_TRUE(p.writes_anything());
    put(src / "media/new.mp3", "n");
    // The plan holds what the source looked like when it was built, so a track added later makes
    // it stale.
    EXPECT_FALSE(p.still_true());
}

TEST_F(Gate, SourceNote) {
    EXPECT_EQ(planned::source_note(src), "not packed yet; run pack so the stick has launchers and an index");
}

}  // namespace
