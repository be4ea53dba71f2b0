/*
 * Pins down how a media file gets its catalogue entry from its place in the tree, and how tags
 * then refine that entry. A path is split into section, folders and file name: the extension gives
 * the kind, the folders give artist, album and disc, and the file name gives track and title. Tags
 * are applied on top afterwards, and a folder's artist or album beats a tag's while a tag's disc
 * beats a folder's. The last test covers splitting an artist out of a title. The cases are mostly
 * tables, with the input streamed into many of the failure messages.
 */
#include "kestrum_scan/entry.hpp"

#include <gtest/gtest.h>

#include "kestrum_scan/meta.hpp"
#include "kestrum_scan/meta_name.hpp"

namespace {

using kestrum_scan::entry::Entry;
using kestrum_scan::entry::Kind;
using kestrum_scan::entry::kind_of;
namespace meta = kestrum_scan::meta;
namespace meta_name = kestrum_scan::meta_name;

// Only the text behind the last dot decides: "archive.tar.gz" is judged by "gz" and has no kind,
// while ".mp3" is Music although nothing stands before the dot. Playlists, subtitles and lyrics
// sheets have no kind either. Case folding stops at ASCII, so the accented last letter in the
// final case matches nothing.
TEST(Kind, ByExtensionIgnoringAsciiCase) {
    const std::pair<std::string, std::optional<Kind>> cases[] = {
        {"Track.MP3", Kind::Music}, {"a.flac", Kind::Music},        {"a.weba", Kind::Music},
        {"clip.WebM", Kind::Video}, {"x.m4v", Kind::Video},         {"p.JPEG", Kind::Images},
        {"p.avif", Kind::Images},   {"book.epub", Kind::Docs},      {"notes.md", Kind::Docs},
        {".mp3", Kind::Music},      {"notes", std::nullopt},        {"archive.tar.gz", std::nullopt},
        {"ends.", std::nullopt},    {"list.m3u", std::nullopt},     {"sub.srt", std::nullopt},
        {"x.lrc", std::nullopt},    {"x.MP\xC3\xB3", std::nullopt},
    };
    for (const auto& [name, want] : cases) {
        const auto got = kind_of(name);
        // Must be an ASSERT: if only one side held a value, going on would dereference an empty
        // optional below.
        ASSERT_EQ(got.has_value(), want.has_value()) << name;
        if (got) {
            EXPECT_EQ(*got, *want) << name;
        }
    }
}

// Unlike extensions, section names are matched letter by letter: "Music" with a capital is no
// section.
TEST(Kind, SectionsAreExact) {
    EXPECT_EQ(Kind::from_section("music"), Kind(Kind::Music));
    EXPECT_EQ(Kind::from_section("video"), Kind(Kind::Video));
    EXPECT_EQ(Kind::from_section("images"), Kind(Kind::Images));
    EXPECT_EQ(Kind::from_section("docs"), Kind(Kind::Docs));
    EXPECT_EQ(Kind::from_section("Music"), std::nullopt);
    EXPECT_EQ(Kind::from_section("doc"), std::nullopt);
}

// A number becomes a track when it has at most three digits, a separator follows it and some title
// remains. "1999 Song" has four digits, "12abc" no separator and "07" no title, so each keeps its
// whole stem as the title. The extension goes first, at the last dot, so "999 a.b.mp3" gives 999
// and "a.b".
TEST(MetaTrackTitle, LeadingNumbersBecomeTracks) {
    struct Case {
        std::string name;
        // Empty means no track was found, which differs from track 0, the result for "000 -
        // x.mp3".
        std::optional<std::uint32_t> track;
        std::string title;
    };
    const Case cases[] = {
        {"01 - Song.mp3", 1, "Song"},
        {"3.Intro.flac", 3, "Intro"},
        {"1999 Song.mp3", {}, "1999 Song"},
        {"07.mp3", {}, "07"},
        {"12abc.mp3", {}, "12abc"},
        {"000 - x.mp3", 0, "x"},
        {"  05_-. Tail  .ogg", 5, "Tail"},
        {"5 - .mp3", {}, "5 -"},
        {"\xD9\xA3 x.mp3", {}, "\xD9\xA3 x"},  // non-ASCII digits are no track
        {"noext", {}, "noext"},
        {"999 a.b.mp3", 999, "a.b"},
    };
    for (const auto& c : cases) {
        const auto [track, title] = meta::track_title(c.name);
        EXPECT_EQ(track, c.track) << c.name;
        EXPECT_EQ(title, c.title) << c.name;
    }
}

// The folder must be cd, disc or disk in either case, at most one separator and a number of one or
// two digits that isn't 0. Text behind the number spoils the match, as in "Disc 1 of 2".
TEST(MetaDisc, ThirdFolderNamesTheDisc) {
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"CD1", 1},     {"Disc 2", 2},    {"disk-03", 3},      {"cd_10", 10}, {"DISC.7", 7}, {"cd", {}},
        {"Disc 0", {}}, {"Disc 123", {}}, {"Disc 1 of 2", {}}, {"Bonus", {}}, {"Discs", {}},
    };
    for (const auto& [folder, want] : cases) {
        const std::vector<std::string> folders{"A", "B", folder};
        EXPECT_EQ(meta::disc(folders), want) << folder;
    }
    // With two folders "CD1" stands in the album's place, so it is an album name and no disc.
    const std::vector<std::string> two{"A", "CD1"};
    EXPECT_EQ(meta::disc(two), std::nullopt);
}

