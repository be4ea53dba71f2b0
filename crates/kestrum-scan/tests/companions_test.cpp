/*
 * Checks how the files beside a recording are matched to it by name: lyrics, subtitles, covers and
 * posters, and how subtitle text is turned into WebVTT. The tests work on strings and on tables
 * from a folder to its file names, so nothing is written to disk. Most matching rests on the stem,
 * the name without its last extension.
 */
#include <gtest/gtest.h>

#include "kestrum_scan/covers.hpp"
#include "kestrum_scan/entry.hpp"
#include "kestrum_scan/lyrics.hpp"
#include "kestrum_scan/poster.hpp"
#include "kestrum_scan/subs.hpp"

namespace {

namespace covers = kestrum_scan::covers;
namespace lyrics = kestrum_scan::lyrics;
namespace poster = kestrum_scan::poster;
namespace subs = kestrum_scan::subs;
using kestrum_scan::Folders;
using kestrum_scan::entry::Entry;
using kestrum_scan::entry::Kind;

Entry video(const std::string& path) {
    Entry e;
    e.path = path;
    e.section = Kind::Video;
    e.kind = Kind::Video;
    return e;
}

TEST(Extensions, LrcAndSubtitleTests) {
    EXPECT_TRUE(lyrics::is_lrc("a.lrc"));
    EXPECT_TRUE(lyrics::is_lrc("a.LrC"));
    // A bare "lrc" has no extension, and below just the last extension counts, so "a.srt.bak" is
    // no subtitle.
    EXPECT_FALSE(lyrics::is_lrc("lrc"));
    EXPECT_FALSE(lyrics::is_lrc("a.lrcx"));
    EXPECT_TRUE(subs::is_sub("a.SRT"));
    EXPECT_TRUE(subs::is_sub("a.en.vtt"));
    EXPECT_FALSE(subs::is_sub("a.srt.bak"));
    EXPECT_FALSE(subs::is_sub("srt"));
    EXPECT_EQ(subs::stem("a.b.c"), "a.b");
    EXPECT_EQ(subs::stem("abc"), "abc");
    EXPECT_EQ(subs::stem(".srt"), "");
}

TEST(Covers, RankThenPathAndPostersNeverCount) {
    EXPECT_EQ(covers::cover_rank("COVER.jpg"), 0);
    EXPECT_EQ(covers::cover_rank("Folder.png"), 1);
    EXPECT_EQ(covers::cover_rank("front.webp"), 2);
    EXPECT_EQ(covers::cover_rank("back.jpg"), 9);
    // A lower rank is better and 9 stands for any other name. The whole stem has to match, so
    // "cover.front" gets no credit for either word.
    EXPECT_EQ(covers::cover_rank("cover.front.jpg"), 9);

    // In A/B rank 0 beats the front.jpg listed before it. In A/C both rank 9, so the smaller path
    // wins. In F both images belong to the film as posters, which leaves no cover and no entry; in
    // G one image remains.
    const Folders images{
        {"media/music/A/B", {"front.jpg", "Cover.PNG", "back.jpg"}},
        {"media/music/A/C", {"b.jpg", "a.jpg"}},
        {"media/video/F", {"Film.jpg", "Film-poster.jpg"}},
        {"media/video/G", {"Film.jpg", "cover.jpg"}},
    };
    const std::vector<Entry> entries{video("media/video/F/Film.mkv"), video("media/video/G/Film.mkv")};
    const auto picked = covers::pick(entries, images);
    const std::map<std::string, std::string, std::less<>> want{
        {"media/music/A/B", "media/music/A/B/Cover.PNG"},
        {"media/music/A/C", "media/music/A/C/a.jpg"},
        {"media/video/G", "media/video/G/cover.jpg"},
    };
    EXPECT_EQ(picked, want);
}

TEST(Covers, FetchedCoverPath) {
    EXPECT_EQ(covers::cached_cover("media/music/A/B"), "cache/covers/music/A/B/front.jpg");
    // A leading "media/" is dropped from the cache path; any other folder is kept whole.
    EXPECT_EQ(covers::cached_cover("other/X"), "cache/covers/other/X/front.jpg");
}

TEST(Lyrics, SameStemExactlySmallestName) {
    const Folders table{{"media/music/A/B", {"Song.lrc", "Song.LRC", "song.lrc", "Song.en.lrc"}}};
    // Case matters in the stem but not in the extension, so two names remain, and "Song.LRC" is
    // the smaller because capitals sort first. The stem of "Song.en.lrc" is "Song.en", which does
    // not match.
    EXPECT_EQ(lyrics::for_audio("media/music/A/B/Song.mp3", table), "media/music/A/B/Song.LRC");
    EXPECT_EQ(lyrics::for_audio("media/music/A/B/Other.mp3", table), std::nullopt);
    EXPECT_EQ(lyrics::for_audio("media/music/A/C/Song.mp3", table), std::nullopt);
}

TEST(Subtitles, LanguageFromTheNameSorted) {
    const Folders table{
        {"media/video/F",
         {"Film.en.srt", "Filmography.srt", "Film.srt", "Film.de.vtt", "Film.pt.BR.vtt", "Film..srt", "film.srt"}}};
    const auto got = subs::for_video("media/video/F/Film.mkv", table);
    // The language is what stands between the stem's dot and the extension, so "Filmography.srt"
    // is out and "pt.BR" stays whole. Sorting is by language, then path: "Film..srt" precedes
    // "Film.srt" because a dot sorts before "s".
    const std::vector<subs::Sub> want{
        {"", "media/video/F/Film..srt"},           {"", "media/video/F/Film.srt"},
        {"de", "media/video/F/Film.de.vtt"},       {"en", "media/video/F/Film.en.srt"},
        {"pt.BR", "media/video/F/Film.pt.BR.vtt"},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(subs::for_video("media/video/G/Film.mkv", table).empty());
}

TEST(Posters, BaseAndChoice) {
    EXPECT_EQ(poster::base("Film-poster.jpg"), "Film");
    EXPECT_EQ(poster::base("Film.POSTER.png"), "Film");
    EXPECT_EQ(poster::base("Film.jpg"), "Film");
    // Removing the suffix would leave nothing, so here it stays part of the name.
    EXPECT_EQ(poster::base("-poster.jpg"), "-poster");
    EXPECT_EQ(poster::base("x-poster.jpg"), "x");

    Folders images{{"media/video/F", {"Film.poster.png", "Film-poster.jpg", "Film.jpg", "Other.jpg"}}};
    // The plain name is preferred, not just sorted first: "Film-poster.jpg" is bytewise smaller
    // than "Film.jpg".
    EXPECT_EQ(poster::for_video("media/video/F/Film.mkv", images), "media/video/F/Film.jpg");
    images["media/video/F"] = {"Film.poster.png", "Film-poster.jpg"};
    EXPECT_EQ(poster::for_video("media/video/F/Film.mkv", images), "media/video/F/Film-poster.jpg");
    EXPECT_EQ(poster::for_video("media/video/F/None.mkv", images), std::nullopt);

    const std::set<std::string, std::less<>> stems{"Film"};
    EXPECT_TRUE(poster::is_poster("Film-Poster.JPG", stems));
    EXPECT_FALSE(poster::is_poster("cover.jpg", stems));
}

TEST(WebVtt, SrtGetsHeadAndDotsInTimingLines) {
    const std::string srt =
        "\xEF\xBB\xBF\xEF\xBB\xBF"
        "1\r\n00:00:01,500 --> 00:00:03,000\r\nHello, world\r\n\r\n2\r\n00:00:04,000 --> "
        "00:00:05,250\r\nBye";
    EXPECT_EQ(subs::to_vtt("Film.en.SRT", srt),
              "WEBVTT\n\n1\n00:00:01.500 --> 00:00:03.000\nHello, world\n\n2\n00:00:04.000 --> 00:00:05.250\nBye\n");
    EXPECT_EQ(subs::to_vtt("a.srt", "x\n"), "WEBVTT\n\nx\n");
    EXPECT_EQ(subs::to_vtt("a.srt", ""), "WEBVTT\n\n");
    // A carriage return without a line feed is text, not a line end, and stays.
    EXPECT_EQ(subs::to_vtt("a.srt", "lone\rcr\n"), "WEBVTT\n\nlone\rcr\n");
}

TEST(WebVtt, OtherNamesAreOnlyNormalised) {
    const std::string vtt = "\xEF\xBB\xBFWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\na,b";
    EXPECT_EQ(subs::to_vtt("Film.vtt", vtt), "WEBVTT\n\n00:01.000 --> 00:02.000\na,b");
    EXPECT_EQ(subs::to_vtt("song.lrc", "[00:01.00]x,y\r\n"), "[00:01.00]x,y\n");
    // "srt" alone is a name without an extension, so nothing is converted. Under a real .srt name
    // the arrow is enough to mark a timing line, even when the numbers are no valid times.
    EXPECT_EQ(subs::to_vtt("srt", "1,2 --> 3,4"), "1,2 --> 3,4");
    EXPECT_EQ(subs::to_vtt("media/video/F/Film.srt", "1,2 --> 3,4"), "WEBVTT\n\n1.2 --> 3.4\n");
}

}  // namespace
