/*
 * Builds small scans by hand, turns them into a library with from_scan and checks the resulting
 * order, fields and defaults. The entries are made in memory from invented paths, so the
 * expectations rest on their fields alone. Scans are deliberately filled out of order, since an
 * already sorted input would prove nothing about the sorting. The later tests also cover filing by
 * section, building from a moved scan and the settings read from a config.
 */
#include "kestrum_lib/hello.hpp"
#include "kestrum_lib/model.hpp"

#include <gtest/gtest.h>

namespace model = kestrum_lib::model;
using kestrum_scan::entry::Entry;
using kestrum_scan::entry::Kind;

namespace {

// Section and kind both start as Music, so a test wanting another sort of entry must overwrite
// them afterwards. Entries that keep the default title "t" tie on it, leaving number or path to
// order them.
Entry music(std::string path, std::string artist, std::string album, std::string title = "t") {
    Entry e;
    e.path = std::move(path);
    e.artist = std::move(artist);
    e.album = std::move(album);
    e.title = std::move(title);
    e.section = Kind::Music;
    e.kind = Kind::Music;
    return e;
}

std::vector<std::string> artist_names(const model::Library& lib) {
    std::vector<std::string> out;
    for (const auto& a : lib.artists) out.push_back(a.name);
    return out;
}

}  // namespace

TEST(Model, ArtistsAndAlbumsSortByLowerCaseWithPlaceholdersLast) {
    kestrum_scan::Scan scan;
    // Only the exact spelling "Unknown artist" goes last; "unknown artist" sorts as an ordinary
    // name under "u". "band" is added before "BAND" yet comes out after it, so names equal in
    // lower case do not keep scan order.
    for (auto name : {"band", "Unknown artist", "BAND", "unknown artist", "Émile", "abba"})
        scan.entries.push_back(music("media/music/" + std::string(name) + "/x.mp3", name, "A"));
    // These join the album "A" that abba already has from the loop above, which makes five albums
    // in one artist.
    for (auto album : {"Unknown album", "zebra", "Alpha", "alpha"})
        scan.entries.push_back(music("media/music/abba/" + std::string(album) + "/y.mp3", "abba", album));
    auto lib = model::Library::from_scan(scan);
    EXPECT_EQ(artist_names(lib),
              (std::vector<std::string>{"abba", "BAND", "band", "unknown artist", "Émile", "Unknown artist"}));
    std::vector<std::string> albums;
    for (const auto& a : lib.artists[0].albums) albums.push_back(a.name);
    EXPECT_EQ(albums, (std::vector<std::string>{"A", "Alpha", "alpha", "zebra", "Unknown album"}));
    // A pair compares its bool first, so a key with false precedes one with true whatever the
    // texts are.
    EXPECT_EQ(model::sort_key("ÉTÉ", "x"), (std::pair<bool, std::string>{false, "été"}));
}

TEST(Model, TracksSortByDiscNumberTitleAndPath) {
    kestrum_scan::Scan scan;
    auto add = [&](std::string path, std::string title, std::optional<std::uint32_t> disc,
                   std::optional<std::uint32_t> n) {
        auto e = music("media/music/A/B/" + path, "A", "B", title);
        e.disc = disc;
        e.track = n;
        scan.entries.push_back(e);
    };
    add("d2t2.mp3", "d2t2", 2, 2);
    add("d2t1.mp3", "d2t1", 2, 1);
    add("t5.mp3", "t5", std::nullopt, 5);
    // Without a disc or number, these three land after the numbered tracks of disc 1 and before
    // disc 2. "beta" leads; "Same" and "same" tie in lower case, so a.mp3 precedes z.mp3 although
    // it was added later.
    add("z.mp3", "Same", std::nullopt, std::nullopt);
    add("b.mp3", "beta", std::nullopt, std::nullopt);
    add("a.mp3", "same", std::nullopt, std::nullopt);
    add("d1t5.mp3", "d1t5", 1, 5);  // disc 1 stated equals disc 1 assumed; the title decides
    auto lib = model::Library::from_scan(scan);
    std::vector<std::string> got;
    // The prefix "media/music/A/B/" is 16 characters long, so this leaves the bare file name;
    // changing the prefix in add means changing this number.
    for (const auto& t : lib.artists.at(0).albums.at(0).tracks) got.push_back(t.rel.substr(16));
    kestrum_scan::Scan mixed;
    for (auto title : {"Été", "Zed", "ete", "ÉTÉ", "Ete"})
        mixed.entries.push_back(music("media/music/A/C/" + std::string(title) + ".mp3", "A", "C", title));
    std::vector<std::string> titles;
    auto mixed_lib = model::Library::from_scan(mixed);
    for (const auto& t : mixed_lib.artists.at(0).albums.at(0).tracks) titles.push_back(t.title);
    // "été" sorts after "zed": lower-cased texts compare byte by byte; equal ones by path.
    EXPECT_EQ(titles, (std::vector<std::string>{"Ete", "ete", "Zed", "ÉTÉ", "Été"}));
    EXPECT_EQ(got, (std::vector<std::string>{"d1t5.mp3", "t5.mp3", "b.mp3", "a.mp3", "z.mp3", "d2t1.mp3", "d2t2.mp3"}));
}

