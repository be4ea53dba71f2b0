// Lengths, chapters and codec warnings of real files made by real encoders (make.sh beside
// them; probe.txt holds what ffprobe says of each).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/chapters/qt.hpp"
#include "kestrum_scan/codec.hpp"
#include "kestrum_scan/duration.hpp"
#include "kestrum_scan/duration/mkv.hpp"
#include "kestrum_scan/tags/mkv.hpp"
#include "media_util.hpp"

namespace {

using kestrum_scan::chapters::Chapter;
using media_test::fixture;

// One fixture and the whole seconds expected of it. An empty value means that no length may be
// reported, which is not the same as 0.
struct LengthCase {
    const char* file;
    std::optional<std::uint32_t> seconds;  // ffprobe's duration rounded half up
};

class Length : public testing::TestWithParam<LengthCase> {};

// Compares optionals, so a missing length where one is expected fails just like a wrong number,
// and so does a guess where none is expected.
TEST_P(Length, MatchesFfprobe) {
    const auto& c = GetParam();
    EXPECT_EQ(kestrum_scan::duration::seconds(fixture(c.file)), c.seconds) << c.file;
}

// Rounding goes to the nearest second: 1.019 s gives 1, 2.616 s gives 3, and 3.500 s gives 4.
// Several fixtures sit at or just above the half, where cutting off the fraction would give 3
// instead of 4.
INSTANTIATE_TEST_SUITE_P(Fixtures, Length,
                         testing::Values(LengthCase{"chapters.mkv", 4},   // 3.521 s
                                         LengthCase{"chapters.webm", 4},  // 3.508 s
                                         LengthCase{"merged.mka", 3},     // 2.616 s
                                         LengthCase{"ac3.mp4", 1},        // 1.019 s
                                         LengthCase{"chapters.mp4", 4},   // 3.500 s, the half rounds up
                                         LengthCase{"chaptrack.mov", 4},  // 3.500 s
                                         LengthCase{"hevc.mp4", 1},
                                         LengthCase{"cbr.mp3", 4},        // 3.553 s, no Xing header
                                         LengthCase{"vbr.mp3", 4},        // 3.527 s, Xing frame count
                                         LengthCase{"chapters.mp3", 4},   // behind an ID3v2.4 tag
                                         LengthCase{"cuesheet.flac", 4},  // 4.000 s
                                         LengthCase{"comments.ogg", 4},   // 3.500 s
                                         LengthCase{"comments.opus", 4},  // 3.507 s
                                         LengthCase{"plain.wav", 4},      // 3.500 s
                                         LengthCase{"clip.avi", 1},       // 1.000 s
                                         LengthCase{"mp3.avi", 3},        // 2.700 s, MP3 audio beside the video
                                         // No Layer III frame pair: no length rather than one off by minutes.
                                         LengthCase{"adts.aac", std::nullopt}, LengthCase{"layer2.mp2", std::nullopt},
                                         // Fragmented without mvex/mehd: unknown, not 0 s.
                                         LengthCase{"frag.mp4", std::nullopt}));

// Starts are compared exactly, without tolerance, so a parser that is one millisecond off fails.
struct ChapterCase {
    const char* file;
    std::vector<Chapter> chapters;  // ffprobe's starts, in whole milliseconds
};

class Chapters : public testing::TestWithParam<ChapterCase> {};

// A file without chapters gives an empty list, as plain.wav and vbr.mp3 show; the list is compared
// in order, titles included.
TEST_P(Chapters, MatchFfprobe) {
    const auto& c = GetParam();
    EXPECT_EQ(kestrum_scan::chapters::read(fixture(c.file)), c.chapters) << c.file;
}

// Shared by the five fixtures that carry the same chapters in different containers, and by the
// QuickTime test below. The odd start of 2345 ms shows up a reader that works in whole seconds or
// tenths.
const std::vector<Chapter> three{{"Opening", 0}, {"Middle part", 1200}, {"Ending", 2345}};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Chapters,
    testing::Values(ChapterCase{"chapters.mkv", three}, ChapterCase{"chapters.webm", three},
                    ChapterCase{"chapters.mp4", three},                                       // Nero list
                    ChapterCase{"chaptrack.mov", three}, ChapterCase{"chapters.mp3", three},  // CHAP frames
                    ChapterCase{"merged.mka", {{"Intro", 0}, {"Verse", 1500}}},
                    ChapterCase{"cuesheet.flac", {{"Chapter 1", 0}, {"Chapter 2", 1493}, {"Chapter 3", 2666}}},
                    ChapterCase{"comments.ogg", {{"One", 0}, {"Two", 1250}}},
                    // ffprobe shifts Opus chapter times by the pre-skip; the comments say 0 and 2.5 s.
                    ChapterCase{"comments.opus", {{"First", 0}, {"Second", 2500}}},
                    ChapterCase{"beside/Album.flac", {{"First", 0}, {"Guest - Second", 2200}}},
                    ChapterCase{"plain.wav", {}}, ChapterCase{"vbr.mp3", {}}));

