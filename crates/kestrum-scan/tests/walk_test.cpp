/*
 * Builds small folder trees on disk and checks which files the walk returns, in what order, and
 * what it reports as left out. Each test makes its own Tree, fills it with ordinary files, links,
 * pipes or odd names, walks it from the root and compares the result, mostly flattened by
 * joined(), with a literal list. Since whole lists are compared, an extra file, a missing one or a
 * changed order fails the test.
 */
#include "kestrum_scan/walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "kestrum_sys/fs.hpp"
#include "kestrum_test/tree.hpp"

namespace {

namespace walk = kestrum_scan::walk;
namespace stdfs = std::filesystem;

std::vector<std::string> joined(const std::vector<walk::Components>& files) {
    std::vector<std::string> out;
    for (const auto& comps : files) {
        std::string s;
        for (const auto& c : comps) s += (s.empty() ? "" : "/") + c;
        out.push_back(s);
    }
    return out;
}

TEST(WalkHidden, DotNamesExceptDoubleDotWithMore) {
    // A leading dot alone does not decide: "..x" and "...x" are visible although "..." is hidden,
    // and ". ." is hidden because its second character is not a dot.
    const std::pair<std::string, bool> cases[] = {
        {".", true},     {"..", true},  {"...", true}, {".git", true}, {".x", true},  {"..x", false},
        {"...x", false}, {"x.", false}, {"", false},   {"a.b", false}, {". .", true},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(walk::hidden(name), want) << '"' << name << '"';
}

TEST(WalkFiles, SortedByComponentsSkippingHiddenNamesAndLinks) {
    kestrum_test::Tree t;
    t.file("a b/x");
    t.file("a/x");
    t.file("a/y/z");
    t.file("a-/x");
    t.file(".git/config");
    t.file("a/.hidden");
    t.file("..extras/e");
    t.file(".../e");
    t.file("empty", "");
    stdfs::create_symlink(t.root() / "a", t.root() / "dirlink");
    stdfs::create_symlink(t.root() / "a/x", t.root() / "filelink");
    stdfs::create_symlink(t.root() / "nowhere", t.root() / "dangling");
    // Component order differs from order by joined text: space and '-' sort before '/', so plain
    // strings would put "a b/x" and "a-/x" ahead of "a/x". By components "a" comes first, being a
    // prefix of both.
    EXPECT_EQ(joined(walk::files(t.root())),
              (std::vector<std::string>{"..extras/e", "a/x", "a/y/z", "a b/x", "a-/x", "empty"}));
}

TEST(WalkFiles, NamesThatAreNotUtf8AreSkipped) {
    kestrum_test::Tree t;
    t.file("ok.mp3");
    // Latin-1 bytes straight to the file system.
    const stdfs::path bad = t.root() / stdfs::path(std::string("caf\xE9.mp3"));
    std::ofstream(bad) << "x";
    const stdfs::path bad_dir = t.root() / stdfs::path(std::string("d\xFF"));
    stdfs::create_directories(bad_dir);
    std::ofstream(bad_dir / "in.mp3") << "x";
    // Without this, a file system that refused the raw bytes would let the test pass with nothing
    // to skip.
    ASSERT_TRUE(stdfs::exists(bad));
    EXPECT_EQ(joined(walk::files(t.root())), std::vector<std::string>{"ok.mp3"});
}

TEST(WalkFiles, TwelveFoldersDeepAtMost) {
    kestrum_test::Tree t;
    std::string deep;
    for (int i = 1; i <= 12; ++i) deep += std::to_string(i) + "/";
    // Twelve folders plus the file name make 13 components, the longest path still returned.
    t.file(deep + "x");     // 13 components
    t.file(deep + "13/y");  // 14 components: too deep
    const auto files = walk::files(t.root());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), 13u);
    EXPECT_EQ(files[0].back(), "x");
}

// Every name the walk leaves out is counted and named; a pipe is no file to read (opening it
// would wait for a writer), so it is left out too.
TEST(WalkFiles, WhatIsLeftOutIsNamedWithItsReason) {
    kestrum_test::Tree t;
    t.file("a/x");
    t.file("a/.hidden");
    t.file(".git/config");
    stdfs::create_symlink(t.root() / "a", t.root() / "dirlink");
    ASSERT_EQ(mkfifo((t.root() / "a/pipe.mp3").c_str(), 0644), 0);
    std::ofstream(t.root() / stdfs::path(std::string("caf\xE9.mp3"))) << "x";
    std::string deep;
    for (int i = 1; i <= 13; ++i) deep += std::to_string(i) + "/";
    t.file(deep + "far");
    walk::Left left;
    EXPECT_EQ(joined(walk::files(t.root(), left)), std::vector<std::string>{"a/x"});
    walk::Left again;
    // The overload that reports must return the same files as the plain one; a separate Left keeps
    // `left` as the first walk filled it.
    EXPECT_EQ(walk::files(t.root()), walk::files(t.root(), again));
    using W = walk::Why;
    // A folder left out is named once, with nothing below it: ".git" stands for its config, and
    // the thirteenth folder for "far". The byte E9 shows as U+FFFD.
    EXPECT_EQ(left.names, (std::vector<walk::Skipped>{{".git", W::hidden},
                                                      {"1/2/3/4/5/6/7/8/9/10/11/12/13", W::deep},
                                                      {"a/.hidden", W::hidden},
                                                      {"a/pipe.mp3", W::special},
                                                      {"caf\xEF\xBF\xBD.mp3", W::unnamed},
                                                      {"dirlink", W::link}}));
    EXPECT_EQ(left.hidden, 2u);
    EXPECT_EQ(left.links, 1u);
    EXPECT_EQ(left.deep, 1u);
    EXPECT_EQ(left.unnamed, 1u);
    EXPECT_EQ(left.special, 1u);
}

TEST(WalkFiles, MissingUnreadableAndLinkedRoots) {
    kestrum_test::Tree t;
    EXPECT_TRUE(walk::files(t.root() / "missing").empty());
    t.file("real/a");
    // The walk root itself may be a link; only what lies below it is tested.
    stdfs::create_symlink(t.root() / "real", t.root() / "linked");
    // Paths are relative to the root as given, so the link's own name does not appear.
    EXPECT_EQ(joined(walk::files(t.root() / "linked")), std::vector<std::string>{"a"});

    t.file("locked/secret");
    t.file("open/b");
    stdfs::permissions(t.root() / "locked", stdfs::perms::none);
    // A user whom permission bits do not bind, such as root, can still list the folder, so the
    // check below would not hold.
    if (kestrum_sys::fs::list_dir(t.root() / "locked")) GTEST_SKIP() << "permissions are not enforced for this user";
    // One unreadable folder drops out without ending the walk, and "real/a" appears once because
    // "linked" is now below the root.
    EXPECT_EQ(joined(walk::files(t.root())), (std::vector<std::string>{"open/b", "real/a"}));
}

}  // namespace
