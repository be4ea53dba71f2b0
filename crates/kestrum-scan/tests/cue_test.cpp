// CUE sheets: the text parser, the sheet beside a file, APEv2 and FLAC CUESHEET sources.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrum_scan/chapters/ape.hpp"
#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/chapters/flac.hpp"
#include "media_util.hpp"

namespace {

namespace cue = kestrum_scan::chapters::cue;
using kestrum_scan::chapters::Chapter;
using namespace media_test;

// Times are minutes:seconds:frames with 75 frames to the second, and the milliseconds are cut, not
// rounded: 03:15:37 is 195 s plus 37 x 1000 / 75 = 493 ms, and 07:02:74 ends in 986, not 987.
TEST(CueParse, IndexTimesAndTitles) {
    const std::string sheet =
        "\xEF\xBB\xBFREM GENRE Rock\r\n"
        "PERFORMER \"A\"\r\n"
        "TITLE \"The Album\"\r\n"
        "FILE \"album.wav\" WAVE\n"
        "  TRACK 01 AUDIO\n"
        "    title \"One\"\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n"
        "    TITLE \"Two\n"
        "    PERFORMER \"B\"\n"
        "    INDEX 00 03:13:00\n"
        "    INDEX 01 03:15:37\n"
        "    INDEX 01 09:00:00\n"
        "  TRACK 03 AUDIO\n"
        "    TITLE \"Three\"\n"
        "    PERFORMER A\n"
        "    INDEX 01 07:02:74\n"
        "  TRACK 04 AUDIO\n"
        "    INDEX 00 08:00:00\n"
        "  TRACK 05 AUDIO\n"
        "    PERFORMER \"C\"\n"
        "    INDEX 01 00:60:00\n"
        "    INDEX 01 00:00:75\n"
        "    INDEX 01 1:2:3:4\n"
        "    INDEX 01 +10 : 00 : 01\n";
    // Track 2 gets its performer in front because B differs from the sheet's A; track 3 repeats A
    // and gets none. Its first INDEX 01 wins over 09:00:00. Track 4 has no INDEX 01 and is
    // dropped. Track 5 skips 60 seconds, 75 frames and a four-part time, then takes the last line:
    // 600 s plus 13 ms. Without a title its performer is not used either.
    EXPECT_EQ(cue::parse(sheet, "album.wav"),
              (std::vector<Chapter>{{"One", 0}, {"B - Two", 195493}, {"Three", 422986}, {"", 600013}}));
}

TEST(CueParse, MultiFileSheetsKeepTheTracksOfTheMediaFile) {
    const std::string sheet =
        "FILE \"C:\\rips\\cd1.wav\" WAVE\nTRACK 01 AUDIO\nTITLE a\nINDEX 01 00:00:00\n"
        "FILE \"discs/cd2.wav\" WAVE\nTRACK 02 AUDIO\nTITLE b\nINDEX 01 00:01:00\n"
        "TRACK 03 AUDIO\nTITLE c\nINDEX 01 00:02:00\n";
    // Folders and letter case are ignored when FILE names are compared, and the times count from
    // the start of the matching file.
    EXPECT_EQ(cue::parse(sheet, "CD2.WAV"), (std::vector<Chapter>{{"b", 1000}, {"c", 2000}}));
    // Without a media name nothing tells which of the two files is meant, so no track is taken.
    EXPECT_TRUE(cue::parse(sheet, "").empty());
    // Two FILE lines naming one file, and an unquoted name with its type word.
    const std::string same =
        "FILE cd1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
        "FILE cd1.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n";
    // Both FILE lines name the same file, so there is no choice to make and the empty media name
    // does no harm.
    EXPECT_EQ(cue::parse(same, "").size(), 2u);
    const std::string unquoted =
        "FILE one.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
        "FILE two.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n";
    EXPECT_EQ(cue::parse(unquoted, "two.wav"), (std::vector<Chapter>{{"", 5000}}));
}

// The sheet's name must be the media file's full name or its stem, plus .cue at the very end. Case
// is ignored beyond ASCII too, as É against é shows.
TEST(CueMatches, NameOrStemFollowedByCue) {
    EXPECT_TRUE(cue::matches("Album.cue", "Album.flac"));
    EXPECT_TRUE(cue::matches("album.flac.cue", "Album.flac"));
    EXPECT_TRUE(cue::matches("ÉTÉ.CUE", "été.flac"));
    EXPECT_FALSE(cue::matches("Album.cue.txt", "Album.flac"));
    EXPECT_FALSE(cue::matches("Album2.cue", "Album.flac"));
    EXPECT_TRUE(cue::matches("noext.cue", "noext"));
    EXPECT_FALSE(cue::matches(".cue", "noext"));
}

// The FILE name x.flac matches none of the media files used below: a sheet with a single FILE line
// applies whatever name it gives.
const char* two_tracks = "FILE \"x.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n";

TEST(CueBeside, ReadsTheMatchingSheet) {
    Dir dir;
    const auto media = dir.write("Album.flac", "fLaC");
    EXPECT_EQ(cue::beside(media), std::nullopt);
    // The sheet is not valid UTF-8, so its E9 is read as Latin-1 and comes out as the two bytes C3
    // A9.
    dir.write("Album.cue", std::string("TRACK 01 AUDIO\nTITLE \"Caf\xE9\"\nINDEX 01 00:00:00\n"));  // Latin-1
    auto got = cue::beside(media);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<Chapter>{{"Caf\xC3\xA9", 0}}));
    // The full-name form wins over the stem form whatever the listing order.
    dir.write("album.FLAC.cue", "TRACK 01 AUDIO\nTITLE \"Full\"\nINDEX 01 00:00:00\n");
    got = cue::beside(media);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<Chapter>{{"Full", 0}}));
    EXPECT_EQ(cue::beside(dir.path() / "Other.flac"), std::nullopt);
    // The media file itself need not exist. For a name without extension only Album.cue fits, so
    // the album.FLAC.cue sheet does not take over here.
    EXPECT_EQ(cue::beside(dir.path() / "Album"), (std::vector<Chapter>{{"Caf\xC3\xA9", 0}}));
}

