/*
 * Exercises the writing side of the file layer: creating and opening files, renaming, making
 * folders, and replacing a file whole through a part file beside it. The tests follow one pattern:
 * prepare names in a temporary tree, run one operation, then read back both the target and
 * whatever must have stayed untouched. Links get special care, since a write that followed one
 * would change a file outside the intended name. Counting the folder's entries shows whether a
 * part file was left behind.
 */
#include "kestrum_sys/fs.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <fstream>
#include <random>

#include <sys/stat.h>

namespace fs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace {

class FsWrite : public ::testing::Test {
protected:
    // The fallback text differs from all contents used here, so a file that cannot be read fails
    // the comparison instead of passing as empty.
    static std::string slurp(const stdfs::path& p) { return fs::read_file(p).value_or("<unreadable>"); }
    static void put(const stdfs::path& p, const std::string& s) { kestrum_test::put(p, s); }
    kestrum_test::Tree tree;
    // Initialised from tree, so it must stay declared after it.
    stdfs::path dir = tree.root();
};

TEST_F(FsWrite, CreateNewWritesAndRefusesAnyExistingName) {
    auto p = dir / "a.bin";
    {
        auto f = fs::WFile::create_new(p);
        ASSERT_TRUE(f) << f.error();
        ASSERT_TRUE(f->write(std::string_view("hello")));
        ASSERT_TRUE(f->sync());
        ASSERT_TRUE(f->close());
    }
    EXPECT_EQ(slurp(p), "hello");
    // The refused call must also leave the existing contents alone, which the next read confirms.
    EXPECT_FALSE(fs::WFile::create_new(p));
    EXPECT_EQ(slurp(p), "hello");

    // A dangling link counts as existing and its target is never created.
    stdfs::create_symlink(dir / "target", dir / "dangling");
    EXPECT_FALSE(fs::WFile::create_new(dir / "dangling"));
    EXPECT_FALSE(stdfs::exists(dir / "target"));
}

TEST_F(FsWrite, OpenWriteTruncatesOnlyWhenAskedAndNeverFollowsALink) {
    auto p = dir / "b.bin";
    put(p, "0123456789");
    {
        auto f = fs::WFile::open_write(p, false);
        ASSERT_TRUE(f) << f.error();
        // Without truncation, writing starts at offset 0 and replaces only what it covers: "ab"
        // over "0123456789" leaves "ab23456789".
        ASSERT_TRUE(f->write(std::string_view("ab")));
    }
    EXPECT_EQ(slurp(p), "ab23456789");
    {
        auto f = fs::WFile::open_write(p, true);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write(std::string_view("x")));
    }
    EXPECT_EQ(slurp(p), "x");

    auto outside = dir / "outside.txt";
    put(outside, "keep");
    stdfs::create_symlink(outside, dir / "link.kqpart");
    // Truncation is asked for, so following the link would empty the outside file even before a
    // write.
    auto f = fs::WFile::open_write(dir / "link.kqpart", true);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().find("link"), std::string::npos) << f.error();
    EXPECT_EQ(slurp(outside), "keep");
    EXPECT_TRUE(fs::is_link(dir / "link.kqpart"));
    EXPECT_FALSE(fs::is_link(outside));
    // A symbolic link is not a junction; the two checks stay distinct.
    EXPECT_FALSE(fs::is_junction(dir / "link.kqpart"));
}

TEST_F(FsWrite, APipeUnderTheNameIsRefusedWithoutWaitingForAReader) {
    auto p = dir / "song.mp3.kqpart";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    // Without a reader, a blocking open for writing would never return.
    auto f = fs::WFile::open_write(p, true);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().find("not a plain file"), std::string::npos) << f.error();
}

TEST_F(FsWrite, RenameOverReplacesAndRenameNewNeverDoes) {
    put(dir / "from", "new");
    put(dir / "to", "old");
    ASSERT_TRUE(fs::rename_over(dir / "from", dir / "to"));
    EXPECT_EQ(slurp(dir / "to"), "new");
    EXPECT_FALSE(stdfs::exists(dir / "from"));

    put(dir / "from", "newer");
    // A refused rename_new leaves both names as they were, so the caller still has its source file
    // and can choose another name.
    auto r = fs::rename_new(dir / "from", dir / "to");
    EXPECT_FALSE(r);
    EXPECT_EQ(slurp(dir / "to"), "new");
    EXPECT_EQ(slurp(dir / "from"), "newer");

    ASSERT_TRUE(fs::rename_new(dir / "from", dir / "free"));
    EXPECT_EQ(slurp(dir / "free"), "newer");
    EXPECT_FALSE(stdfs::exists(dir / "from"));

    // A link at the target is replaced, never written through.
    put(dir / "outside", "keep");
    stdfs::create_symlink(dir / "outside", dir / "ln");
    put(dir / "from", "file");
    ASSERT_TRUE(fs::rename_over(dir / "from", dir / "ln"));
    EXPECT_FALSE(fs::is_link(dir / "ln"));
    EXPECT_EQ(slurp(dir / "outside"), "keep");
}

TEST_F(FsWrite, MakeDirsMakesEveryLevelAndFailsOnAFile) {
    ASSERT_TRUE(fs::make_dirs(dir / "a" / "b" / "c"));
    EXPECT_TRUE(stdfs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::make_dirs(dir / "a" / "b"));  // already there
    put(dir / "file", "x");
    // An existing folder counts as success, but a plain file does not, whether it is the last
    // level or, as in the next line, one on the way.
    EXPECT_FALSE(fs::make_dirs(dir / "file"));
    EXPECT_FALSE(fs::make_dirs(dir / "file" / "sub"));
}

