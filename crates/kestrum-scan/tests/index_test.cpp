// The scan cache: its file format, all-or-nothing reading, the hit rule, writing and staleness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "kestrum_scan/index.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_test/tree.hpp"
#include "tags_test_util.hpp"

namespace {

namespace fs = std::filesystem;
namespace index = kestrum_scan::index;
using kestrum_scan::index_row::Row;

// Gives each test a tree of its own with an empty cache folder, plus helpers that place raw bytes,
// real media fixtures or a handwritten index.tsv in it.
class Root : public testing::Test {
protected:
    void SetUp() override { tree_.dir("cache"); }
    void put(const std::string& rel, const std::string& bytes) { tree_.file(rel, bytes); }
    void add_media(const std::string& rel, const char* fixture) {
        tree_.copy(kestrum_test::fixture(std::string("tags/") + fixture), rel);
    }
    void cache(const std::string& text) { put("cache/index.tsv", text); }
    kestrum_test::Tree tree_;
    // Bound to tree_, so it must stay declared after it: members are initialised in the order of
    // declaration.
    const fs::path& root_ = tree_.root();
};

// The texts hold the four characters that need escaping: backslash, TAB, line feed and carriage
// return. The disc and the album gain stay unset, so a line made from it has empty fields as well.
Row sample() {
    Row r;
    r.artist = "Back\\slash";
    r.album = "Tab\there";
    r.title = "Line\nbreak\r";
    r.secs = 215;
    r.track = 3;
    r.track_gain = -650;
    r.size = 12345;
    r.cover_in_tags = true;
    return r;
}

// The twelve fields are path, size, seconds, track, cover flag, lyrics flag, artist, album, title,
// disc, track gain and album gain. Here the disc and the album gain are the empty ones, which is
// why the line ends in a TAB.
TEST(IndexRow, LineEscapesTextAndLeavesAbsentNumbersEmpty) {
    EXPECT_EQ(sample().line("media/music/a\tb.mp3"),
              "media/music/a\\tb.mp3\t12345\t215\t3\t1\t0\tBack\\\\slash\tTab\\there\tLine\\nbreak\\r\t\t-650\t");
    // Escapes are resolved from left to right: the two backslashes become one, and the n behind
    // them stays a letter. Replacing "\n" first would turn this text into a line feed.
    EXPECT_EQ(kestrum_scan::index_row::unesc("a\\\\n"), "a\\n");
    EXPECT_FALSE(kestrum_scan::index_row::unesc("a\\x"));
    EXPECT_FALSE(kestrum_scan::index_row::unesc("a\\"));
}

// A cache that pack wrote before the row became a table of columns: every row reads back and
// writes out as the very same bytes, and a scan of the same files writes the same file.
TEST_F(Root, ACommittedCacheReadsAndWritesAsTheSameBytes) {
    const std::string text = kestrum_test::slurp(kestrum_test::fixture("index/index.tsv"));
    cache(text);
    auto read = index::read(root_);
    ASSERT_TRUE(read);
    // Rebuilt by hand, since line() makes rows only; the number is the count of columns in a row.
    std::string again = "kestrum-index\t12\n";
    std::size_t lines = 0;
    // Starts behind the header and follows the fixture's own row order, so the comparison doesn't
    // depend on the order in which rows are stored.
    for (std::size_t at = text.find('\n') + 1; at < text.size(); ++lines) {
        const auto lf = text.find('\n', at);
        const auto line = std::string_view(text).substr(at, lf - at);
        const auto tab = line.find('\t');
        // Rows are keyed by the real path, so the escaped TAB must be undone before the lookup.
        const auto path = kestrum_scan::index_row::unesc(line.substr(0, tab));
        ASSERT_TRUE(path);
        ASSERT_TRUE(read->rows.contains(*path)) << *path;
        again += read->rows.at(*path).line(*path) + "\n";
        at = lf + 1;
    }
    // The lookups alone would miss a surplus row in the map; equal counts rule that out.
    EXPECT_EQ(lines, read->rows.size());
    EXPECT_EQ(again, text);

    // The same files scanned afresh: the row of the file whose name holds a TAB included.
    const char* files[][2] = {{"media/music/Band/Album/atomic.m4a", "atomic.m4a"},
                              {"media/music/Band/Album/eyed3.mp3", "eyed3.mp3"},
                              {"media/music/Band/Album/ffmpeg-v24.mp3", "ffmpeg-v24.mp3"},
                              {"media/music/Band/Album/id3.wav", "id3.wav"},
                              {"media/music/Band/Album/opus.opus", "opus.opus"},
                              {"media/music/Band/Album/tagged.flac", "tagged.flac"},
                              {"media/music/Band/Album/vorbis.ogg", "vorbis.ogg"},
                              {"media/music/Tab\tName.mp3", "v1.mp3"},
                              {"media/video/clip.m4a", "late.m4a"}};
    for (const auto& f : files) add_media(f[0], f[1]);
    // With the old cache gone, the rows must come from the media files, and the bytes compared
    // below can't be leftovers.
    fs::remove(root_ / "cache" / "index.tsv");
    ASSERT_TRUE(index::write(root_));
    EXPECT_EQ(kestrum_test::slurp(root_ / "cache" / "index.tsv"), text);
}

// The two rows fill different optional fields, so between them the numbers and both flags make the
// round trip, set and unset.
TEST_F(Root, RowsReadBackUnchangedWithEitherLineEnd) {
    Row other;
    other.artist = "Ünknown";
    other.size = 1;
    other.lyrics_in_tags = true;
    other.disc = 2;
    other.album_gain = 7;
    for (const char* eol : {"\n", "\r\n"}) {
        cache(std::string("kestrum-index\t12") + eol + sample().line("media/music/x.mp3") + eol +
              other.line("media/video/y.mkv") + eol);
        auto i = index::read(root_);
        ASSERT_TRUE(i) << eol;
        ASSERT_EQ(i->rows.size(), 2u);
        EXPECT_EQ(i->rows.at("media/music/x.mp3"), sample());
        EXPECT_EQ(i->rows.at("media/video/y.mkv"), other);
    }
    // A bare header without a line end is a valid cache with no rows, and the last row may lack
    // its line end too.
    cache("kestrum-index\t12");
    EXPECT_TRUE(index::read(root_));
    cache("kestrum-index\t12\n" + sample().line("a") + "\n" + other.line("a"));
    EXPECT_EQ(index::read(root_)->rows.at("a"), other);  // the later row wins
}

// One bad byte costs the whole file, not just its row. read reports the failure, while load turns
// it into an empty index, so a caller of load needs no error path.
TEST_F(Root, AnyDamageMakesTheWholeCacheUnusable) {
    // A valid row with just a size, the flags and the names. Most bad texts below differ from it
    // in one spot, so a refusal points at that spot.
    const std::string good = "media/a.mp3\t10\t\t\t0\t0\tA\tB\tC\t\t\t";
    const std::string bad[] = {
        "",                                                                         // empty file
        "kestrum-index\t11\n" + good + "\n",                                        // other column count
        "kestrum-index\t12 \n" + good + "\n",                                       // space after the header
        " kestrum-index\t12\n",                                                     // space before it
        "kestrum-index\t12\n" + good + "\n\n",                                      // empty line
        "kestrum-index\t12\nmedia/a.mp3\t10\t\t\t0\t0\tA\tB\tC\t\t\n",              // 11 fields
        "kestrum-index\t12\n" + good + "\t\n",                                      // 13 fields
        "kestrum-index\t12\nmedia/a.mp3\t\t\t\t0\t0\tA\tB\tC\t\t\t\n",              // empty size
        "kestrum-index\t12\nmedia/a.mp3\t10\t\t\t2\t0\tA\tB\tC\t\t\t\n",            // cover flag 2
        "kestrum-index\t12\nmedia/a.mp3\t10\t\t\t0\t0\tA\tB\tC\\\t\t\t\n",          // lone backslash
        "kestrum-index\t12\nmedia/a.mp3\t10\t\t\t0\t0\tA\tB\t\\x\t\t\t\n",          // unknown escape
        "kestrum-index\t12\nmedia/a.mp3\t10\t-1\t\t0\t0\tA\tB\tC\t\t\t\n",          // negative seconds
        "kestrum-index\t12\nmedia/a.mp3\t10\t4294967296\t\t0\t0\tA\tB\tC\t\t\t\n",  // 33 bits
        "kestrum-index\t12\nmedia/a.mp3\t10\t\t\t0\t0\tA\tB\tC\t\t2147483648\t\n",  // gain too big
        "kestrum-index\t12\nmedia/a.mp3\t 10\t\t\t0\t0\tA\tB\tC\t\t\t\n",           // space in a number
        "kestrum-index\t12\nmedia/a.mp3\t++10\t\t\t0\t0\tA\tB\tC\t\t\t\n",
        "kestrum-index\t12\nmedia/a.mp3\t10\t\t\t0\t0\tA\xFF\tB\tC\t\t\t\n",  // not UTF-8
    };
    for (const auto& text : bad) {
        cache(text);
        // PrintToString shows TABs and line ends as escapes; printed raw, the cases would look
        // alike.
        EXPECT_FALSE(index::read(root_)) << testing::PrintToString(text);
        EXPECT_TRUE(index::load(root_).rows.empty());
    }
    // The accepted side of the limits: one leading plus is fine where "++10" was not, and
    // -2147483648 just fits a signed 32-bit gain where 2147483648 did not.
    cache("kestrum-index\t12\nmedia/a.mp3\t+10\t+1\t\t0\t0\tA\tB\tC\t\t-2147483648\t+5\n");
    auto ok = index::read(root_);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->rows.at("media/a.mp3").album_gain, 5);
    EXPECT_EQ(ok->rows.at("media/a.mp3").track_gain, INT32_MIN);
    fs::remove(root_ / "cache" / "index.tsv");
    EXPECT_FALSE(index::read(root_));
}

