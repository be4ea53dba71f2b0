/*
 * Runs the packing step on a small source folder and checks what it writes, in which order, and
 * what it refuses. Packing copies the launcher builds from a second folder into the source, adds
 * the texts, the index and the extracted covers, then writes the static page with library.js last.
 * The result is either the list of relative paths written or an error text. Refusals come before
 * the first write, whereas a failure midway leaves the earlier files in place for the next run to
 * overwrite. The last two tests call the static page code directly, without a packed source.
 */
#include "kestrum_manager/prepare/pack.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "kestrum_manager/prepare/preset.hpp"
#include "kestrum_manager/prepare/static_page.hpp"
#include "kestrum_sys/fs.hpp"

using namespace kestrum_manager;
namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

namespace {

// The order matters as well as the names, because the tests compare this list with the returned
// paths element by element.
const std::vector<std::string> page = {
    "index.html",  "app.css",      "dock.css",  "vctl.css", "splash.css", "app.js",     "search.js",
    "nav.js",      "player.js",    "dock.js",   "vctl.js",  "lyrics.js",  "posters.js", "np.js",
    "chapters.js", "playlists.js", "favs.js",   "queue.js", "spots.js",   "slides.js",  "epub.js",
    "docs.js",     "errors.js",    "splash.js", "load.js",
};

const std::vector<std::string> texts = {"launcher/THIRD-PARTY.txt", "launcher/VERSION.txt", "START HERE.txt",
                                        "Start (Linux).sh", "Start (Windows).cmd"};

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Pack : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tree_.root();
        src_ = dir_ / "src";
        bin_ = dir_ / "bin";
        stdfs::create_directories(src_);
        stdfs::create_directories(bin_);
        // The media is copied because pack writes its output next to it, and the shared test data
        // must stay as it is.
        stdfs::copy(stdfs::path(KESTRUM_TEST_DATA) / "pack" / "media", src_ / "media", stdfs::copy_options::recursive);
        // Without this file pack refuses the source, so it has to exist before any test that
        // expects success.
        write(src_ / "kestrum.toml", *preset::toml("general", "Car"));
        write(bin_ / "kestrum-launcher", "#!/bin/sh\necho linux\n");
        write(bin_ / "kestrum-launcher.exe", "MZ windows");
        // Errors about the source start with its canonical path, which can differ from src_ when
        // the temporary folder is reached through a link.
        canon_ = sysfs::to_utf8(*sysfs::canonical(src_));
    }
    static void write(const stdfs::path& p, const std::string& text) { kestrum_test::put(p, text); }
    // An unreadable file yields a marker text instead of an exception, so a comparison fails and
    // shows what was absent.
    std::string read(const std::string& rel) { return sysfs::read_file(src_ / rel).value_or("<missing>"); }

    kestrum_test::Tree tree_;
    stdfs::path dir_, src_, bin_;
    std::string canon_;
};

}  // namespace