TEST_F(FsWrite, ExecuteBitFollowsReadBits) {
    auto p = dir / "run.sh";
    {
        auto f = fs::WFile::create_new(p);
        ASSERT_TRUE(f);
        EXPECT_FALSE(fs::executable(p));
        // Set through the open file rather than by name. The result is checked after the block,
        // when the file is closed.
        f->set_executable();
    }
    EXPECT_TRUE(fs::executable(p));
    auto perms = stdfs::status(p).permissions();
    EXPECT_NE(perms & stdfs::perms::owner_exec, stdfs::perms::none);
}

TEST_F(FsWrite, ReplaceWholeSwapsTheFileAndLeavesNoPartBehind) {
    auto p = dir / "index.tsv";
    ASSERT_TRUE(fs::replace_whole(p, "first"));
    EXPECT_EQ(slurp(p), "first");
    put(dir / "other", "kept");
    // Sync::yes takes the path that also flushes to disk; the visible outcome must be the same as
    // without it.
    ASSERT_TRUE(fs::replace_whole(p, "second", ".kqpart", fs::Sync::yes));
    EXPECT_EQ(slurp(p), "second");
    // The two entries are index.tsv and other; a third would be a leftover part file.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 2);

    // A link at the name is replaced, never written through.
    stdfs::remove(p);
    stdfs::create_symlink(dir / "other", p);
    ASSERT_TRUE(fs::replace_whole(p, "third"));
    EXPECT_FALSE(stdfs::is_symlink(p));
    EXPECT_EQ(slurp(p), "third");
    EXPECT_EQ(slurp(dir / "other"), "kept");

    // Missing parent folders are not created: the call fails and leaves no trace of them.
    EXPECT_FALSE(fs::replace_whole(dir / "missing" / "x", "y"));
    EXPECT_FALSE(stdfs::exists(dir / "missing"));

    // A rename that fails (a folder holds the name) takes its part file with it.
    put(dir / "busy" / "inside", "i");
    EXPECT_FALSE(fs::replace_whole(dir / "busy", "z"));
    // index.tsv, other and busy make three, so the part file of the failed rename is gone.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 3);
}

// The part file's own name is longer than the final one; near the name limit it is shortened,
// never refused, and two parts of one name still differ.
TEST_F(FsWrite, ReplaceWholeLandsNamesUpToTheLimit) {
    using kestrum_test::repeat;
    // The limit is counted in bytes of UTF-8, not in characters: 85 characters of 3 bytes make
    // 255, and 63 of 4 bytes make 252, where one more would reach 256. Shortening has to respect
    // those character borders.
    const std::string names[] = {
        repeat("a", 232),                // 232 bytes: the plain part name still fits
        repeat("b", 255),                // 255 bytes
        repeat("\xe6\x97\xa5", 85),      // 255 bytes of CJK
        repeat("\xf0\x9f\x8e\xb5", 63),  // 252 bytes, 126 UTF-16 units
    };
    for (const auto& name : names) {
        auto p = dir / fs::from_utf8(name);
        // The name doubles as the contents, so the read below also shows that the right file was
        // written.
        auto r = fs::replace_whole(p, name);
        ASSERT_TRUE(r) << name.size() << ": " << r.error();
        EXPECT_EQ(slurp(p), name);
        // Holds only because the end of each round removes its files; the one entry is the final
        // file.
        EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 1) << name.size();
        auto a = fs::write_part(p, "a", ".kqpart"), b = fs::write_part(p, "b", ".kqpart");
        ASSERT_TRUE(a && b) << name.size();
        EXPECT_NE(*a, *b);
        auto part = fs::to_utf8(a->filename());
        EXPECT_TRUE(part.starts_with(".") && part.ends_with(".kqpart")) << part;
        // The plain form adds two dots, 16 characters and the 7 of ".kqpart", 25 in all. A name of
        // 255 bytes would reach 280, so it has to be shortened to stay within 255.
        EXPECT_LE(part.size(), 255u);
        for (const auto& f : {p, *a, *b}) stdfs::remove(f);
    }
    // Long names that start alike get part names of their own start and hash.
    EXPECT_NE(fs::fitted_name(repeat("d", 250) + "1", ".kqpart"), fs::fitted_name(repeat("d", 250) + "2", ".kqpart"));
    // A name with room to spare is not hashed or cut; the suffix is simply appended.
    EXPECT_EQ(fs::fitted_name("x.mp3", ".kqpart"), "x.mp3.kqpart");
}

TEST_F(FsWrite, EveryPartFileIsItsOwnAndHidden) {
    auto p = dir / "kestrum.toml";
    // Both parts exist at once for the same target, so neither call may reuse or overwrite the
    // other's file.
    auto a = fs::write_part(p, "a", ".kqpart"), b = fs::write_part(p, "b", ".kqpart");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (auto& part : {*a, *b}) {
        auto name = part.filename().string();
        EXPECT_TRUE(name.starts_with(".kestrum.toml.") && name.ends_with(".kqpart")) << name;
        // ".kestrum.toml." has 14 characters, the varying middle 16 and ".kqpart" 7, which makes
        // 37. The middle is what keeps two parts of one name apart.
        EXPECT_EQ(name.size(), std::string(".kestrum.toml.").size() + 16 + 7) << name;
    }
    EXPECT_EQ(slurp(*a), "a");
    EXPECT_EQ(slurp(*b), "b");
    // write_part only prepares the contents; the final name stays untouched until a separate
    // rename.
    EXPECT_FALSE(stdfs::exists(p));
}

}  // namespace
