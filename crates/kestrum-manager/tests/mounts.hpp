/*
 * Ties a mounted file system to the life of one object. The constructor builds the image, mounts
 * it on the folder m below the given one and returns at the first step that fails, leaving the
 * reason in why_. ok_ is set only after the mount has worked, so the destructor never unmounts
 * something that was not mounted. Callers test the value as a bool and skip with why() when it is
 * false.
 */
#pragma once
// Real file systems for tests: FAT32 and exFAT images mounted through FUSE, a small tmpfs and
// an ext4 image on a loop device.
// Each mount is undone when the value goes away; mounting may be impossible (no FUSE, no
// privileges), then the value is empty and says why.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestrum_sys/proc.hpp"

namespace kq_test {

namespace stdfs = std::filesystem;

class Mounted {
public:
    enum class Kind { fat32, exfat, tmpfs, ext4 };

    // dir is emptied first and removed at the end, so it must be a path that holds nothing else.
    Mounted(Kind kind, const stdfs::path& dir, std::uint64_t mib = 40) : kind_(kind), dir_(dir) {
        stdfs::remove_all(dir_);
        stdfs::create_directories(dir_ / "m");
        point_ = dir_ / "m";
        auto image = (dir_ / "image").string();
        if (kind == Kind::tmpfs) {
            // The size is passed in KiB: 2 MiB becomes "size=2048k".
            auto opts = "size=" + std::to_string(mib * 1024) + "k";
            if (mount("tmpfs", point_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
                why_ = "cannot mount a tmpfs here";
                return;
            }
            ok_ = true;
            return;
        }
        if (!run("truncate", {"-s", std::to_string(mib) + "M", image})) return;
        if (kind == Kind::ext4) {
            if (!run("mkfs.ext4", {"-q", image})) return;
            if (!run("mount", {"-o", "loop", image, point_.string()})) return;
        } else if (kind == Kind::fat32) {
            if (!run("mkfs.vfat", {"-F", "32", "-n", "KQTEST", image})) return;
            if (!run("fusefat", {"-o", "rw+", image, point_.string()})) return;
        } else {
            if (!run("mkfs.exfat", {"-L", "KQTEST", image})) return;
            // The loop device is attached by hand and remembered before the mount is tried, so the
            // destructor can detach it even when that mount fails.
            auto loop = kestrum_sys::proc::run("losetup", {"-f", "--show", image});
            if (!loop || loop->exit_code != 0) {
                why_ = "no loop device for the exFAT image";
                return;
            }
            // losetup prints the device path followed by a newline, and only the text before it is
            // a usable path.
            loop_ = loop->out.substr(0, loop->out.find('\n'));
            if (!run("mount.exfat-fuse", {loop_, point_.string()})) return;
        }
        ok_ = true;
    }
    // The order matters: the unmount comes first, because remove_all would otherwise walk into the
    // mounted volume and the loop device would still be in use. The error_code form of remove_all
    // reports a failure without throwing out of the destructor.
    ~Mounted() {
        if (ok_) {
            if (kind_ == Kind::tmpfs || kind_ == Kind::ext4)
                umount(point_.c_str());
            else
                run("fusermount", {"-u", point_.string()});
        }
        if (!loop_.empty()) run("losetup", {"-d", loop_});
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }
    // A copy would unmount and delete the same folder a second time.
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    explicit operator bool() const { return ok_; }
    const std::string& why() const { return why_; }
    const stdfs::path& root() const { return point_; }

private:
    // A tool that cannot be started, runs longer than 20 seconds or exits with a code other than 0
    // counts as failed and leaves its name in why_. The destructor ignores the result.
    bool run(const char* prog, const std::vector<std::string>& args) {
        kestrum_sys::proc::Options o;
        o.timeout = std::chrono::seconds(20);
        auto r = kestrum_sys::proc::run(prog, args, o);
        if (!r || r->exit_code != 0) {
            why_ = std::string(prog) + " failed (FUSE or the tool is not available here)";
            return false;
        }
        return true;
    }

    Kind kind_;
    stdfs::path dir_;
    stdfs::path point_;
    std::string loop_;
    std::string why_;
    bool ok_ = false;
};

}  // namespace kq_test