TEST(CueBeside, PassesOverOversizedSheetsFoldersAndLinks) {
    Dir dir;
    const auto media = dir.write("Album.flac", "fLaC");
    std::string big = two_tracks;
    // One byte over the limit of 262,144. The padding is blank lines, so size is the only reason
    // to refuse the sheet.
    big.resize(262145, '\n');
    dir.write("Album.flac.cue", big);
    std::filesystem::create_directory(dir.path() / "album.cue");
    EXPECT_EQ(cue::beside(media), std::nullopt);
    std::string fits = two_tracks;
    fits.resize(262144, '\n');
    // Exactly at the limit is still read, and the oversized sheet under the preferred full name
    // does not stop the search from reaching this one.
    dir.write("ALBUM.CUE", fits);
    auto got = cue::beside(media);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 2u);

    Dir other;
    const auto lone = other.write("Lone.flac", "fLaC");
    const auto target = other.write("target.txt", two_tracks);
    std::error_code ec;
    std::filesystem::create_symlink(target, other.path() / "Lone.cue", ec);
    // Some systems refuse to create links without extra rights; the check is then left out. The
    // target is a valid sheet, so only the link itself can cause the refusal.
    if (!ec) {
        EXPECT_EQ(cue::beside(lone), std::nullopt);
    }
}

// Builds an APEv2 tag with a footer and no header. Each item is value size, flags, key, a NUL and
// the value. The size in the footer counts the items and the 32 footer bytes, but nothing before
// them.
std::string ape_tag(const std::vector<std::tuple<std::string, std::uint32_t, std::string>>& items) {
    std::string body;
    for (const auto& [key, flags, value] : items)
        body += le(value.size(), 4) + le(flags, 4) + key + std::string(1, '\0') + value;
    const std::string footer =
        "APETAGEX" + le(2000, 4) + le(body.size() + 32, 4) + le(items.size(), 4) + le(0, 4) + std::string(8, '\0');
    return body + footer;
}

