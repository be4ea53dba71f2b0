// Writing onto real FAT and exFAT volumes (disk images mounted through FUSE): names that differ
// only by case clash, a volume fills up mid-write, and a volume goes away mid-write.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_sys/fs.hpp"
#include "sticks.hpp"

namespace apply = kestrum_manager::apply;
namespace plan = kestrum_manager::plan;
namespace stdfs = std::filesystem;
using sticks::put;

namespace {

// True only for exit status 0. The command goes through a shell, so callers put paths in single
// quotes, and the output redirection is appended to the end of whatever they pass.
bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Reads the kernel's mount list rather than touching the folder, so a mount whose driver has died
// still counts as mounted. The spaces on both sides make the whole path match: a mount at
// /t/fat_mnt is not taken for /t/fat.
bool mounted(const stdfs::path& dir) {
    auto info = sticks::slurp("/proc/self/mountinfo");
    return info.find(" " + dir.string() + " ") != std::string::npos;
}

// Waits up to 5 seconds (100 times 50 ms), since a driver started in the background mounts some
// time after its command returns.
bool wait_mounted(const stdfs::path& dir) {
    for (int i = 0; i < 100; ++i) {
        if (mounted(dir)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One disk image mounted at a folder; unmounted (and its loop device freed) at the end.
class Volume {
public:
    // "fat" through fusefat, "exfat" through exfat-fuse on a loop device.
    static std::optional<Volume> make(const stdfs::path& base, const std::string& type, int mib, std::string& why) {
        // The comma sets the reason first and then returns nothing; `why` is written only on
        // failure.
        if (!stdfs::exists("/dev/fuse")) return why = "no /dev/fuse", std::nullopt;
        // On an early return the destructor of `v` undoes what was set up by then.
        Volume v;
        v.image = base / (type + ".img");
        v.dir = base / (type + "_mnt");
        stdfs::create_directories(v.dir);
        if (!sh("truncate -s " + std::to_string(mib) + "M '" + v.image.string() + "'"))
            return why = "cannot make an image", std::nullopt;
        if (type == "fat") {
            // 48 MiB images are forced to FAT32. A 4 MiB one has too few clusters for it, so
            // mkfs.vfat picks the FAT size itself.
            if (!sh("mkfs.vfat " + std::string(mib >= 40 ? "-F 32 " : "") + "'" + v.image.string() + "'"))
                return why = "mkfs.vfat (dosfstools) missing", std::nullopt;
            if (!v.start_fusefat()) return why = "fusefat cannot mount", std::nullopt;
        } else {
            if (!sh("mkfs.exfat '" + v.image.string() + "'"))
                return why = "mkfs.exfat (exfatprogs) missing", std::nullopt;
            // exfat-fuse wants a block device when it runs as root.
            auto loop = base / "loop";
            // The parentheses matter: sh() appends its own redirection to /dev/null, which without
            // them would override the one into the loop file and leave that empty.
            if (!sh("(losetup -f --show '" + v.image.string() + "' > '" + loop.string() + "')"))
                return why = "no loop device for exfat-fuse", std::nullopt;
            auto text = sticks::slurp(loop);
            // losetup prints the device name and a line end; only the name is kept.
            v.loop = text.substr(0, text.find('\n'));
            if (v.loop.empty() || !sh("mount.exfat-fuse '" + v.loop + "' '" + v.dir.string() + "'") ||
                !wait_mounted(v.dir)) {
                sh("losetup -d '" + v.loop + "'");
                // Already detached above, so the destructor must not do it again.
                v.loop.clear();
                return why = "exfat-fuse cannot mount", std::nullopt;
            }
        }
        return v;
    }

    Volume() = default;
    Volume(Volume&& o) noexcept { *this = std::move(o); }
    // Takes over the mount and empties the source, whose destructor would otherwise unmount the
    // volume now held here. What the target held before is overwritten without an unmount, so it
    // has to be released first.
    Volume& operator=(Volume&& o) noexcept {
        image = std::move(o.image);
        dir = std::move(o.dir);
        loop = std::move(o.loop);
        pid = o.pid;
        o.dir.clear();
        o.loop.clear();
        o.pid = 0;
        return *this;
    }
    ~Volume() { unmount(); }

    // May run more than once: `dir` stays set for a remount, so the mount list decides whether
    // there is anything to unmount, and `loop` is cleared once detached. The mount goes before the
    // loop device it sits on.
    void unmount() {
        if (!dir.empty() && mounted(dir)) sh("fusermount -u -z '" + dir.string() + "'");
        if (!loop.empty()) sh("losetup -d '" + loop + "'");
        loop.clear();
    }
    // The volume goes away the way a pulled stick does: its driver dies, and every later call
    // on the mount fails until it is unmounted.
    void yank() {
        // The check keeps kill() from getting 0, which would signal the test's own process group.
        // Only fusefat sets a pid, so this does nothing on exFAT.
        if (pid > 0) ::kill(pid, SIGKILL);
        pid = 0;
    }
    // Mounted again from the same image (FAT only).
    bool remount() {
        // The dead mount is still in the mount list; left there, it would make wait_mounted()
        // succeed before the new driver is up.
        unmount();
        return start_fusefat();
    }

    stdfs::path image, dir;
    std::string loop;
    pid_t pid = 0;

private:
    bool start_fusefat() {
        auto pidfile = dir.string() + ".pid";
        // In the foreground behind a shell, so the test knows the driver's process.
        if (!sh("(fusefat -f -o rw+ '" + image.string() + "' '" + dir.string() + "' >/dev/null 2>&1 & echo $! > '" +
                pidfile + "')"))
            return false;
        // The shell command returns at once whether or not fusefat succeeds, so only the mount
        // list tells.
        if (!wait_mounted(dir)) return false;
        pid = static_cast<pid_t>(std::stol(sticks::slurp(pidfile)));
        return true;
    }
};

// Gives each test a source folder and at most one volume, both under the temporary root.
class Fuse : public sticks::Temp {
protected:
    void SetUp() override {
        Temp::SetUp();
        src = root / "src";
        stdfs::create_directories(src);
    }
    void TearDown() override {
        // Unmounts before the base teardown runs, as the image and the mount folder lie under its
        // root.
        vol.reset();
        Temp::TearDown();
    }
    bool mount(const std::string& type, int mib) {
        std::string why;
        vol = Volume::make(root, type, mib, why);
        if (!vol) std::cout << "skipped: " << why << "\n";
        return vol.has_value();
    }
    static apply::Progress quiet() {
        return [](const stdfs::path&, const apply::Event&) { return true; };
    }
    stdfs::path src;
    std::optional<Volume> vol;
};

TEST_F(Fuse, CopiesOntoFatAndExfatByteForByte) {
    for (std::string type : {"fat", "exfat"}) {
        SCOPED_TRACE(type);
        // Goes on to the other type, so one missing driver does not skip both.
        if (!mount(type, 48)) continue;
        auto src = this->src / type;
        // fusefat refuses names outside ASCII; exFAT gets the names a real library has.
        std::string album = type == "fat" ? "media/music/Artist/Album/" : "media/music/\u00c4rtist/Album/";
        std::string song = type == "fat" ? "01 Song.mp3" : "01 S\u00e5ng.mp3";
        // 3 MiB and 11 bytes, so the file ends in the middle of a block; together with the empty
        // file below this covers both odd ends.
        put(src / kestrum_sys::fs::from_utf8(album + song), sticks::noise(3 * 1048576 + 11, 1));
        put(src / kestrum_sys::fs::from_utf8(album + "cover.jpg"), sticks::noise(2000, 2));
        put(src / "media/docs/empty.txt", "");
        put(src / "kestrum.toml", "name = \"x\"\n");
        auto p = plan::plan(src, vol->dir, false);
        ASSERT_EQ(p.add.size(), 4u);
        auto o = apply::apply_with(src, vol->dir, p, quiet());
        // The message is evaluated only when the check fails, so failures[0] then exists.
        EXPECT_TRUE(o.failures.empty()) << o.failures[0].first << ": " << o.failures[0].second;
        EXPECT_EQ(o.files, 4u);
        for (auto& item : p.add) {
            auto rel = kestrum_sys::fs::from_utf8(item.rel);
            EXPECT_TRUE(sticks::cmp(src / rel, vol->dir / rel)) << item.rel;
        }
        auto again = plan::plan(src, vol->dir, true);
        // A second plan over the finished volume finds all four files the same and nothing left to
        // do.
        EXPECT_EQ(again.same, 4u);
        EXPECT_TRUE(again.add.empty() && again.replace.empty() && again.partial.empty());
        // Released before the next round mounts into `vol`.
        vol.reset();
    }
}

TEST_F(Fuse, NamesDifferingOnlyByCaseReallyClashOnFat) {
    if (!mount("fat", 48)) GTEST_SKIP();
    // 10 bytes against 5, so the two files cannot pass for the same.
    put(src / "media/Song.mp3", "upper case");
    put(src / "media/song.mp3", "lower");
    auto p = plan::plan(src, vol->dir, false);
    ASSERT_EQ(p.clash.size(), 1u);
    EXPECT_EQ(p.clash[0], "media/Song.mp3 | media/song.mp3");
    auto o = apply::apply_with(src, vol->dir, p, quiet());
    EXPECT_TRUE(o.failures.empty());
    // The volume holds one file; the later copy took its place, so a new plan wants the other back.
    auto after = plan::plan(src, vol->dir, true);
    // Both names now lead to the one file on the volume: one source file equals it, the other does
    // not.
    EXPECT_EQ(after.replace.size() + after.add.size(), 1u);
    EXPECT_EQ(after.same, 1u);
}

TEST_F(Fuse, ANameFatCannotHoldFailsThatFileAlone) {
    if (!mount("fat", 48)) GTEST_SKIP();
    put(src / "media/a?b.mp3", "question");
    put(src / "media/good.mp3", "good");
    auto p = plan::plan(src, vol->dir, false);
    auto o = apply::apply_with(src, vol->dir, p, quiet());
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].first, "media/a?b.mp3");
    EXPECT_FALSE(o.failures[0].second.empty());
    // The failure is recorded and the run carries on with the remaining file.
    EXPECT_EQ(o.files, 1u);
    EXPECT_TRUE(sticks::cmp(src / "media/good.mp3", vol->dir / "media/good.mp3"));
}

TEST_F(Fuse, AFullStickFailsFilesButNeverLeavesOneHalfWritten) {
    if (!mount("fat", 4)) GTEST_SKIP();
    put(vol->dir / "media/keep.mp3", "already on the stick");
    // Four files of 1500000 bytes need 6000000, the image has 4194304: two could fit at most, so
    // some must fail.
    put(src / "media/1.mp3", sticks::noise(1500000, 1));
    put(src / "media/2.mp3", sticks::noise(1500000, 2));
    put(src / "media/3.mp3", sticks::noise(1500000, 3));
    put(src / "media/4.mp3", sticks::noise(1500000, 4));
    auto p = plan::plan(src, vol->dir, false);
    auto o = apply::apply_with(src, vol->dir, p, quiet());
    EXPECT_FALSE(o.failures.empty());
    EXPECT_GE(o.files, 1u);
    EXPECT_EQ(o.files + o.failures.size(), 4u);
    for (auto& [rel, why] : o.failures) {
        EXPECT_FALSE(why.empty());
        // A failed file leaves nothing under its final name, not even a part.
        EXPECT_FALSE(stdfs::exists(vol->dir / rel)) << rel;
    }
    for (auto& item : p.add) {
        if (stdfs::exists(vol->dir / item.rel)) {
            EXPECT_TRUE(sticks::cmp(src / item.rel, vol->dir / item.rel)) << item.rel;
        }
    }
    EXPECT_EQ(sticks::slurp(vol->dir / "media/keep.mp3"), "already on the stick");
}

TEST_F(Fuse, AStickPulledMidWriteKeepsWhatLandedIntact) {
    if (!mount("fat", 48)) GTEST_SKIP();
    for (int i = 1; i <= 4; ++i) put(src / ("media/" + std::to_string(i) + ".mp3"), sticks::noise(2 * 1048576 + 3, i));
    auto p = plan::plan(src, vol->dir, false);
    int started = 0;
    // The first event after the third FileStart kills the driver, in the middle of that file;
    // yank() clears the pid, so later events do nothing more. Files 1 and 2 have landed, 3 is cut
    // off and 4 meets a dead mount.
    auto o = apply::apply_with(src, vol->dir, p, [&](const stdfs::path&, const apply::Event& ev) {
        if (std::holds_alternative<apply::FileStart>(ev))
            ++started;
        else if (started == 3)
            vol->yank();
        return true;
    });
    EXPECT_EQ(o.files, 2u);
    EXPECT_EQ(o.failures.size(), 2u);
    ASSERT_TRUE(vol->remount()) << "the image cannot be mounted again";
    for (auto& item : p.add) {
        if (stdfs::exists(vol->dir / item.rel)) {
            EXPECT_TRUE(sticks::cmp(src / item.rel, vol->dir / item.rel)) << item.rel;
        }
    }
    EXPECT_TRUE(stdfs::exists(vol->dir / "media/1.mp3"));
    EXPECT_TRUE(stdfs::exists(vol->dir / "media/2.mp3"));
    // The cut-off file must not show up under its final name after the remount.
    EXPECT_FALSE(stdfs::exists(vol->dir / "media/3.mp3"));
    EXPECT_FALSE(stdfs::exists(vol->dir / "media/4.mp3"));
}

TEST_F(Fuse, AStickUnmountedMidWriteLeavesNothingOnTheComputersDisk) {
    if (!mount("fat", 48)) GTEST_SKIP();
    for (int i = 1; i <= 4; ++i) put(src / ("media/" + std::to_string(i) + ".mp3"), sticks::noise(65536 + 7, i));
    auto p = plan::plan(src, vol->dir, false);
    int started = 0;
    // A lazy unmount leaves the mount folder behind as an ordinary folder of this computer.
    auto o = apply::apply_with(src, vol->dir, p, [&](const stdfs::path&, const apply::Event& ev) {
        // `started` goes up only on a FileStart, so the unmount happens exactly once, as the third
        // file begins.
        if (std::holds_alternative<apply::FileStart>(ev) && ++started == 3) vol->unmount();
        return true;
    });
    EXPECT_EQ(o.files, 2u);
    ASSERT_EQ(o.failures.size(), 2u);
    for (auto& f : o.failures) EXPECT_NE(f.second.find("the stick is gone"), std::string::npos) << f.second;
    // With the volume unmounted this path is on the computer's own disk; files 1 and 2 went into
    // the image and are not seen here.
    EXPECT_FALSE(stdfs::exists(vol->dir / "media")) << "a write landed in the folder left behind";
}

}  // namespace