// Opening a pipe for reading can block until somebody writes to it, so a plain open here could
// hang a scan. The lambda is true when read reports that there is no cache.
TEST_F(Root, ANamedPipeInTheCachesPlaceIsNoCache) {
    EXPECT_TRUE(tagtest::true_beside_a_pipe(root_ / "cache" / "index.tsv", [&] { return !index::read(root_); }));
}

TEST_F(Root, MoreRowsThanAnyStickHoldsAreRefusedUnread) {
    // A million and one tiny lines: each would cost a map row far larger than its bytes.
    std::string text = "kestrum-index\t12\n";
    // Sixteen bytes, so the text grows to about 16 MB. Each row has the same path and would land
    // in one map slot, so a limit checked on the map's size would never trigger: lines have to be
    // counted.
    const std::string line = "a\t0\t\t\t0\t0\t\t\t\t\t\t\n";
    text.reserve(text.size() + line.size() * 1000001);
    for (int i = 0; i < 1000001; ++i) text += line;
    cache(text);
    EXPECT_FALSE(index::read(root_));
    text.pop_back();  // the last row without its line feed still counts
    cache(text);
    EXPECT_FALSE(index::read(root_));
}

// The first number counts files served from the cache, the second those whose tags had to be read.
// The hint to pack again appears when the second isn't 0.
TEST(CacheUse, Line) {
    EXPECT_EQ((index::CacheUse{3, 0}.line()), "tags: 3 from the index, 0 read");
    EXPECT_EQ((index::CacheUse{3, 2}.line()), "tags: 3 from the index, 2 read, pack again to speed up start");
}

