#include "kestrum_launcher/http.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace http = kestrum_launcher::http;
namespace stdfs = std::filesystem;

// Both ends of a range are inclusive, and an end past the file is cut to its last byte: 500-2000
// of 1000 bytes gives 500 to 999. A value with no start counts from the end, so -100 gives 900 to
// 999.
TEST(Range, Table) {
    struct Case {
        const char* value;
        std::uint64_t size;
        // Empty means that no single usable range came out, be it malformed, a list, in another
        // unit or starting past the end.
        std::optional<http::Range> want;
    };
    // The two longest numbers sit on either side of the 64-bit limit: 18446744073709551616 is 2^64
    // and is refused, not wrapped to 0, while one less still fits and is cut to the file's end.
    const Case cases[] = {
        {"bytes=0-", 1000, http::Range{0, 999}},
        {"bytes=500-2000", 1000, http::Range{500, 999}},
        {"bytes=-100", 1000, http::Range{900, 999}},
        {"bytes=-5000", 1000, http::Range{0, 999}},
        {"bytes= 1 - 2 ", 1000, http::Range{1, 2}},
        {"bytes=+3-+4", 1000, http::Range{3, 4}},
        {"bytes=0-0", 1, http::Range{0, 0}},
        {"bytes=1000-", 1000, std::nullopt},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=5-4", 1000, std::nullopt},
        {"bytes=500-400", 1000, std::nullopt},
        {"bytes=0-1,5-6", 1000, std::nullopt},
        {"items=0-1", 1000, std::nullopt},
        {"Bytes=0-1", 1000, std::nullopt},
        {"bytes=0-1", 0, std::nullopt},
        {"bytes=", 1000, std::nullopt},
        {"bytes=a-1", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=18446744073709551616-", 1000, std::nullopt},
        {"bytes=0-18446744073709551615", 10, http::Range{0, 9}},
    };
    for (const auto& c : cases) EXPECT_EQ(http::range(c.value, c.size), c.want) << c.value;
}

TEST(ContentType, ByExtensionIgnoringCase) {
    EXPECT_EQ(http::content_type("cover.JPG"), "image/jpeg");
    EXPECT_EQ(http::content_type("a.opus"), "audio/ogg");
    EXPECT_EQ(http::content_type("a.M4B"), "audio/mp4");
    EXPECT_EQ(http::content_type("index.html"), "text/html; charset=utf-8");
    // An unknown extension, no extension and a bare trailing dot all fall back to plain bytes.
    EXPECT_EQ(http::content_type("notes.markdown"), "application/octet-stream");
    EXPECT_EQ(http::content_type("noext"), "application/octet-stream");
    EXPECT_EQ(http::content_type("dot."), "application/octet-stream");
    EXPECT_EQ(http::content_type("a.vtt"), "text/vtt; charset=utf-8");
}

// Stick files share the launcher's origin, so a browser given a page, script or style type could
// use them as part of its pages. These extensions come back as plain bytes in either letter case,
// while media and text keep their types.
TEST(ContentType, StickFilesNeverGetPageTypes) {
    EXPECT_EQ(http::stick_type("evil.html"), "application/octet-stream");
    EXPECT_EQ(http::stick_type("evil.JS"), "application/octet-stream");
    EXPECT_EQ(http::stick_type("x.css"), "application/octet-stream");
    EXPECT_EQ(http::stick_type("song.mp3"), "audio/mpeg");
    EXPECT_EQ(http::stick_type("notes.txt"), "text/plain; charset=utf-8");
}

class MediaPath : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(root / "media/My Songs");
        stdfs::create_directories(root / "media/a");
        stdfs::create_directories(root / "media/.hidden");
        stdfs::create_directories(root / "cache/covers/music/A");
        touch(root / "media/My Songs/a.mp3");
        touch(root / "media/b.mp3");
        touch(root / "media/a/b.mp3");
        touch(root / "media/.hidden/b.mp3");
        touch(root / "media/é.mp3");
        touch(root / "cache/covers/music/A/front.jpg");
        touch(root / "kestrum.toml");
        stdfs::create_symlink(root / "kestrum.toml", root / "media/out.mp3");
        stdfs::create_symlink(root / "media/b.mp3", root / "media/in.mp3");
        stdfs::create_directory_symlink(root, root / "media/up");
        stdfs::create_symlink(root / "media/.hidden/b.mp3", root / "media/peek.mp3");
        stdfs::create_directory_symlink(root / "media/.hidden", root / "media/shown");
    }
    static void touch(const stdfs::path& p) { std::ofstream(p) << "x"; }
    kestrum_test::Tree tree;
    stdfs::path root = tree.root();
};

TEST_F(MediaPath, FindsFilesUnderMediaAndFetchedCovers) {
    auto a = http::media_path(root, "/media/My%20Songs/a.mp3");
    ASSERT_TRUE(a);
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(*a, stdfs::canonical(root / "media/My Songs/a.mp3"));
    EXPECT_TRUE(http::media_path(root, "/cache/covers/music/A/front.jpg"));
    // The escapes are the two UTF-8 bytes of é; the hex digits may be in either case.
    EXPECT_TRUE(http::media_path(root, "/media/%C3%A9.mp3"));
    EXPECT_TRUE(http::media_path(root, "/media/%c3%a9.mp3"));
    // A link inside the media folder may point at another media file.
    EXPECT_EQ(http::media_path(root, "/media/in.mp3"), stdfs::canonical(root / "media/b.mp3"));
}

TEST_F(MediaPath, RefusesEverythingElse) {
    // Several of these would lead to a real file if followed: a/../b.mp3 ends at media/b.mp3, yet
    // it is refused for its spelling. Escaped forms such as %2e%2e must fare no better than plain
    // ones, and links are judged by their target, so peek.mp3 and shown/b.mp3 fail like the hidden
    // file they lead to.
    for (const char* p : {"/media/a/../b.mp3",
                          "/media/a//b.mp3",
                          "/media/.hidden/b.mp3",
                          "/media/a%2",
                          "/media/C:%5Cx",
                          "/media/a/",
                          "/music/a.mp3",
                          "/media/%2e%2e/kestrum.toml",
                          "/media/..%2fkestrum.toml",
                          "/media/a%00.mp3",
                          "/media/a%5C..%5C..%5Ckestrum.toml",
                          "/media/out.mp3",
                          "/media/up/kestrum.toml",
                          "/media/a",
                          "/media/",
                          "/media",
                          "/media/%FF.mp3",
                          "/media/./b.mp3",
                          "/media/nothere.mp3",
                          "/cache/index.tsv",
                          "/media/a%zz",
                          "/media/peek.mp3",
                          "/media/shown/b.mp3"})
        EXPECT_FALSE(http::media_path(root, p)) << p;
}
