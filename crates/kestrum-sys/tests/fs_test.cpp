/*
 * Exercises the reading side of the file layer on real files: positioned and capped reads, folder
 * listings, name repair, path containment and resolving. Most tests build a small temporary tree,
 * call one helper and compare its value or its error text. Several use Linux features such as
 * named pipes, /proc and file names of arbitrary bytes, so the expected results hold for that
 * platform.
 */
#include "kestrum_sys/fs.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = kestrum_sys::fs;

TEST(Fs, PositionedReadsStopAtEndOfFile) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    auto p = dir / "a.bin";
    { std::ofstream(p, std::ios::binary) << "0123456789"; }
    auto f = fs::File::open_read(p);
    ASSERT_TRUE(f);
    char buf[8];
    // Only 4 of the 10 bytes lie at or after offset 6, so the 8-byte buffer is filled in part and
    // the count says how far. A short read at the end is a success, not an error.
    auto n = f->read(6, std::span<char>(buf, 8));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(*f->size(), 10u);
    // A cap one byte below the file's size gives nothing at all, so a caller never mistakes a cut
    // file for a whole one.
    EXPECT_EQ(fs::read_file(p, 9), std::nullopt);
    EXPECT_EQ(fs::read_file(p).value(), "0123456789");
    // The second argument is the size the caller believes the file has and the third the most it
    // wants. The result is as long as the smallest of these and the real length: 4 here, 10 below.
    EXPECT_EQ(fs::read_start(*f, 10, 4), "0123");
    EXPECT_EQ(fs::read_start(*f, 20, 100), "0123456789") << "a file shorter than its size said";
}

TEST(Fs, CheckedReadsGiveTheReason) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    auto p = dir / "a.bin";
    { std::ofstream(p, std::ios::binary) << "0123456789"; }
    auto f = fs::File::open_read(p);
    ASSERT_TRUE(f);
    char buf[8];
    auto n = f->read(6, std::span<char>(buf, 8));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    // Adding the 8 bytes to this offset would wrap round to 5, so the range must be refused before
    // it reaches the system.
    auto far = f->read(UINT64_MAX - 2, std::span<char>(buf, 8));
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(), "read past the largest file offset");
    // A default-made File holds no open file, and reading it must give an error of its own.
    fs::File closed;
    auto none = closed.read(0, std::span<char>(buf, 8));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the file is not open");
    // A folder opens, but reading it fails with the system's own message.
    if (auto d = fs::File::open_read(dir)) {
        auto r = d->read(0, std::span<char>(buf, 8));
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
    }
}

TEST(Fs, ListingDoesNotFollowLinks) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    std::filesystem::create_directories(dir / "sub");
    // The link leads to a folder, so a listing that followed it would count two folders and no
    // link.
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
    auto list = fs::list_dir(dir);
    ASSERT_TRUE(list);
    int links = 0, dirs = 0;
    for (auto& e : *list) {
        if (e.type == fs::Type::link) ++links;
        if (e.type == fs::Type::dir) ++dirs;
    }
    EXPECT_EQ(links, 1);
    EXPECT_EQ(dirs, 1);
}

