/*
 * Builds small media trees in temporary folders, scans them and compares the entries, playlists
 * and cache counts that come back. The entries come sorted by path, so whole lists are compared in
 * order, and by_path then picks out single files. scan works from the root alone, while scan_with
 * also takes an index and fills a list of rows. progress takes no root, so it has to be read after
 * the scan it is meant to describe and before the next one. The cache test calls index::write
 * between two scans of one tree so that the second has something to reuse.
 */
#include "kestrum_scan/scan.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kestrum_scan/guarded.hpp"
#include "kestrum_test/tree.hpp"

namespace {

namespace stdfs = std::filesystem;
using kestrum_scan::entry::Entry;
using kestrum_scan::entry::Kind;

const stdfs::path data = stdfs::path(KESTRUM_TEST_DATA) / "scan";

// Tests look paths up with [], which adds a default Entry for a path the scan did not list, so an
// absent file shows up as wrong values and not as a crash. References into a std::map stay valid
// while such entries are added.
std::map<std::string, Entry> by_path(const kestrum_scan::Scan& s) {
    std::map<std::string, Entry> out;
    for (const auto& e : s.entries) out.emplace(e.path, e);
    return out;
}

TEST(Scan, EmptyRootHasNothingAndCountsZero) {
    kestrum_test::Tree t;
    const auto s = kestrum_scan::scan(t.root());
    EXPECT_TRUE(s.entries.empty());
    EXPECT_TRUE(s.playlists.empty());
    // The two numbers are the files taken from the cache and the files read afresh.
    EXPECT_EQ(s.cache, (kestrum_scan::index::CacheUse{0, 0}));
    EXPECT_EQ(s.config.name(), "kestrum");
    EXPECT_EQ(kestrum_scan::progress(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(Scan, SectionsKindsNamesAndCompanions) {
    kestrum_test::Tree t;
    // The byte order mark and the CRLF endings are accepted, and the two lines that do not parse
    // leave name and label intact.
    t.file("kestrum.toml", "\xEF\xBB\xBFname = \"Stick\"\r\nlabel = \"USB\"\r\nnot a line\r\n[ui\r\n");
    t.file("media/notes.txt");            // directly in media/
    t.file("media/Music/x.mp3");          // not a section
    t.file("media/music/.hidden/x.mp3");  // hidden: not even counted
    t.copy(data / "plain.mp3", "media/music/A/B/01 - Song.mp3");
    t.file("media/music/A/B/01 - Song.lrc", "[00:01.00]x");
    t.file("media/music/A/B/cover.jpg");
    t.file("media/music/A/B/back.jpg");
    t.file("media/music/A/B/notes.txt", "text");  // a document among music: read, finds nothing
    t.file("media/music/A/B/Song.srt");           // subtitles only count beside videos
    t.copy(data / "tagged.mp3", "media/music/x.mp3");
    t.copy(data / "plain.mp3", "media/music/Lake Band - Morning Song.mp3");
    t.file("media/music/Empty/e.mp3", "");
    t.file("media/video/F/Film.mkv", "not really a film");
    t.file("media/video/F/Film.jpg");
    t.file("media/video/F/Film.en.srt");
    t.file("media/video/F/Film.srt");
    t.file("media/video/F/Film.lrc");  // lyrics only count beside music
    t.file("media/video/F/Filmography.srt");
    t.file("media/images/cover.jpg");
    t.copy(data / "tagged.mp3", "media/images/song.mp3");  // never read
    t.file("media/docs/book.epub");
    t.file("media/docs/unknown.xyz");
    t.file("media/docs/list.m3u", "book.epub\n");  // playlists count only in music and video
    t.file("media/music/Mixes/mix.m3u", "#EXTM3U\n../A/B/01 - Song.mp3\n../x.mp3\n");
    t.file("media/music/A/B/album.m3u", "01 - Song.mp3\n");  // repeats its own folder

    // The scan counts 24 files: 22 in the four sections, plus media/notes.txt and
    // media/Music/x.mp3 outside them. kestrum.toml is not below media/ and the hidden file is
    // skipped, so neither adds to the number.
    const auto s = kestrum_scan::scan(t.root());
    EXPECT_EQ(s.config.name(), "Stick");
    EXPECT_EQ(s.config.get("label"), "USB");

    std::vector<std::string> paths;
    for (const auto& e : s.entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "media/docs/book.epub",
                         "media/images/cover.jpg",
                         "media/images/song.mp3",
                         "media/music/A/B/01 - Song.mp3",
                         "media/music/A/B/notes.txt",
                         "media/music/Empty/e.mp3",
                         "media/music/Lake Band - Morning Song.mp3",
                         "media/music/x.mp3",
                         "media/video/F/Film.mkv",
                     }));

    // Every listed file is counted, skipped ones included.
    EXPECT_EQ(kestrum_scan::progress(), (std::pair<std::uint64_t, std::uint64_t>{24, 24}));
    // The six files read are the five entries in media/music, notes.txt included, and Film.mkv.
    // Entries in images and docs are listed without being read.
    EXPECT_EQ(s.cache, (kestrum_scan::index::CacheUse{0, 6}));

    auto e = by_path(s);
    // Artist and album come from the folders A and B, and the file name "01 - Song" splits into
    // track 1 and the title.
    const auto& song = e["media/music/A/B/01 - Song.mp3"];
    EXPECT_EQ(song.artist, "A");
    EXPECT_EQ(song.album, "B");
    EXPECT_EQ(song.title, "Song");
    EXPECT_EQ(song.track, 1u);
    // cover.jpg is taken ahead of back.jpg in the same folder.
    EXPECT_EQ(song.cover, "media/music/A/B/cover.jpg");
    EXPECT_EQ(song.lyrics, "media/music/A/B/01 - Song.lrc");
    EXPECT_EQ(song.secs, 1u);
    EXPECT_EQ(e["media/music/A/B/notes.txt"].section, Kind::Music);
    EXPECT_EQ(e["media/music/A/B/notes.txt"].kind, Kind::Docs);
    EXPECT_EQ(e["media/music/A/B/notes.txt"].cover, "media/music/A/B/cover.jpg");

    // No artist or album folder lies above this file, so its tags supply the values.
    const auto& tagged = e["media/music/x.mp3"];
    EXPECT_EQ(tagged.artist, "Tag Artist");
    EXPECT_EQ(tagged.album, "Tag Album");
    EXPECT_EQ(tagged.title, "Tagged Title");
    EXPECT_EQ(tagged.track, 7u);
    // Lyrics held in the tags are given as the path of the song itself.
    EXPECT_EQ(tagged.lyrics, "media/music/x.mp3");

    // With no folders to go by, the file name splits at the dash into artist and title.
    const auto& split = e["media/music/Lake Band - Morning Song.mp3"];
    EXPECT_EQ(split.artist, "Lake Band");
    EXPECT_EQ(split.title, "Morning Song");

    // A file with no bytes is still listed, with its title from the file name and no length.
    const auto& empty = e["media/music/Empty/e.mp3"];
    EXPECT_EQ(empty.title, "e");
    EXPECT_EQ(empty.secs, std::nullopt);

    const auto& film = e["media/video/F/Film.mkv"];
    EXPECT_EQ(film.poster, "media/video/F/Film.jpg");
    EXPECT_EQ(film.cover, std::nullopt);  // its only image is its poster
    // The subtitle without a language comes first. Filmography.srt starts with the same letters
    // but belongs to another name, so it is not taken.
    EXPECT_EQ(film.subs, (std::vector<kestrum_scan::subs::Sub>{{"", "media/video/F/Film.srt"},
                                                               {"en", "media/video/F/Film.en.srt"}}));

    const auto& image_song = e["media/images/song.mp3"];
    EXPECT_EQ(image_song.section, Kind::Images);
    EXPECT_EQ(image_song.kind, Kind::Music);
    EXPECT_EQ(image_song.title, "song");  // its tags were not read
    EXPECT_EQ(e["media/images/cover.jpg"].kind, Kind::Images);

    ASSERT_EQ(s.playlists.size(), 1u);
    EXPECT_EQ(s.playlists[0].name, "mix");
    EXPECT_EQ(s.playlists[0].path, "media/music/Mixes/mix.m3u");
    EXPECT_EQ(s.playlists[0].entries, (std::vector<std::string>{"media/music/A/B/01 - Song.mp3", "media/music/x.mp3"}));
}

TEST(Scan, FetchedCoversAreRegularFilesNotLinks) {
    kestrum_test::Tree t;
    t.file("media/music/C/D/x.mp3", "");
    t.file("media/music/C/D/y.mp3", "");
    // The cover cache mirrors the tree below media/, so songs in media/music/C/D look in
    // cache/covers/music/C/D, and one image serves both of them.
    t.file("cache/covers/music/C/D/front.jpg", "jpeg");
    t.file("media/music/E/F/x.mp3", "");
    t.file("elsewhere.jpg", "jpeg");
    t.dir("cache/covers/music/E/F");
    // The link leads to an existing image, so a check that followed links would accept it. The
    // empty cover expected below means the link itself is examined.
    stdfs::create_symlink(t.root() / "elsewhere.jpg", t.root() / "cache/covers/music/E/F/front.jpg");
    t.file("media/music/G/H/x.mp3", "");
    t.dir("cache/covers/music/G/H/front.jpg");  // a folder is no cover

    auto e = by_path(kestrum_scan::scan(t.root()));
    EXPECT_EQ(e["media/music/C/D/x.mp3"].cover, "cache/covers/music/C/D/front.jpg");
    EXPECT_EQ(e["media/music/C/D/y.mp3"].cover, "cache/covers/music/C/D/front.jpg");
    EXPECT_EQ(e["media/music/E/F/x.mp3"].cover, std::nullopt);
    EXPECT_EQ(e["media/music/G/H/x.mp3"].cover, std::nullopt);
}

TEST(Scan, RowsForReadMusicAndVideo) {
    kestrum_test::Tree t;
    t.copy(data / "tagged.mp3", "media/music/A/B/t.mp3");
    t.file("media/video/v.mp4", "abc");
    t.file("media/docs/d.pdf", "pdf");
    // An empty index has nothing to match, so both media files are read and give a row each. The
    // document gives none.
    kestrum_scan::index::Index none;
    std::vector<std::pair<std::string, kestrum_scan::index_row::Row>> rows;
    const auto s = kestrum_scan::scan_with(t.root(), none, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, "media/music/A/B/t.mp3");
    // For the artist the folder name wins over the tag, A over Tag Artist, but the title in the
    // tag wins over the file name t.
    EXPECT_EQ(rows[0].second.artist, "A");
    EXPECT_EQ(rows[0].second.title, "Tagged Title");
    EXPECT_EQ(rows[0].second.size, stdfs::file_size(data / "tagged.mp3"));
    EXPECT_TRUE(rows[0].second.lyrics_in_tags);
    EXPECT_EQ(rows[1].first, "media/video/v.mp4");
    // Three bytes that are no film still make a row, with the size of the file as it is on disk.
    EXPECT_EQ(rows[1].second.size, 3u);
    EXPECT_FALSE(rows[1].second.lyrics_in_tags);
    EXPECT_EQ(s.cache, (kestrum_scan::index::CacheUse{0, 2}));
}

TEST(Scan, SecondScanTakesUnchangedFilesFromTheCache) {
    kestrum_test::Tree t;
    t.copy(data / "tagged.mp3", "media/music/A/B/t.mp3");
    const auto first = kestrum_scan::scan(t.root());
    EXPECT_EQ(first.cache, (kestrum_scan::index::CacheUse{0, 1}));
    // The index has to be written before the second scan, which takes its one file from there.
    ASSERT_TRUE(kestrum_scan::index::write(t.root()));
    t.file("media/music/A/B/t.lrc", "[00:01.00]x");  // a sidecar still wins over cached lyrics

    const auto second = kestrum_scan::scan(t.root());
    EXPECT_EQ(second.cache, (kestrum_scan::index::CacheUse{1, 0}));
    ASSERT_EQ(second.entries.size(), 1u);
    // The expected entry is the first one with just the lyrics path replaced, so another field
    // lost on the way through the cache would show as a difference.
    auto want = first.entries[0];
    want.lyrics = "media/music/A/B/t.lrc";
    EXPECT_EQ(second.entries[0], want);
}

TEST(Scan, BadInputOnlyMakesTheResultSmaller) {
    kestrum_test::Tree t;
    t.file("kestrum.toml", "name = \"Caf\xE9\"\n");  // not UTF-8: defaults
    t.file("media/music/ok.mp3", "");
    // The lone byte E9 is not valid UTF-8, and a file with such a name is left out of the result.
    std::ofstream(t.root() / stdfs::path(std::string("media/music/caf\xE9.mp3"))) << "x";
    // The link is left out even though it leads to a file that is listed itself.
    stdfs::create_symlink(t.root() / "media/music/ok.mp3", t.root() / "media/music/link.mp3");
    std::string deep = "media/music";
    // Below media/ the path is music, the folders 1 to 11 and x.mp3, which makes 13 and is still
    // listed. y.mp3 has 14 and is not.
    for (int i = 1; i <= 11; ++i) deep += "/" + std::to_string(i);
    t.file(deep + "/x.mp3", "");     // 13 components below media/
    t.file(deep + "/12/y.mp3", "");  // one folder deeper
    // ..extras is scanned although its name starts with a dot, while the folder named by three
    // dots is passed over.
    t.file("media/music/..extras/z.mp3", "");
    t.file("media/music/.../z.mp3", "");
    t.file("media/music/locked/secret.mp3", "");
    stdfs::permissions(t.root() / "media/music/locked", stdfs::perms::none);
    // A user such as root can list the folder in spite of its permissions, so this tries it first
    // and the expected paths follow what the system really enforces.
    const bool enforced = !kestrum_sys::fs::list_dir(t.root() / "media/music/locked");

    const auto s = kestrum_scan::scan(t.root());
    EXPECT_EQ(s.config.name(), "kestrum");
    std::vector<std::string> paths;
    for (const auto& e : s.entries) paths.push_back(e.path);
    // The list is built in byte order, "..extras" before "1", so the locked file has to be added
    // before ok.mp3 and not at the end.
    std::vector<std::string> want{"media/music/..extras/z.mp3", deep + "/x.mp3"};
    if (!enforced) want.push_back("media/music/locked/secret.mp3");
    want.push_back("media/music/ok.mp3");
    EXPECT_EQ(paths, want);
}

TEST(GuardedRead, UnopenableAndEmptyFilesFindNothing) {
    kestrum_test::Tree t;
    // A file that cannot be opened gives neither tags nor a length, as empty values and not as an
    // exception.
    EXPECT_EQ(kestrum_scan::guarded::read(t.root() / "missing.mp3"),
              (std::pair<std::optional<kestrum_scan::tags::Tags>, std::optional<std::uint32_t>>{}));
    const auto empty = t.file("e.mp3", "");
    EXPECT_FALSE(kestrum_scan::guarded::read(empty).first);
    EXPECT_FALSE(kestrum_scan::guarded::read(t.root()).first);  // a folder
    // A readable file shows that the empty results above come from the input and not from a reader
    // that finds nothing at all.
    EXPECT_EQ(kestrum_scan::guarded::read(data / "tagged.mp3").first->title, "Tagged Title");
}

}  // namespace
