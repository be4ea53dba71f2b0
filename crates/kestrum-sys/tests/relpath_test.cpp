/*
 * Pins how a path string is cut into folder, name, stem and extension, how an extension is
 * matched, and how a path is listed as parts. One table runs each path through the five splitting
 * functions, so their answers for a path must fit together. The paths are plain text, and nothing
 * here touches the disk.
 */
#include "kestrum_sys/relpath.hpp"

#include <gtest/gtest.h>

namespace relpath = kestrum_sys::relpath;

namespace {

struct Case {
    std::string_view path, folder, name, stem, dropped;
    // Empty text means the name ends in a dot, as in "a/c."; nullopt means the name holds no dot.
    std::optional<std::string_view> ext;
};

TEST(Relpath, SplitsAtTheLastSlashAndTheNamesLastDot) {
    const Case cases[] = {
        {"media/music/A/01 Song.mp3", "media/music/A", "01 Song.mp3", "01 Song", "media/music/A/01 Song", "mp3"},
        {"Song.MP3", "", "Song.MP3", "Song", "Song", "MP3"},
        {"a/b.c.flac", "a", "b.c.flac", "b.c", "a/b.c", "flac"},
        // A "." in a folder's name is not the file's extension.
        {"a.b/c", "a.b", "c", "c", "a.b/c", std::nullopt},
        {"a/.srt", "a", ".srt", "", "a/", "srt"},
        {"a/c.", "a", "c.", "c", "a/c", ""},
        {"a/", "a", "", "", "a/", std::nullopt},
        {"", "", "", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(relpath::folder_of(c.path), c.folder);
        EXPECT_EQ(relpath::name_of(c.path), c.name);
        EXPECT_EQ(relpath::stem_of(c.path), c.stem);
        EXPECT_EQ(relpath::drop_extension(c.path), c.dropped);
        EXPECT_EQ(relpath::extension_of(c.path), c.ext);
    }
}

TEST(Relpath, ExtensionsCompareInAnyAsciiCase) {
    EXPECT_TRUE(relpath::has_extension("a/b.SrT", "srt"));
    EXPECT_TRUE(relpath::has_extension("b.srt", "srt"));
    // The dot must stand in the name itself: here it belongs to the folder, and "srt" alone has
    // none.
    EXPECT_FALSE(relpath::has_extension("a.srt/b", "srt"));
    EXPECT_FALSE(relpath::has_extension("b.srtx", "srt"));
    EXPECT_FALSE(relpath::has_extension("srt", "srt"));
}

TEST(Relpath, PartsKeepEmptyOnes) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(relpath::parts("a/b/c"), (V{"a", "b", "c"}));
    // Three slashes give four parts, and by the same count text without a slash is one part, even
    // when empty.
    EXPECT_EQ(relpath::parts("a//b/"), (V{"a", "", "b", ""}));
    EXPECT_EQ(relpath::parts("a"), (V{"a"}));
    EXPECT_EQ(relpath::parts(""), (V{""}));
}

}  // namespace