// Open descriptors of this process; a listing left open shows up here.
static std::size_t open_fds() {
    // The iterator itself holds a descriptor and is counted too. That adds the same amount to
    // every call, so only comparisons between two calls mean anything.
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(Fs, EntriesOneAtATimeAreTheListingsAndAFailedCallbackClosesTheFolder) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    for (int i = 0; i < 300; ++i) std::filesystem::create_directories(dir / ("d" + std::to_string(i)));
    { std::ofstream(dir / "f") << "1"; }
    // The pairs are compared in order, so each_entry and list_dir must agree on the sequence as
    // well as on names and types.
    std::vector<std::pair<std::string, fs::Type>> one, all;
    ASSERT_TRUE(fs::each_entry(dir, [&](fs::DirEntry&& e) {
        EXPECT_EQ(e.path, dir / e.name);
        one.emplace_back(e.name, e.type);
    }));
    auto listed = fs::list_dir(dir);
    ASSERT_TRUE(listed);
    for (auto& e : *listed) all.emplace_back(e.name, e.type);
    // 300 folders and one file. The folder's own "." and ".." entries must not appear.
    EXPECT_EQ(one.size(), 301u);
    EXPECT_EQ(one, all);

    auto before = open_fds();
    // The callback throws on the first entry, while the folder is still open. The descriptor count
    // afterwards shows that unwinding closed it.
    EXPECT_THROW((void)fs::each_entry(dir, [](fs::DirEntry&&) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(open_fds(), before);
    // A folder that cannot be opened gives an error without a single call of the callback.
    auto missing = fs::each_entry(dir / "missing", [](fs::DirEntry&&) { ADD_FAILURE(); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot list " + fs::to_utf8(dir / "missing"));
}

TEST(Fs, PipesAreRefusedWithoutWaitingForAWriter) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    auto fifo = dir / "song.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without a writer, a blocking open would never return.
    EXPECT_FALSE(fs::File::open_read(fifo));
    EXPECT_EQ(fs::read_file(fifo), std::nullopt);
    EXPECT_TRUE(fs::File::open_read(dir)) << "folders still open, for their metadata";
}

// A name that is not UTF-8 reads as the Unicode module repairs any outside text: one U+FFFD
// for each maximal invalid part, so "\xE2\x82" (a cut three-byte sequence) is one mark, not two.
TEST(Fs, NamesThatAreNotUtf8AreRepairedLikeAnyText) {
    const std::string R = "\xEF\xBF\xBD";
    // The literal is split because "b" is a hex digit: written in one piece, it would be taken as
    // part of the \x82 escape.
    EXPECT_EQ(fs::to_utf8(std::filesystem::path(std::string("a\xE2\x82"
                                                            "b.mp3"))),
              "a" + R + "b.mp3");
    // None of these bytes can begin or continue a valid sequence here, so each is an invalid part
    // of its own and gets its own mark.
    EXPECT_EQ(fs::to_utf8(std::filesystem::path(std::string("\xC0\xAF\xFF"))), R + R + R);
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    {
        std::ofstream(dir / std::string("x\xF0\x9F\x98"
                                        "y"))
            << "1";
    }
    auto list = fs::list_dir(dir);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    // The flag keeps the repair visible: the repaired name no longer spells the bytes on disk, so
    // opening the entry needs its path.
    EXPECT_FALSE(list->front().name_valid);
    EXPECT_EQ(list->front().name, "x" + R + "y");
}

// The cases on which the checks this one replaced disagreed: the folder itself, a trailing
// separator on either side, and a name that only starts like the folder's.
TEST(Fs, InsideComparesWholeComponentsAndSaysWhetherTheFolderCounts) {
    struct Case {
        const char* path;
        const char* folder;
        bool in, below;  // with Itself::inside, with Itself::outside
    };
    // A plain prefix test would wrongly place "/a/bc" in "/a/b". The root is its own case, as its
    // separator is the whole path, and "b/a" shows that the match must start at the first
    // component.
    const Case cases[] = {
        {"/a/b", "/a/b", true, false},    {"/a/b/", "/a/b", true, false},  {"/a/b", "/a/b/", true, false},
        {"/a/b/c", "/a/b/", true, true},  {"/a/bc", "/a/b", false, false}, {"/a", "/a/b", false, false},
        {"/a/b/c/d", "/a/b", true, true}, {"/", "/", true, false},         {"/a", "/", true, true},
        {"a/b", "a", true, true},         {"b/a", "a", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(fs::inside(c.path, c.folder), c.in);
        EXPECT_EQ(fs::inside(c.path, c.folder, fs::Itself::outside), c.below);
    }
}

TEST(Fs, ResolveGivesTheCanonicalPathOrTheReason) {
    kestrum_test::Tree t;
    t.file("a/b.txt");
    auto r = fs::resolve(t.at("a/../a/b.txt"));
    ASSERT_TRUE(r) << r.error();
    // Compared with the canonical path, not the one built above, because the temporary folder may
    // itself lie behind a link.
    EXPECT_EQ(*r, *fs::canonical(t.at("a/b.txt")));
    auto missing = fs::resolve(t.at("none"));
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}