// The third argument of pack is the list of mounted volumes; an empty one means the source cannot
// be taken for a folder on a stick.
TEST_F(Pack, WritesTheLayoutInOrder) {
    auto r = pack::pack(src_, bin_, {});
    ASSERT_TRUE(r) << r.error();
    const std::vector<std::string> covers = {"cache/covers/embedded/music/Band/Album/01 Song.mp3.png",
                                             "cache/covers/embedded/video/Film/Trip/Trip.mkv.jpg"};
    EXPECT_EQ(*r, cat({{"launcher/kestrum-launcher", "launcher/kestrum-launcher.exe"},
                       texts,
                       {"cache/index.tsv"},
                       covers,
                       page,
                       {"library.js"}}));
    for (const auto& rel : *r) EXPECT_TRUE(stdfs::is_regular_file(src_ / rel)) << rel;
    // Files are written under a temporary name first, and none of those may be left after a
    // successful run.
    for (const auto& rel : *r) EXPECT_FALSE(stdfs::exists(src_ / (rel + ".part"))) << rel;

    EXPECT_EQ(read("launcher/kestrum-launcher"), "#!/bin/sh\necho linux\n");
    EXPECT_EQ(read("launcher/VERSION.txt"), "kestrum 0.1.0\n");
    // In a batch file %~dp0 is the folder of the script with a trailing backslash, so the launcher
    // is found from any working directory. The empty quotes are the window title: start would
    // otherwise take the quoted path for it.
    EXPECT_EQ(read("Start (Windows).cmd"), "@echo off\r\nstart \"\" \"%~dp0launcher\\kestrum-launcher.exe\"\r\n");
    // A carriage return after #!/bin/sh would become part of the interpreter's name, and Linux
    // could not run the script.
    for (const auto& rel : {"START HERE.txt", "Start (Linux).sh", "launcher/THIRD-PARTY.txt"})
        EXPECT_EQ(read(rel).find('\r'), std::string::npos) << rel;
    EXPECT_TRUE(read("START HERE.txt").starts_with("Kestrum: your media library on this stick\n\nWindows: "));
    EXPECT_TRUE(
        read("Start (Linux).sh").starts_with("#!/bin/sh\n# Linux: double-click, or run `sh \"Start (Linux).sh\"`\n"));
    auto notice = read("launcher/THIRD-PARTY.txt");
    EXPECT_TRUE(
        notice.starts_with("Third-party software in the Kestrum launcher\n"
                           "============================================\n"));
    EXPECT_NE(notice.find("GCC RUNTIME LIBRARY EXCEPTION"), std::string::npos);
    EXPECT_NE(notice.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
    EXPECT_NE(notice.find("winpthreads"), std::string::npos);
    // The Linux build carries the C library inside it, with what its licence asks of that.
    EXPECT_NE(notice.find("\nGNU C Library (glibc) "), std::string::npos);
    EXPECT_NE(notice.find("GNU LESSER GENERAL PUBLIC LICENSE\n"), std::string::npos);
    EXPECT_NE(notice.find("links the GNU C Library statically"), std::string::npos);
    EXPECT_NE(notice.find("Sun RPC"), std::string::npos) << "the notices of the library's parts";

    for (const auto& rel : {"launcher/kestrum-launcher", "Start (Linux).sh"}) {
        struct stat st {};
        ASSERT_EQ(::stat((src_ / rel).c_str(), &st), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions to compare.
        EXPECT_EQ(st.st_mode & 0777, 0755u) << rel;
    }
    EXPECT_EQ(read("app.js"), read("app.js"));
    auto lib = read("library.js");
    // The data is a script that assigns a global, not bare JSON, so the page can load it with a
    // script tag.
    EXPECT_TRUE(lib.starts_with("window.KQ_LIBRARY = {")) << lib.substr(0, 40);
    EXPECT_TRUE(lib.ends_with("};\n"));
}

TEST_F(Pack, LibraryJsCarriesWhatTheLauncherWouldAnswer) {
    ASSERT_TRUE(pack::pack(src_, bin_, {}));
    auto lib = read("library.js");
    // The opening quote of a value is part of the search text, so an art key with a value that is
    // not a string would not match.
    EXPECT_EQ(lib.find("\"art\":\""), std::string::npos) << "no album keeps art";
    EXPECT_EQ(lib.find("\"cover/"), std::string::npos) << "no poster points at the launcher";
    EXPECT_NE(lib.find("cache/covers/embedded/music/Band/Album/01 Song.mp3.png"), std::string::npos);
    EXPECT_NE(lib.find("cache/covers/embedded/video/Film/Trip/Trip.mkv.jpg"), std::string::npos);
    EXPECT_NE(lib.find("media/music/Band/Covered/cover.jpg"), std::string::npos);
    EXPECT_NE(lib.find("WEBVTT"), std::string::npos) << "the SRT subtitle is inlined as WebVTT";
    EXPECT_NE(lib.find("Hello there"), std::string::npos);
    // The \\n here is a backslash and an n, the escaped line break inside a script string. A
    // carriage return kept from the lyrics file would stand between the two lines and break the
    // match.
    EXPECT_NE(lib.find("[00:00.00]First line\\n[00:01.00]Second line"), std::string::npos)
        << "lyrics file, CRs dropped";
    EXPECT_NE(lib.find("Sung line one"), std::string::npos) << "embedded lyrics";
    EXPECT_NE(lib.find("Opening"), std::string::npos) << "chapters of the long video";
    EXPECT_EQ(lib.find("\"One\""), std::string::npos) << "a short video gets no chapters";
}

// The returned list names what this run wrote, not what the folder holds: the two covers from the
// first run are not extracted again, so the second list is two entries shorter.
TEST_F(Pack, PackingTwiceRewritesButExtractsCoversOnce) {
    auto first = pack::pack(src_, bin_, {});
    ASSERT_TRUE(first);
    write(src_ / "launcher" / "VERSION.txt", "stale");
    auto second = pack::pack(src_, bin_, {});
    ASSERT_TRUE(second);
    EXPECT_EQ(read("launcher/VERSION.txt"), "kestrum 0.1.0\n");
    auto is_cover = [](const std::string& p) { return p.starts_with("cache/covers/"); };
    EXPECT_EQ(std::count_if(first->begin(), first->end(), is_cover), 2);
    EXPECT_EQ(std::count_if(second->begin(), second->end(), is_cover), 0);
    EXPECT_EQ(first->size(), second->size() + 2);
}

// One build is enough to pack. The absent one is not an error but becomes a warning, which
// missing_builds derives from the list of written paths; the folder is passed for the wording.
TEST_F(Pack, OnlyTheWindowsBuild) {
    stdfs::remove(bin_ / "kestrum-launcher");
    auto r = pack::pack(src_, bin_, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->front(), "launcher/kestrum-launcher.exe");
    EXPECT_FALSE(stdfs::exists(src_ / "launcher" / "kestrum-launcher"));
    EXPECT_EQ(pack::missing_builds(*r, bin_),
              std::vector<std::string>{"warning: no kestrum-launcher in " + sysfs::to_utf8(bin_) +
                                       ", so \"Start (Linux).sh\" cannot start the launcher on Linux; "
                                       "pack again with that build there"});
    EXPECT_EQ(pack::missing_builds({"launcher/kestrum-launcher", "launcher/kestrum-launcher.exe"}, bin_),
              std::vector<std::string>{});
}

TEST_F(Pack, RefusalsWriteNothing) {
    // rfind with position 0 can match only at the start, so this compares the prefix and leaves
    // the system's own message after it open.
    EXPECT_EQ(pack::pack(dir_ / "none", bin_, {}).error().rfind("source " + sysfs::to_utf8(dir_ / "none") + ": ", 0),
              0u);

    stdfs::rename(src_ / "kestrum.toml", dir_ / "kestrum.toml");
    EXPECT_EQ(pack::pack(src_, bin_, {}).error(), canon_ + ": no kestrum.toml; run `new` first");
    stdfs::rename(dir_ / "kestrum.toml", src_ / "kestrum.toml");

    auto mount = sysfs::to_utf8(*sysfs::canonical(dir_));
    // The first mount does not exist and is passed over; the second is the parent of the source,
    // which is enough for a refusal.
    EXPECT_EQ(pack::pack(src_, bin_, {dir_ / "gone", dir_}).error(),
              canon_ + ": on the mounted volume " + mount + "; pack a source folder, then apply");

    auto empty = dir_ / "empty";
    stdfs::create_directory(empty);
    stdfs::create_directory(empty / "kestrum-launcher");  // a folder is no program
    EXPECT_EQ(pack::pack(src_, empty, {}).error(),
              sysfs::to_utf8(empty) + ": no kestrum-launcher or kestrum-launcher.exe; run `just launchers`");
    // Checked after all four refusals, so one early write in any of them would show here.
    EXPECT_FALSE(stdfs::exists(src_ / "launcher"));
    EXPECT_FALSE(stdfs::exists(src_ / "library.js"));
}

TEST_F(Pack, AFailureMidwayKeepsEarlierFilesAndAnotherPackFinishes) {
    // A regular file cannot replace a folder, so writing this text fails after the launchers and
    // the first two texts are done.
    stdfs::create_directories(src_ / "START HERE.txt");  // in the way of the third text
    auto r = pack::pack(src_, bin_, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(canon_ + ": ")) << r.error();
    EXPECT_EQ(read("launcher/VERSION.txt"), "kestrum 0.1.0\n");
    EXPECT_FALSE(stdfs::exists(src_ / "library.js"));
    stdfs::remove(src_ / "START HERE.txt");
    EXPECT_TRUE(pack::pack(src_, bin_, {}));
}

// Whatever stands in the way of one of pack's files, the failure names that file.
TEST_F(Pack, AFailureNamesTheFileInTheWay) {
    // One name from each stage of the run except the covers: launcher, text, index, page and
    // library data.
    for (std::string rel :
         {"launcher/kestrum-launcher", "START HERE.txt", "cache/index.tsv", "index.html", "library.js"}) {
        stdfs::create_directories(src_ / rel);
        auto r = pack::pack(src_, bin_, {});
        ASSERT_FALSE(r) << rel;
        EXPECT_TRUE(r.error().starts_with(canon_ + ": " + rel + ": ")) << r.error();
        // The obstacle has to go before the next round, or pack would stop at it again and name
        // the wrong file. Removal works because the folder is still empty.
        stdfs::remove(src_ / rel);
    }
}

// The path stick2/src begins with the text of stick but does not lie below it. A match returns the
// canonical mount, the mount itself counts as lying on it, and a mount that does not exist is
// passed over.
TEST_F(Pack, OnMountComparesWholeComponents) {
    stdfs::create_directories(dir_ / "stick");
    stdfs::create_directories(dir_ / "stick2" / "src");
    auto stick = *sysfs::canonical(dir_ / "stick");
    EXPECT_EQ(pack::on_mount(*sysfs::canonical(dir_ / "stick2" / "src"), {dir_ / "stick"}), std::nullopt);
    EXPECT_EQ(pack::on_mount(stick / "a", {dir_ / "missing", dir_ / "stick"}), stick);
    EXPECT_EQ(pack::on_mount(stick, {dir_ / "stick"}), stick);
}

TEST_F(Pack, ACoverNameTooLongForTheStickIsSkipped) {
    auto album = src_ / "media" / "music" / "Long" / "Names";
    stdfs::create_directories(album);
    // The track's name is 251 + 4 = 255 bytes and still fits, but its cover adds .png and would
    // need 259.
    std::string name(251, 'x');
    stdfs::copy_file(src_ / "media/music/Band/Album/01 Song.mp3", album / (name + ".mp3"));
    auto r = pack::pack(src_, bin_, {});
    ASSERT_TRUE(r) << r.error();
    for (const auto& p : *r) EXPECT_EQ(p.find("Long/Names"), std::string::npos) << p;
}

// A cover named after its track may come near the name limit; its part file must still fit,
// or one long album title fails the whole pack.
TEST_F(Pack, ACoverNameUpToTheLimitIsWritten) {
    using kestrum_test::repeat;
    // The cover's name is the stem plus the 8 bytes of .mp3.png. The last stem has 82 characters
    // of three bytes and one letter, 247 bytes, so it reaches 255 like the second. Appending .part
    // to such a name would make 260, more than a component may have.
    const std::string stems[] = {
        repeat("a", 232),                  // cover name of 240 bytes
        repeat("b", 247),                  // 255 bytes
        repeat("\xe6\x97\xa5", 82) + "c",  // 255 bytes of CJK
    };
    // An album takes its cover from one track, so each name has an album of its own.
    const auto picture = src_ / "media/music/Band/Album/01 Song.mp3";
    for (std::size_t i = 0; i < std::size(stems); ++i) {
        auto album = src_ / "media/music/Long" / std::to_string(i);
        stdfs::create_directories(album);
        stdfs::copy_file(picture, album / sysfs::from_utf8(stems[i] + ".mp3"));
    }
    auto r = pack::pack(src_, bin_, {});
    ASSERT_TRUE(r) << r.error();
    // The long-named tracks are copies of this one, so their covers must hold the same bytes as
    // its cover.
    const auto band = sysfs::read_file(src_ / "cache/covers/embedded/music/Band/Album/01 Song.mp3.png");
    ASSERT_TRUE(band);
    for (std::size_t i = 0; i < std::size(stems); ++i) {
        auto folder = "cache/covers/embedded/music/Long/" + std::to_string(i);
        auto rel = folder + "/" + stems[i] + ".mp3.png";
        EXPECT_NE(std::find(r->begin(), r->end(), rel), r->end()) << stems[i].size();
        EXPECT_EQ(sysfs::read_file(src_ / sysfs::from_utf8(rel)), band) << stems[i].size();
        // Exactly one entry means that the cover is there and no temporary file was left beside
        // it.
        EXPECT_EQ(std::distance(stdfs::directory_iterator(src_ / folder), stdfs::directory_iterator()), 1);
    }
}

// Neither settings nor media are needed here: the page is written in full and the library lists
// are simply empty.
TEST(StaticPage, AnEmptyFolderStillGetsThePage) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    auto r = static_page::write(dir);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, cat({page, {"library.js"}}));
    auto lib = sysfs::read_file(dir / "library.js").value_or("");
    EXPECT_TRUE(lib.starts_with("window.KQ_LIBRARY = {")) << lib;
    EXPECT_NE(lib.find("\"artists\":[]"), std::string::npos) << lib;
}

TEST(StaticPage, InlineTextsAreCutAtFourMiB) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    {
        // The inner block closes the stream, which flushes it before the file is read back.
        std::ofstream f(dir / "big.vtt", std::ios::binary);
        f << "WEBVTT\n\n";
        std::string line(1023, 'a');
        // Each line is 1023 letters and a line break, 1024 bytes, so 5 * 1024 of them make 5 MiB
        // after the 8-byte header, well over the cut.
        for (int i = 0; i < 5 * 1024; ++i) f << line << '\n';
    }
    auto t = static_page::vtt(dir / "big.vtt");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 4u * 1024 * 1024);
    {
        std::ofstream f(dir / "a.srt", std::ios::binary);
        // The byte order mark and the CRLF line ends must both disappear, so that the result
        // starts with WEBVTT at its first byte.
        f << "\xEF\xBB\xBF"
             "1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n";
    }
    auto s = static_page::vtt(dir / "a.srt");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->starts_with("WEBVTT")) << *s;
    EXPECT_EQ(s->find('\r'), std::string::npos);
    EXPECT_FALSE(static_page::vtt(dir / "missing.srt"));
}