TEST_F(Root, SecondScanTakesUnchangedFilesFromTheCache) {
    add_media("media/music/Band/Album/01 song.mp3", "eyed3.mp3");
    add_media("media/music/Band/Album/02 other.flac", "tagged.flac");
    add_media("media/video/Clip/clip.m4a", "atomic.m4a");
    put("media/images/pic.jpg", "not read");
    auto first = kestrum_scan::scan(root_);
    // Three and not four: the image has no tags to read, so it counts neither as a hit nor as a
    // read.
    EXPECT_EQ(first.cache, (index::CacheUse{0, 3}));

    auto rows = index::write(root_);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, 3u);
    // No partial file may stay beside the finished index.
    EXPECT_FALSE(fs::exists(root_ / "cache" / "index.tsv.part"));
    EXPECT_EQ(index::stale(root_, first.entries), std::vector<std::string>{});

    // A running count, so the test compares it before and after the scan instead of expecting a
    // fixed number.
    auto reads = kestrum_scan::tags::reads_done();
    auto second = kestrum_scan::scan(root_);
    EXPECT_EQ(kestrum_scan::tags::reads_done(), reads);  // no media file was read
    EXPECT_EQ(second.cache, (index::CacheUse{3, 0}));
    EXPECT_EQ(second.entries, first.entries);

    // One byte more: that file is read again, and the cache reports it stale.
    { std::ofstream(root_ / "media/music/Band/Album/02 other.flac", std::ios::app) << 'x'; }
    // Two sizes still match their rows; the grown FLAC misses and is read.
    auto third = kestrum_scan::scan(root_);
    EXPECT_EQ(third.cache, (index::CacheUse{2, 1}));
    // Scanning leaves the cache file as it was, so this path stays stale until write runs again;
    // the next list names it once more.
    EXPECT_EQ(index::stale(root_, third.entries), std::vector<std::string>{"media/music/Band/Album/02 other.flac"});

    // A deleted cached file and a new file without a row are both stale.
    fs::remove(root_ / "media/video/Clip/clip.m4a");
    add_media("media/music/New/new.ogg", "vorbis.ogg");
    auto fourth = kestrum_scan::scan(root_);
    // Changed, new and deleted files come in one list ordered by path, not grouped by reason.
    EXPECT_EQ(index::stale(root_, fourth.entries),
              (std::vector<std::string>{"media/music/Band/Album/02 other.flac", "media/music/New/new.ogg",
                                        "media/video/Clip/clip.m4a"}));
    cache("foreign");
    // An unreadable cache gives no list at all, which differs from the empty list of an up-to-date
    // one. The scan after it reads all three remaining files.
    EXPECT_FALSE(index::stale(root_, fourth.entries));
    EXPECT_EQ(kestrum_scan::scan(root_).cache, (index::CacheUse{0, 3}));
}

