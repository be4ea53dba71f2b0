// Names made safe for FAT and Windows, guesses from paths, and relative playlist paths.
#include <gtest/gtest.h>

#include "kestrum_manager/import/import.hpp"
#include "kestrum_sys/unicode.hpp"

namespace names = kestrum_manager::import::names;
namespace guess = kestrum_manager::import::guess;
namespace lists = kestrum_manager::import::lists;

namespace {

// The rows show how the rules combine. Outer spaces and trailing dots go first, and if nothing is
// left the name becomes "_", as for "...". A leading dot turns into "_", also after trimmed
// spaces. Device names are matched in any letter case against the part before the first dot, so
// "com1.tar.gz" changes and "CONSOLE" does not. A control character becomes one "_", even when it
// takes two bytes, and a tab at the end is replaced, not trimmed.
TEST(Safe, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"AC?DC", "AC_DC"},
        {"a/b", "a_b"},
        {"  Name.  ", "Name"},
        {"...", "_"},
        {"", "_"},
        {".git", "_git"},
        {"aux.mp3", "aux_.mp3"},
        {"CON", "CON_"},
        {"CONSOLE", "CONSOLE"},
        {"com1.tar.gz", "com1_.tar.gz"},
        {"tab\t", "tab_"},
        {"a:b", "a_b"},
        {"x<>\"\\|*y", "x______y"},
        {"\x7f"
         "z",
         "_z"},
        {"Trail...", "Trail"},
        {"\xc2\x85"
         "n",
         "_n"},
        {"  .hidden", "_hidden"},
        {"NUL.txt", "NUL_.txt"},
    };
    for (auto& c : cases) EXPECT_EQ(names::safe(c.in), c.out) << c.in;
}

TEST(Safe, LongNamesAreCutKeepingShortExtensions) {
    // The 300 bytes are cut to 255 by shortening the stem to 250 and keeping the 5 bytes of
    // ".flac".
    EXPECT_EQ(names::safe(std::string(295, 'a') + ".flac"), std::string(250, 'a') + ".flac");
    // A tail of 20 bytes is no extension: the first 255 characters stay, trailing dots dropped.
    auto tail = std::string(280, 'b') + "." + std::string(19, 'c');
    EXPECT_EQ(names::safe(tail), std::string(255, 'b'));
    // The first 255 characters end in a space, which is trimmed after the cut, so 254 remain.
    EXPECT_EQ(names::safe(std::string(254, 'd') + " . " + std::string(44, 'e')), std::string(254, 'd'));
}

// Linux file systems hold 255 bytes, Windows 255 UTF-16 units: a name must fit both, and is
// cut between characters only.
TEST(Safe, LongNamesFitBytesAndUnitsAndAreCutBetweenCharacters) {
    auto times = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    const std::string emoji = "\xf0\x9f\x8e\xb5";  // U+1F3B5: 4 bytes, 2 UTF-16 units
    const std::string cjk = "\xe6\x97\xa5";        // U+65E5: 3 bytes, 1 unit
    const std::string e_acute = "\xc3\xa9";
    // Each result is the longest that fits: 62 emoji make 248 bytes and ".mp3" brings 252, while
    // one more would give 256. The second row lands exactly on 255, as 5 + 82 * 3 + 4.
    const struct {
        std::string in, out;
    } cases[] = {
        {times(emoji, 200) + ".mp3", times(emoji, 62) + ".mp3"},
        {"01 - " + times(cjk, 93) + ".mp3", "01 - " + times(cjk, 82) + ".mp3"},
        {"a" + times(e_acute, 150) + ".flac", "a" + times(e_acute, 124) + ".flac"},
        {times(cjk, 85), times(cjk, 85)},  // 255 bytes fit as they are
    };
    for (const auto& c : cases) {
        auto got = names::safe(c.in);
        EXPECT_EQ(got, c.out) << c.in.size();
        EXPECT_LE(got.size(), 255u);
        EXPECT_LE(kestrum_sys::unicode::utf16_length(got), 255u);
        // A cut in the middle of a character would leave broken UTF-8 here.
        EXPECT_TRUE(kestrum_sys::unicode::is_valid(got));
    }
}

