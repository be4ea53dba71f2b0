/*
 * Checks file stamps and the private file and folder helpers against a real file system, using
 * POSIX calls to set up dates, modes, pipes, links and owners. Each test works in its own
 * temporary tree and compares what the helpers report with what stat or a plain read shows. The
 * checks on files of another owner run only as root, because giving a file away needs that right.
 */
#include "kestrum_sys/fs.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sfs = kestrum_sys::fs;

class FsStamp : public ::testing::Test {
protected:
    kestrum_test::Tree tree;
    // Initialised from tree, so it must stay declared after it.
    std::filesystem::path dir = tree.root();
};

TEST_F(FsStamp, StampGivesSizeTypeAndNanoseconds) {
    auto p = dir / "a.bin";
    ASSERT_TRUE(sfs::write_private(p, "12345"));
    // The first entry is the access time and the second the modification time. 1700000000 s and
    // 123456789 ns give the expected 1700000000123456789.
    struct timespec times[2] = {{0, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    auto f = sfs::File::open_read(p);
    ASSERT_TRUE(f);
    auto s = sfs::stamp(*f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type, sfs::Type::file);
    EXPECT_EQ(s->size, 5u);
    EXPECT_EQ(s->mtime_ns, 1700000000123456789LL);
    // Opening can hand over the same stamp from its own metadata read.
    sfs::Stamp seen;
    ASSERT_TRUE(sfs::File::open_read(p, seen));
    EXPECT_EQ(seen.type, sfs::Type::file);
    EXPECT_EQ(seen.size, 5u);
    EXPECT_EQ(seen.mtime_ns, 1700000000123456789LL);
    ASSERT_TRUE(sfs::File::open_read(dir, seen));
    EXPECT_EQ(seen.type, sfs::Type::dir);
}

TEST_F(FsStamp, PrivateWriteReplacesNarrowsAndRefusesLinks) {
    auto p = dir / "hint";
    ASSERT_TRUE(sfs::write_private(p, "a longer first text"));
    ::chmod(p.c_str(), 0644);
    // The new text is shorter than the old, so leftover bytes would show in the read below. The
    // mode was widened to 0644 first, so 0600 afterwards proves that rewriting narrows an existing
    // file as well.
    ASSERT_TRUE(sfs::write_private(p, "8737"));
    EXPECT_EQ(sfs::read_file(p), "8737");
    struct ::stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto target = dir / "target";
    ASSERT_TRUE(sfs::write_private(target, "keep"));
    std::filesystem::create_symlink(target, dir / "link");
    EXPECT_FALSE(sfs::write_private(dir / "link", "8737"));
    EXPECT_EQ(sfs::read_file(target), "keep");
}

// A stick's file may carry any date its file system can hold; the stamp must not overflow.
TEST_F(FsStamp, ADateBeyondNanosecondRangeStopsAtTheEdge) {
    auto p = dir / "far.bin";
    ASSERT_TRUE(sfs::write_private(p, "x"));
    struct timespec times[2] = {{0, 0}, {15000000000LL, 5}};  // the year 2445
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    struct ::stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Some file systems clamp the date they store. 9300000000 s is 9.3e18 ns, just above the
    // INT64_MAX of about 9.22e18, so any date that passes this check must still stop at the edge.
    if (st.st_mtim.tv_sec < 9300000000LL) GTEST_SKIP() << "this file system cannot date a file that far";
    auto f = sfs::File::open_read(p);
    ASSERT_TRUE(f);
    auto s = sfs::stamp(*f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->mtime_ns, INT64_MAX);
}

// Private files and folders: no named pipe waits, no link is followed, nothing of another
// user's is trusted.
TEST_F(FsStamp, PrivateFilesRefusePipesLinksAndOtherOwners) {
    auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(sfs::write_private(fifo, "1"));  // returns at once: no reader is waited for
    EXPECT_EQ(sfs::read_private(fifo, 64), std::nullopt);

    auto p = dir / "hint";
    ASSERT_TRUE(sfs::write_private(p, "8737"));
    EXPECT_EQ(sfs::read_private(p, 64), "8737");
    // The file holds 4 bytes: a cap of 3 refuses it whole instead of returning a cut text.
    EXPECT_EQ(sfs::read_private(p, 3), std::nullopt);
    std::filesystem::create_symlink(p, dir / "link");
    EXPECT_EQ(sfs::read_private(dir / "link", 64), std::nullopt);
    if (::geteuid() == 0) {
        // The same file was readable a moment ago, so the change of owner is the only reason for
        // the refusal.
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        EXPECT_EQ(sfs::read_private(p, 64), std::nullopt);
    }
}

TEST_F(FsStamp, OwnFolderIsMadeForTheUserAloneAndRefusedWhenOthersCouldWrite) {
    auto own = sfs::own_folder(dir, "kq");
    ASSERT_TRUE(own) << own.error();
    // The folder's name carries the effective user id, so users sharing one parent get separate
    // folders.
    EXPECT_EQ(*own, dir / ("kq-" + std::to_string(::geteuid())));
    struct ::stat st;
    ASSERT_EQ(::stat(own->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(sfs::own_folder(dir, "kq"), own);  // found again

    ASSERT_EQ(::chmod(own->c_str(), 0777), 0);
    EXPECT_FALSE(sfs::own_folder(dir, "kq"));
    std::filesystem::remove_all(*own);
    auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    // The link's target has mode 0700 and belongs to this user, so only the link itself can cause
    // the refusal.
    std::filesystem::create_directory_symlink(elsewhere, *own);
    EXPECT_FALSE(sfs::own_folder(dir, "kq"));
    std::filesystem::remove(*own);
    if (::geteuid() == 0) {
        std::filesystem::create_directory(*own);
        ::chmod(own->c_str(), 0700);
        // Mode 0700 is right here, which leaves the foreign owner as the one thing to refuse.
        ASSERT_EQ(::chown(own->c_str(), 65534, 65534), 0);
        EXPECT_FALSE(sfs::own_folder(dir, "kq"));
    }
}
