// Real files made by real encoders and taggers (tests/data/tags/make.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kestrum_scan/tags.hpp"
#include "kestrum_test/tree.hpp"

namespace {

namespace tags = kestrum_scan::tags;
namespace fs = std::filesystem;

fs::path data(const std::string& name) { return kestrum_test::fixture("tags/" + name); }

using kestrum_test::slurp;

// One row of the table: a file and what reading it must give. A null pointer or nullopt means the
// field must be absent, not that it goes unchecked. cover and mime are set or null together,
// because the test returns before it looks at mime when there is no cover.
struct Expect {
    const char* file;
    const char* title;
    const char* artist;
    const char* album_artist;  // nullptr: none
    const char* album;
    std::optional<std::uint32_t> track;
    std::optional<std::uint32_t> disc;
    const char* cover;  // file whose bytes are the embedded picture, or nullptr
    const char* mime;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a row; without
// it the struct would be shown as raw bytes.
void PrintTo(const Expect& e, std::ostream* os) { *os << e.file; }

class RealFile : public testing::TestWithParam<Expect> {};

// Building a std::string from a null pointer is undefined, so null becomes an empty optional
// before the comparison.
std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST_P(RealFile, GivesTheTagsAndTheCoverAsWritten) {
    const auto& e = GetParam();
    auto t = tags::read(data(e.file));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->title, opt(e.title));
    EXPECT_EQ(t->artist, opt(e.artist));
    EXPECT_EQ(t->album_artist, opt(e.album_artist));
    EXPECT_EQ(t->album, opt(e.album));
    EXPECT_EQ(t->track, e.track);
    EXPECT_EQ(t->disc, e.disc);
    // The picture is fetched by a separate call with the path, and it has to agree with the tags
    // on whether there is a cover.
    auto pic = tags::picture(data(e.file));
    if (!e.cover) {
        EXPECT_FALSE(t->picture.has_value());
        EXPECT_FALSE(pic.has_value());
        return;
    }
    // These two stop the test on failure because the lines below dereference pic.
    ASSERT_TRUE(t->picture.has_value());
    ASSERT_TRUE(pic.has_value());
    EXPECT_EQ(pic->first, e.mime);
    // Comparing the full bytes catches an offset or length that is off by one, which the MIME type
    // would not show.
    EXPECT_EQ(pic->second, slurp(data(e.cover)));
}

// The two WAV rows share artist, album and track but differ in title and cover: ID3 values win
// where both kinds of tag are present, and the INFO list fills the gaps.
INSTANTIATE_TEST_SUITE_P(
    Tags, RealFile,
    testing::Values(
        Expect{"ffmpeg-v23.mp3", "Títle v2.3", "Artist 3", "Band 3", "Album 3", 3, 2, "cover.jpg", "image/jpeg"},
        Expect{"ffmpeg-v24.mp3", "Títle v2.4", "Artist 4", "Band 4", "Album 4", 3, 2, "cover.jpg", "image/jpeg"},
        Expect{"eyed3.mp3", "Ünïcode Title", "Eye Artist", "Eye Band", "Eye Album", 4, 1, "cover.png", "image/png"},
        Expect{"v1.mp3", "V1 Title", "V1 Artist", nullptr, "V1 Album", 7, std::nullopt, nullptr, nullptr},
        Expect{"tagged.flac", "Flac Title", "Flac Artist", "Flac Band", "Flac Album", 5, 1, "back.jpg", "image/jpeg"},
        Expect{"vorbis.ogg", "Vorbis Title", "Vorbis Artist", "Vorbis Band", "Vorbis Album", 6, 2, "cover.jpg",
               "image/jpeg"},
        Expect{"opus.opus", "Opus Title", "Opus Artist", nullptr, "Opus Album", 8, std::nullopt, "cover.png",
               "image/png"},
        Expect{"oggflac.oga", "Ogg Flac Title", "Ogg Flac Artist", nullptr, nullptr, 2, std::nullopt, nullptr, nullptr},
        Expect{"atomic.m4a", "Mp4 Title", "Mp4 Artist", "Mp4 Band", "Mp4 Album", 5, 1, "cover.png", "image/png"},
        Expect{"late.m4a", "Mp4 Late Title", "Mp4 Artist", nullptr, nullptr, 9, std::nullopt, nullptr, nullptr},
        Expect{"info.wav", "Info Title", "Info Artist", nullptr, "Info Album", 4, std::nullopt, nullptr, nullptr},
        Expect{"id3.wav", "Id3 Title", "Info Artist", nullptr, "Info Album", 4, std::nullopt, "cover.jpg",
               "image/jpeg"},
        Expect{"ape.wv", "Ape Title", "Ape Artist", nullptr, nullptr, 3, 1, "cover.jpg", "image/jpeg"}));

TEST(RealFiles, CarryGainsSoundCheckAndLyrics) {
    auto eye = tags::read(data("eyed3.mp3"));
    ASSERT_TRUE(eye);
    // Gains are whole hundredths of a decibel, so -650 is -6.50 dB.
    EXPECT_EQ(eye->track_gain, -650);
    EXPECT_EQ(eye->album_gain, 300);
    EXPECT_EQ(eye->sound_check_gain, -416);
    EXPECT_EQ(eye->lyrics, "Line one\nLine two");

    auto flac = tags::read(data("tagged.flac"));
    ASSERT_TRUE(flac);
    EXPECT_EQ(flac->track_gain, -725);
    EXPECT_EQ(flac->album_gain, -800);
    EXPECT_EQ(flac->lyrics, "Flac lyrics");

    auto opus = tags::read(data("opus.opus"));
    ASSERT_TRUE(opus);
    EXPECT_EQ(opus->track_gain, 300);

    auto m4a = tags::read(data("atomic.m4a"));
    ASSERT_TRUE(m4a);
    EXPECT_EQ(m4a->sound_check_gain, -416);
    EXPECT_EQ(m4a->album_gain, -250);
    EXPECT_EQ(m4a->lyrics, "Mp4 lyrics");
}

TEST(RealFiles, CommonFilesCostAtMostThreeReads) {
    for (const char* f : {"ffmpeg-v23.mp3", "eyed3.mp3", "tagged.flac", "atomic.m4a", "late.m4a"}) {
        // reads_done is a running count, so the cost of one file is the difference around a single
        // call. No other read may come between the two.
        auto before = tags::reads_done();
        ASSERT_TRUE(tags::read(data(f))) << f;
        EXPECT_LE(tags::reads_done() - before, 3u) << f;
    }
}

}  // namespace