// Only a dot in the last path component ends a stem, so "a.b/c" stays whole, and of several dots
// the last one counts.
TEST(Paths, StemAndSplit) {
    struct Case {
        std::string path, stem;
    } cases[] = {{"a/b.tar.gz", "a/b.tar"}, {"a.b/c", "a.b/c"}, {"a/.x", "a/"}, {"x.mp3", "x"}, {"x", "x"}};
    for (auto& c : cases) EXPECT_EQ(names::stem(c.path), c.stem) << c.path;
    auto [folder, file] = names::split("a/b/c.mp3");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "a/b");
    EXPECT_EQ(file, "c.mp3");
    EXPECT_FALSE(names::split("c.mp3").first);
}

TEST(Guess, FromPaths) {
    using G = guess::Guess;
    // The values stand for title, artist, album, disc and track. A disc folder gives its number
    // and is skipped as album. A "Band - " prefix leaves the title only if it matches the artist
    // folder in any letter case, and the folder's spelling is kept; otherwise it stays, as in
    // "Other - Tune". Without a usable artist folder the prefix becomes the artist.
    struct Case {
        std::string path;
        G want;
    } cases[] = {
        {"Artist/Album/03 Song.mp3", G{"Song", "Artist", "Album", std::nullopt, 3}},
        {"Artist/Album/Disc 2/01 Intro.mp3", G{"Intro", "Artist", "Album", 2, 1}},
        {"Music/Unsorted/Band - Tune.mp3", G{"Tune", "Band", std::nullopt, std::nullopt, std::nullopt}},
        {"Band/Live/Band - Tune.mp3", G{"Tune", "Band", "Live", std::nullopt, std::nullopt}},
        {"band/Live/BAND - Tune.mp3", G{"Tune", "band", "Live", std::nullopt, std::nullopt}},
        {"Band/Live/Other - Tune.mp3", G{"Other - Tune", "Band", "Live", std::nullopt, std::nullopt}},
        {"Song.mp3", G{"Song", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"x/ Artist / Album /CD1/12 - Last.ogg", G{"Last", "Artist", "Album", 1, 12}},
        {"My Music/Album/7 Seven.mp3", G{"Seven", std::nullopt, std::nullopt, std::nullopt, 7}},
    };
    for (auto& c : cases) EXPECT_EQ(guess::guess(c.path), c.want) << c.path;
}

// False marks a folder whose name says nothing about its music. Outer blanks and letter case are
// ignored, but the whole name must match, so "My Musicals" passes.
TEST(Guess, NamedFolders) {
    EXPECT_FALSE(guess::named("  My Music  "));
    EXPECT_FALSE(guess::named("ITUNES MEDIA"));
    EXPECT_FALSE(guess::named(""));
    EXPECT_FALSE(guess::named(" \t"));
    EXPECT_TRUE(guess::named("My Musicals"));
    EXPECT_TRUE(guess::named("Abba"));
}

// The shared leading folders are dropped and each remaining level of the list's folder becomes one
// "../": from media/music/Playlists to media/video only "media" is shared, which gives two.
TEST(Lists, Relative) {
    struct Case {
        std::string folder, target, want;
    } cases[] = {
        {"media/music/Playlists", "media/music/A/B/t.mp3", "../A/B/t.mp3"},
        {"media/music/Playlists", "media/video/W/v.mp4", "../../video/W/v.mp4"},
        {"media/video/Playlists", "media/video/W/v.mp4", "../W/v.mp4"},
        {"media/music", "media/music/A/t.mp3", "A/t.mp3"},
    };
    for (auto& c : cases) EXPECT_EQ(lists::relative(c.folder, c.target), c.want) << c.target;
}

}  // namespace