// Builds an entry the way a path under media would: the first component is the section, the last
// the file name. The list must not be empty and must start with a valid section name, since that
// optional is dereferenced unchecked. A file name without a known kind counts as Docs.
Entry make(const std::vector<std::string>& comps) {
    std::string path = "media";
    for (const auto& c : comps) path += "/" + c;
    const auto kind = kind_of(comps.back()).value_or(Kind::Docs);
    return Entry::from_path(path, *Kind::from_section(comps.front()), kind, comps);
}

TEST(EntryFromPath, NamesFromFoldersAndFileName) {
    const auto loose = make({"music", "x.mp3"});
    EXPECT_EQ(loose.artist, "Unknown artist");
    EXPECT_EQ(loose.album, "Unknown album");
    EXPECT_EQ(loose.title, "x");
    EXPECT_EQ(loose.path, "media/music/x.mp3");

    const auto artist_only = make({"music", "Artist", "x.mp3"});
    EXPECT_EQ(artist_only.artist, "Artist");
    EXPECT_EQ(artist_only.album, "Unknown album");

    const auto full = make({"music", "A", "B", "CD2", "03 - Song.flac"});
    EXPECT_EQ(full.artist, "A");
    EXPECT_EQ(full.album, "B");
    EXPECT_EQ(full.disc, 2u);
    EXPECT_EQ(full.track, 3u);
    EXPECT_EQ(full.title, "Song");
    EXPECT_EQ(full.section, Kind::Music);
    EXPECT_EQ(full.kind, Kind::Music);
    // A path tells nothing about covers, lyrics, length or gain, so these stay unset until other
    // steps fill them.
    EXPECT_FALSE(full.cover || full.lyrics || full.poster || full.secs || full.track_gain || full.cover_in_tags);

    // Section and kind are independent: an MP3 below docs keeps section Docs but has kind Music.
    const auto odd = make({"docs", " Spaced ", "x.mp3"});
    EXPECT_EQ(odd.artist, " Spaced ");  // folder names are taken as they are
    EXPECT_EQ(odd.section, Kind::Docs);
    EXPECT_EQ(odd.kind, Kind::Music);
}