// Calls both QuickTime readers directly. Through chapters::read one source could hide a failure of
// the other, as either alone gives the right list.
TEST(QuickTimeChapters, FfmpegWritesBothTheNeroListAndTheChapterTrack) {
    for (const char* name : {"chapters.mp4", "chaptrack.mov"}) {
        auto src = kestrum_scan::tags::Src::open(fixture(name));
        ASSERT_TRUE(src);
        auto nero = kestrum_scan::chapters::qt::nero(*src);
        auto track = kestrum_scan::chapters::qt::read(*src);
        // Both results are dereferenced below, so an absent one has to end the test here.
        ASSERT_TRUE(nero) << name;
        ASSERT_TRUE(track) << name;
        EXPECT_EQ(*nero, three) << name;
        EXPECT_EQ(*track, three) << name;
    }
}

// A warning pairs what was found with what to use instead. For an AVI file the container is named,
// for the others the codec, and the advice follows the stream at fault: AC-3 sound asks for AAC
// audio and leaves the video alone.
TEST(CodecWarning, NamesBrowserUnfriendlyVideos) {
    using W = kestrum_scan::codec::Warning;
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("clip.avi")), (W{"AVI", "H.264 video in .mp4"}));
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("hevc.mp4")), (W{"HEVC", "H.264 video in .mp4"}));
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("mpeg2.mp4")), (W{"MPEG-2", "H.264 video in .mp4"}));
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("ac3.mp4")), (W{"AC-3", "AAC audio"}));
    // No value means nothing to warn about; that holds for an MP3 without video as well.
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("chapters.mp4")), std::nullopt);
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("chapters.mkv")), std::nullopt);
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("chapters.webm")), std::nullopt);
    EXPECT_EQ(kestrum_scan::codec::poor(fixture("vbr.mp3")), std::nullopt);
}

// Matroska can hold tags for the album and for the track in one file, and the title, artist and
// number must come from the track's. The picture is kept as an offset into the file, not as bytes.
TEST(MatroskaTags, TrackLevelBeatsAlbumLevelAndCoverNameWins) {
    auto src = kestrum_scan::tags::Src::open(fixture("merged.mka"));
    ASSERT_TRUE(src);
    auto tags = kestrum_scan::tags::mkv::read(*src);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->title, "The Song");
    EXPECT_EQ(tags->artist, "Some Band");
    EXPECT_EQ(tags->track, 7u);
    ASSERT_TRUE(tags->picture);
    EXPECT_EQ(tags->picture->mime, "image/jpeg");
    // The locator points at the JPEG's own bytes.
    auto bytes = src->exact(tags->picture->offset, 2);
    ASSERT_TRUE(bytes);
    // FF D8 opens every JPEG, so these two bytes show that the offset skips the attachment's own
    // header.
    EXPECT_EQ(*bytes, "\xFF\xD8");
}

// The seek index lists where top-level elements lie, so tags can be reached without walking
// through the media data before them.
TEST(MatroskaTags, FfmpegGlobalTitleFoundThroughSeekIndex) {
    auto src = kestrum_scan::tags::Src::open(fixture("chapters.mkv"));
    ASSERT_TRUE(src);
    auto tags = kestrum_scan::tags::mkv::read(*src);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->title, "Chaptered");
    // With no cover attached the picture stays empty instead of pointing at nothing.
    EXPECT_EQ(tags->picture, std::nullopt);
}

}  // namespace