TEST(Model, CoversArtPostersAndFieldsComeFromTheEntries) {
    kestrum_scan::Scan scan;
    auto first = music("media/music/A/B/1.mp3", "A", "B");
    auto second = music("media/music/A/B/2.mp3", "A", "B");
    second.cover = "media/music/A/B/cover.jpg";
    second.cover_in_tags = true;
    auto third = music("media/music/A/B/3.mp3", "A", "B");
    third.cover = "media/music/A/B/other.jpg";
    third.cover_in_tags = true;
    third.lyrics = "media/music/A/B/3.lrc";
    third.track_gain = -650;
    third.album_gain = 120;
    third.secs = 215;
    // The number puts this track ahead of the two unnumbered ones, so it is tracks.at(0) below.
    // The album's cover and art still come from the second entry, which shows that they do not
    // follow the first sorted track.
    third.track = 3;
    third.disc = 1;
    auto video = music("media/video/V/clip.mkv", "V", "Clips", "Clip");
    video.section = Kind::Video;
    video.kind = Kind::Video;
    video.cover_in_tags = true;
    video.subs = {{"en", "media/video/V/clip.en.srt"}};
    // Copied once the video fields are set, so it also has cover_in_tags. Its own poster must win
    // over the "cover/" path that the plain clip gets.
    auto with_poster = video;
    with_poster.path = "media/video/V/film.mkv";
    with_poster.poster = "media/video/V/film.jpg";
    Entry image = music("media/images/z.png", "", "", "Zed");
    image.section = Kind::Images;
    Entry doc = music("media/docs/a.txt", "", "", "Ay");
    doc.section = Kind::Docs;
    Entry image2 = image;
    image2.path = "media/images/a.png";
    image2.title = "Ay";
    // An audio file filed under docs counts by its section.
    Entry stray = music("media/docs/song.mp3", "S", "S", "Song");
    stray.section = Kind::Docs;
    scan.entries = {first, image, second, third, video, doc, with_poster, image2, stray};
    scan.playlists = {{"Mix", "media/music/Mix.m3u", {"media/music/A/B/2.mp3"}}};

    auto lib = model::Library::from_scan(scan);
    // Stops the test here on a mismatch, because the lines below index both artists. Filing the
    // stray song by its kind would add "S" as a third.
    ASSERT_EQ(lib.artists.size(), 2u);
    const auto& album = lib.artists[0].albums.at(0);
    EXPECT_EQ(album.cover, "media/music/A/B/cover.jpg");
    EXPECT_EQ(album.art, "media/music/A/B/2.mp3");
    const auto& t3 = album.tracks.at(0);
    EXPECT_EQ(t3.rel, "media/music/A/B/3.mp3");
    EXPECT_EQ(t3.lrc, "media/music/A/B/3.lrc");
    EXPECT_EQ(t3.gain, -650);
    EXPECT_EQ(t3.ag, 120);
    EXPECT_EQ(t3.secs, 215u);
    EXPECT_EQ(t3.poster, std::nullopt);  // music never gets the embedded picture as poster
    EXPECT_FALSE(t3.video);
    const auto& clips = lib.artists[1].albums.at(0);
    EXPECT_EQ(clips.art, "media/video/V/clip.mkv");
    EXPECT_TRUE(clips.tracks.at(0).video);
    EXPECT_EQ(clips.tracks.at(0).poster, "cover/media/video/V/clip.mkv");
    EXPECT_EQ(clips.tracks.at(0).subs, video.subs);
    EXPECT_EQ(clips.tracks.at(1).poster, "media/video/V/film.jpg");
    // "Zed" stays ahead of "Ay": images keep scan order and are not sorted by title.
    EXPECT_EQ(lib.images, (std::vector<model::Item>{{"Zed", "media/images/z.png"}, {"Ay", "media/images/a.png"}}));
    EXPECT_EQ(lib.docs, (std::vector<model::Item>{{"Ay", "media/docs/a.txt"}, {"Song", "media/docs/song.mp3"}}));
    EXPECT_EQ(lib.playlists, scan.playlists);
    EXPECT_TRUE(lib.texts.empty());
    EXPECT_TRUE(lib.chapters.empty());

    // A scan that is given up lends its texts to the record, which comes out the same.
    auto given = scan;
    auto moved = model::Library::from_scan(std::move(given));
    // Reads a moved-from scan on purpose: from_scan may empty the strings of the entries but must
    // leave the entries themselves in place. Only the count is checked, against the untouched
    // original.
    EXPECT_EQ(given.entries.size(), scan.entries.size());  // summaries still count them
    EXPECT_EQ(moved.artists, lib.artists);
    EXPECT_EQ(moved.images, lib.images);
    EXPECT_EQ(moved.docs, lib.docs);
    EXPECT_EQ(moved.playlists, lib.playlists);
    EXPECT_EQ(moved.to_json(), lib.to_json());
}

TEST(Model, SettingsGiveNameStyleAndAccent) {
    kestrum_scan::Scan plain;
    auto lib = model::Library::from_scan(plain);
    EXPECT_EQ(lib.name, "kestrum");
    EXPECT_EQ(lib.style, "general");
    EXPECT_EQ(lib.accent, "");
    EXPECT_TRUE(lib.artists.empty());

    kestrum_scan::Scan set;
    // In TOML a key after a table header belongs to that table, so name and style must stand
    // before [ui].
    set.config =
        kestrum_scan::config::Config::parse("name = \"Ana's Stick\"\nstyle = \"kids\"\n[ui]\naccent = \"#A0b\"\n");
    lib = model::Library::from_scan(set);
    EXPECT_EQ(lib.name, "Ana's Stick");
    EXPECT_EQ(lib.style, "kids");
    EXPECT_EQ(lib.accent, "#A0b");
    // An exact match, so changing the text that hello() returns means changing this line too.
    EXPECT_EQ(kestrum_lib::hello(), "kestrum 0.1.0");
}