// The row's names and numbers are made up, so values showing up in the entry prove that they came
// from the row and not from the file's tag.
TEST_F(Root, HitsTakeEveryFieldFromTheRowAndEmbeddedLyricsPointAtTheFile) {
    add_media("media/music/A/B/song.mp3", "v1.mp3");
    auto size = fs::file_size(root_ / "media/music/A/B/song.mp3");
    Row r;
    r.artist = "Cached Artist";
    r.album = "Cached Album";
    r.title = "Cached Title";
    r.secs = 99;
    r.disc = 4;
    r.album_gain = -12;
    // The size has to be the real one: it is what makes this row a hit.
    r.size = size;
    r.lyrics_in_tags = true;
    cache("kestrum-index\t12\n" + r.line("media/music/A/B/song.mp3") + "\n");
    auto s = kestrum_scan::scan(root_);
    ASSERT_EQ(s.entries.size(), 1u);
    const auto& e = s.entries[0];
    EXPECT_EQ(s.cache, (index::CacheUse{1, 0}));
    EXPECT_EQ(e.title, "Cached Title");
    EXPECT_EQ(e.artist, "Cached Artist");
    EXPECT_EQ(e.album, "Cached Album");
    EXPECT_FALSE(e.track);  // absent in the row, though the file's tag has track 7
    EXPECT_EQ(e.disc, 4u);
    EXPECT_EQ(e.secs, 99u);
    EXPECT_EQ(e.album_gain, -12);
    EXPECT_EQ(e.lyrics, "media/music/A/B/song.mp3");
}

// A plain file named cache blocks the folder that the index needs. The failure must come back as
// an error in the result, not as an exception.
TEST_F(Root, WriteReportsFileSystemErrors) {
    add_media("media/music/A/B/song.mp3", "v1.mp3");
    fs::remove_all(root_ / "cache");
    put("cache", "a file where the folder should be");
    auto r = index::write(root_);
    EXPECT_FALSE(r.has_value());
}

}  // namespace