// Covers three starting points: a file without folders, where tags replace the placeholder names,
// a file in full folders, and a file with no tags to apply.
TEST(MetaApplyTags, TagsRefineButFoldersWin) {
    kestrum_scan::tags::Tags t;
    t.title = "Tag Title";
    t.artist = "Tag Artist";
    t.album_artist = "Tag Album Artist";
    t.album = "Tag Album";
    t.disc = 1;
    t.sound_check_gain = -416;
    t.album_gain = -200;
    t.lyrics = "la la";
    t.picture = kestrum_scan::tags::Picture{"image/jpeg", 10, 20};

    auto loose = make({"music", "x.mp3"});
    meta::apply_tags(loose, t);
    // The album artist is preferred to the track artist when both are present.
    EXPECT_EQ(loose.artist, "Tag Album Artist");
    EXPECT_EQ(loose.album, "Tag Album");
    EXPECT_EQ(loose.title, "Tag Title");
    // The Sound Check value stands in while no track gain is set; once track_gain is 150 further
    // down, that one is used instead.
    EXPECT_EQ(loose.track_gain, -416);
    EXPECT_EQ(loose.album_gain, -200);
    EXPECT_TRUE(loose.cover_in_tags);
    // Embedded lyrics are recorded as the media file's own path, not as their text.
    EXPECT_EQ(loose.lyrics, loose.path);

    auto folders = make({"music", "A", "B", "CD2", "03 - Song.flac"});
    t.track_gain = 150;
    meta::apply_tags(folders, t);
    EXPECT_EQ(folders.artist, "A");
    EXPECT_EQ(folders.album, "B");
    EXPECT_EQ(folders.disc, 1u);   // the tags' disc overrides the folder's
    EXPECT_EQ(folders.track, 3u);  // no tag track: the file name's stays
    EXPECT_EQ(folders.track_gain, 150);

    kestrum_scan::tags::Tags only_artist;
    only_artist.artist = "Solo";
    auto a = make({"music", "x.mp3"});
    meta::apply_tags(a, only_artist);
    EXPECT_EQ(a.artist, "Solo");
    EXPECT_EQ(a.title, "x");
    EXPECT_FALSE(a.cover_in_tags);
    EXPECT_EQ(a.lyrics, std::nullopt);

    auto untouched = make({"music", "A", "01 x.mp3"});
    const auto before = untouched;
    meta::apply_tags(untouched, std::nullopt);
    EXPECT_EQ(untouched, before);
}

// The split is at the first " - " with both spaces, and neither side may be empty: "A - B - C"
// gives "A" and "B - C", while "A -B" is left whole.
TEST(MetaName, ArtistFromTitle) {
    EXPECT_EQ(meta_name::artist_title("Lake Band - Morning Song"),
              (std::pair<std::string, std::string>{"Lake Band", "Morning Song"}));
    EXPECT_EQ(meta_name::artist_title("A -B"), std::nullopt);
    EXPECT_EQ(meta_name::artist_title(" - B"), std::nullopt);
    EXPECT_EQ(meta_name::artist_title("A - "), std::nullopt);
    EXPECT_EQ(meta_name::artist_title("A - B - C"), (std::pair<std::string, std::string>{"A", "B - C"}));

    struct Case {
        std::string artist, title, want_artist, want_title;
    };
    // The title is split when the artist is exactly the placeholder, or when the part before the
    // dash names the same artist in another case. Then the known spelling stays: "LAKE BAND" does
    // not replace "Lake Band". A different name before the dash belongs to the title.
    const Case cases[] = {
        {"Unknown artist", "Lake Band - Morning Song", "Lake Band", "Morning Song"},
        {"Lake Band", "LAKE BAND - Morning Song", "Lake Band", "Morning Song"},
        {"Lake Band", "Other - Song", "Lake Band", "Other - Song"},
        {"Lake Band", "Plain", "Lake Band", "Plain"},
        {"unknown artist", "X - Y", "unknown artist", "X - Y"},
    };
    // Copied on purpose, because name_artist changes both strings in place.
    for (auto c : cases) {
        meta_name::name_artist(c.artist, c.title);
        EXPECT_EQ(c.artist, c.want_artist);
        EXPECT_EQ(c.title, c.want_title);
    }
}

}  // namespace