TEST(ApeCuesheet, ReadsTheTextItem) {
    Dir dir;
    const std::string audio(1000, '\0');
    // The key is matched in any letter case, and what follows the NUL inside the value must not
    // disturb the two chapters.
    auto got = kestrum_scan::chapters::ape::cuesheet(window(
        dir, audio + ape_tag({{"Title", 0, "x"}, {"Cuesheet", 0, std::string(two_tracks) + std::string("\0junk", 5)}}),
        "a"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 2u);
    // Behind an ID3v1 tag too.
    std::string v1 = "TAG";
    // An ID3v1 tag is always 128 bytes at the end of the file, so the APE footer has to be looked
    // for in front of it.
    v1.resize(128, ' ');
    EXPECT_TRUE(
        kestrum_scan::chapters::ape::cuesheet(window(dir, audio + ape_tag({{"CUESHEET", 0, two_tracks}}) + v1, "b")));
    // Flag value 2 marks the item as binary, not text, so its content is not parsed although it is
    // a good sheet.
    EXPECT_FALSE(
        kestrum_scan::chapters::ape::cuesheet(window(dir, audio + ape_tag({{"CUESHEET", 2, two_tracks}}), "c")));
    EXPECT_FALSE(kestrum_scan::chapters::ape::cuesheet(window(dir, audio, "d")));
}

// A FLAC file with a STREAMINFO block and a CUESHEET block of the given tracks
// (offset, number, index points as (offset, number)).
struct CueTrack {
    // Counted in samples from the start of the audio; the offsets in points are relative to this
    // one.
    std::uint64_t offset;
    std::uint8_t number;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> points;
};

// A non-zero cut drops that many bytes from the end of the CUESHEET block. The block header is
// written from the shortened size, so the file stays well formed and only the last track runs out
// of data.
std::string flac_with_cuesheet(std::uint32_t rate, const std::vector<CueTrack>& tracks, std::size_t cut = 0) {
    // The sample rate is the 20 bits after the first 10 bytes of STREAMINFO, hence the shift by 12
    // within 32 bits.
    std::string info = std::string(10, '\0') + be(std::uint64_t{rate} << 12, 4);
    info.resize(34, '\0');
    // Catalogue number, lead-in length, then flags and reserved bytes; the track count follows at
    // byte 395.
    std::string cs = std::string(128, '\0') + be(0, 8) + std::string(259, '\0');
    cs.push_back(static_cast<char>(tracks.size()));
    for (const auto& t : tracks) {
        cs += be(t.offset, 8) + std::string(1, static_cast<char>(t.number)) + std::string(26, '\0');
        cs.push_back(static_cast<char>(t.points.size()));
        for (auto [o, n] : t.points) cs += be(o, 8) + std::string(1, static_cast<char>(n)) + std::string(3, '\0');
    }
    if (cut) cs.resize(cs.size() - cut);
    // The explicit length keeps the zero type byte, which a plain literal would lose. 0x85 is the
    // last-block flag 0x80 plus block type 5, CUESHEET.
    return "fLaC" + std::string("\x00", 1) + be(34, 3) + info + "\x85" + be(cs.size(), 3) + cs;
}

TEST(FlacCuesheet, TrackOffsetPlusIndexOneInMilliseconds) {
    Dir dir;
    // Track 2 starts at 44,100 + 588 = 44,688 samples, which is 1,013 ms at 44,100 Hz; its index 0
    // is passed over. Track 170 is the lead-out and makes no chapter.
    const std::vector<CueTrack> tracks{{0, 1, {{0, 1}}}, {44100, 2, {{0, 0}, {588, 1}}}, {88200, 170, {{0, 1}}}};
    auto got = kestrum_scan::chapters::flac::cuesheet(window(dir, flac_with_cuesheet(44100, tracks), "a"));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<Chapter>{{"", 0}, {"", 1013}}));
    // A last track that runs past the block loses every chapter; no rate, no chapters.
    EXPECT_FALSE(kestrum_scan::chapters::flac::cuesheet(window(dir, flac_with_cuesheet(44100, tracks, 5), "b")));
    EXPECT_FALSE(kestrum_scan::chapters::flac::cuesheet(window(dir, flac_with_cuesheet(0, tracks), "c")));
    // The sum of the two offsets would wrap round to 1 and pass for a chapter at the very start.
    const std::vector<CueTrack> overflow{{UINT64_MAX, 1, {{2, 1}}}};
    EXPECT_FALSE(kestrum_scan::chapters::flac::cuesheet(window(dir, flac_with_cuesheet(44100, overflow), "d")));
}

}  // namespace
