// The tag record's key table, gains and numbers, the read window and the container sniffing.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrum_scan/tags.hpp"
#include "tags_test_util.hpp"

namespace {

namespace tags = kestrum_scan::tags;
using namespace tagtest;

// A slot keeps the first value that fills it, and a value that trims to nothing does not count.
// Keys match in any case, but spaces around a key are kept, so " TITLE" matches no slot.
TEST(TagsSet, KeysAreUpperCasedAndWholeValuesTrimmed) {
    tags::Tags t;
    t.set(" TITLE", "ignored: the key is not trimmed");
    t.set("title", std::string(" \t\0\xEF\xBB\xBF", 6));  // only trim characters
    EXPECT_FALSE(t.title);
    t.set("title", std::string("\xEF\xBB\xBF Song \0", 10));
    t.set("TITLE", "Later");
    EXPECT_EQ(t.title, "Song");
    t.set("Album Artist", "Band");
    t.set("ALBUMARTIST", "Other");
    EXPECT_EQ(t.album_artist, "Band");
    t.set("unsynced lyrics", "La la");
    EXPECT_EQ(t.lyrics, "La la");
    // GENRE has no slot. Comparing the whole record with one built by hand shows that no refused
    // value ended up in some other field.
    t.set("GENRE", "Rock");
    tags::Tags only;
    only.title = "Song";
    only.album_artist = "Band";
    only.lyrics = "La la";
    EXPECT_EQ(t, only);
}

TEST(TagsSet, ValuesThatDoNotParseLeaveTheSlotOpen) {
    tags::Tags t;
    t.set("TRACKNUMBER", "0/10");
    EXPECT_FALSE(t.track);
    t.set("TRACKNUMBER", "4");
    t.set("TRACKNUMBER", "5");
    EXPECT_EQ(t.track, 4u);
    t.set("REPLAYGAIN_TRACK_GAIN", "abc");
    EXPECT_FALSE(t.track_gain);
    // The failed ReplayGain value left the slot open, so the R128 key can fill the same one. It
    // counts in 1/256 dB and has 5 dB added: -512 / 256 + 5 = 3 dB, stored as 300 hundredths.
    t.set("R128_TRACK_GAIN", "-512");
    EXPECT_EQ(t.track_gain, 300);
    t.set("ITUNNORM", "000003E8");
    EXPECT_FALSE(t.sound_check_gain);
    // Two hexadecimal words are enough and the junk after them is ignored. 0x3E8 is 1000, the
    // level that stands for no change, so the gain is 0 rather than unset.
    t.set("ITUNNORM", " 000003E8\t 00000000 zz");
    EXPECT_EQ(t.sound_check_gain, 0);
}

// Only the part before the slash counts, trimmed and with at most one plus sign, and it must lie
// between 1 and 4294967295. What follows the slash is not checked, so " 9 /x" gives 9.
TEST(TagsSet, NumberRule) {
    struct Case {
        const char* value;
        std::optional<std::uint32_t> want;
    } cases[] = {{"3/12", 3},
                 {"+7", 7},
                 {" 9 /x", 9},
                 {"4294967295", 4294967295u},
                 {"4294967296", std::nullopt},
                 {"+", std::nullopt},
                 {"-1", std::nullopt},
                 {"0", std::nullopt},
                 {"1a", std::nullopt},
                 {"++1", std::nullopt},
                 {"/3", std::nullopt}};
    for (const auto& c : cases) {
        // Each case needs a fresh record, since a filled slot would hide the later values.
        tags::Tags t;
        t.set("DISCNUMBER", c.value);
        EXPECT_EQ(t.disc, c.want) << c.value;
    }
}

// Gains are hundredths of a dB, rounded half away from zero: -.125 dB is -12.5 and becomes -13.
// The 60 dB limit applies before rounding, so 60.004 is refused although it would round to an
// allowed 6000.
TEST(TagsSet, GainRule) {
    struct Case {
        const char* key;
        const char* value;
        std::optional<std::int32_t> want;
    } cases[] = {
        {"REPLAYGAIN_TRACK_GAIN", "-6.5 dB", -650},
        {"REPLAYGAIN_TRACK_GAIN", "+3 db", 300},
        {"REPLAYGAIN_TRACK_GAIN", "60.01 dB", std::nullopt},
        {"REPLAYGAIN_TRACK_GAIN", "60", 6000},
        {"REPLAYGAIN_TRACK_GAIN", "-60 DB", -6000},
        {"REPLAYGAIN_TRACK_GAIN", "60.004", std::nullopt},
        {"REPLAYGAIN_TRACK_GAIN", "1e1", 1000},
        {"REPLAYGAIN_TRACK_GAIN", "-.125", -13},
        {"REPLAYGAIN_TRACK_GAIN", "0.005", 1},
        {"REPLAYGAIN_TRACK_GAIN", "inf", std::nullopt},
        {"REPLAYGAIN_TRACK_GAIN", "nan", std::nullopt},
        {"REPLAYGAIN_TRACK_GAIN", "+-3", std::nullopt},
        {"REPLAYGAIN_TRACK_GAIN", "dB", std::nullopt},
        {"REPLAYGAIN_TRACK_GAIN", "0x10", std::nullopt},
        {"R128_TRACK_GAIN", "-1280", 0},
        {"R128_TRACK_GAIN", "0", 500},
        {"R128_TRACK_GAIN", "+256", 600},
        {"R128_TRACK_GAIN", "32768", std::nullopt},
        {"R128_TRACK_GAIN", "-", std::nullopt},
        {"R128_TRACK_GAIN", "1.5", std::nullopt},
        {"R128_ALBUM_GAIN", "-2560", -500},
    };
    for (const auto& c : cases) EXPECT_EQ(tags::set::gain(c.key, c.value), c.want) << c.key << " " << c.value;
    tags::Tags t;
    t.set("r128_album_gain", "-32768");  // -128 + 5 dB is beyond 60 dB
    EXPECT_FALSE(t.album_gain);
}

TEST(TagsSet, UserDefinedItemsAreUnwrappedOnce) {
    tags::Tags t;
    t.set("TXXX", std::string("REPLAYGAIN_ALBUM_GAIN\0-2.00 dB", 30));
    EXPECT_EQ(t.album_gain, -200);
    // Unwrapping gives the key TXXX with the rest as its value. That key is not unwrapped a second
    // time, so the title stays empty.
    t.set("TXXX", std::string("TXXX\0TITLE\0nested", 17));
    EXPECT_FALSE(t.title);
    t.set("TXXX", "no separator");
    // A value made of thousands of nested items must neither recurse nor store anything.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += std::string("TXXX\0", 5);
    t.set("TXXX", deep + "TITLE");
    EXPECT_FALSE(t.title);
    tags::Tags only;
    only.album_gain = -200;
    EXPECT_EQ(t, only);
}

TEST(TagsSet, InvalidUtf8IsRepaired) {
    tags::Tags t;
    t.set("ARTIST", "A\xFF\xC3");
    EXPECT_EQ(t.artist, "A\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Src, ReadsAreBoundedByTheWindowAndOneMebibyte) {
    std::string big(0x100000 + 100, 'x');
    big[0x100000] = 'y';
    TempFile f(big);
    auto s = f.src();
    EXPECT_EQ(s.size, big.size());
    EXPECT_EQ(s.at(0, UINT64_MAX)->size(), 0x100000u);
    // The file does hold this many bytes. It is the one-mebibyte limit that fails the call,
    // because exact may not shorten a read the way at does.
    EXPECT_FALSE(s.exact(0, 0x100001));
    // An offset right at the end gives an empty read; one byte further is a failure.
    EXPECT_EQ(s.at(big.size(), 10), "");
    EXPECT_FALSE(s.at(big.size() + 1, 1));
    EXPECT_EQ(s.at(big.size() - 2, 10)->size(), 2u);
    EXPECT_EQ(s.exact(0x100000, 1), "y");
    auto v = s.view(0x100000, 3);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->at(0, 10), "yxx");
    // A view is not bounded by its parent: past the end of the file a read simply fails.
    auto past = s.view(big.size() - 1, 10);
    ASSERT_TRUE(past);
    EXPECT_FALSE(past->at(0, 10));
    // A window that claims more than the file holds fails instead of returning short data.
    s.size = big.size() + 50;
    EXPECT_FALSE(s.at(big.size() - 10, 20));
}

TEST(Src, ReadAheadServesNeighbouringReads) {
    TempFile f(std::string(200000, 'a') + "b");
    auto s = f.src();
    // The counter keeps running between tests, so only the difference counts. The loop covers the
    // first 10000 bytes in order.
    auto before = tags::reads_done();
    for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_TRUE(s.exact(i * 10, 10));
    EXPECT_EQ(tags::reads_done() - before, 1u);
    EXPECT_EQ(s.exact(200000, 1), "b");
    // This starts one byte before the previous read, so data buffered from offset 200000 on cannot
    // answer it alone.
    EXPECT_EQ(s.exact(199999, 2), "ab");
}

TEST(From, ShortOrUnknownHeadsGiveNothing) {
    EXPECT_FALSE(from_bytes(""));
    EXPECT_FALSE(from_bytes("ID3"));
    EXPECT_FALSE(from_bytes(std::string(1000, '\x1A')));
    EXPECT_FALSE(from_bytes("\x1A\x45\xDF\xA3 not really matroska"));
    EXPECT_FALSE(tags::read("/nonexistent/kq-file.mp3"));
    EXPECT_FALSE(tags::picture("/nonexistent/kq-file.mp3"));
}

// Opening a pipe for reading would wait for a writer. The helper passes a call only when it
// returns on its own within two seconds, and it removes the pipe afterwards, so both checks can
// use the same path.
TEST(From, NamedPipesAreNotOpened) {
    const auto pipe = fs::path(testing::TempDir()) / ("kq-tags-pipe-" + std::to_string(::getpid()) + ".mp3");
    EXPECT_TRUE(true_beside_a_pipe(pipe, [&] { return !tags::Src::open(pipe); }));
    EXPECT_TRUE(true_beside_a_pipe(pipe, [&] { return !tags::picture(pipe); }));
}

TEST(From, Id3HeadWinsOverFtyp) {
    // "ID3" at 0 and "ftyp" at 4: the ID3 path, which finds the tail ID3v1 title.
    std::string v1 = "TAG" + std::string("Tail", 4) + std::string(26, '\0') + std::string(95, '\0');
    ASSERT_EQ(v1.size(), 128u);
    // The literal is split because f is a hexadecimal digit and would be drawn into the escape
    // before it. Read as an ID3v2 header, "ftyp" covers the revision, the flags and two size
    // bytes, so the tag claims far more than the file's 336 bytes.
    std::string head =
        "ID3\x03"
        "ftyp" +
        std::string(200, '\0');
    auto t = from_bytes(head + v1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "Tail");
}

TEST(Reads, LargeCoversCostAtMostThreeReads) {
    const std::string cover(200000, '\xCD');
    const std::string audio(300000, '\xFF');
    std::string v1 = "TAG" + std::string(125, '\0');
    std::string mp3 =
        tag(3, text_frame(3, "TIT2", "T") + frame(3, "APIC", std::string("\0image/jpeg\0\x03\0", 14) + cover), 0,
            2048) +
        audio + v1;
    // A FLAC block header holds the type in its low 7 bits, the top bit to mark the last block,
    // and a 24-bit big-endian length.
    auto block = [](int type, std::string_view body, bool last) {
        return std::string(1, static_cast<char>(type | (last ? 0x80 : 0))) +
               be24(static_cast<std::uint32_t>(body.size())) + std::string(body);
    };
    // Vorbis comment lengths are little-endian, unlike the other FLAC fields: an empty vendor
    // string, then one entry of 7 bytes.
    std::string vc = le32(0) + le32(1) + le32(7) + "TITLE=T";
    std::string pic = be32(3) + be32(10) + "image/jpeg" + be32(0) + std::string(16, '\0') + be32(200000) + cover;
    std::string flac = "fLaC" + block(0, std::string(34, '\0'), false) + block(4, vc, false) + block(6, pic, false) +
                       block(1, std::string(4096, '\0'), true) + audio;
    for (const auto* file : {&mp3, &flac}) {
        TempFile f(*file);
        auto before = tags::reads_done();
        auto t = tags::read(f.path());
        ASSERT_TRUE(t && t->title && t->picture);
        EXPECT_LE(tags::reads_done() - before, 3u);
    }
}

TEST(Picture, IsCappedAtSixteenMebibytes) {
    std::string apic = std::string("\0image/jpeg\0\x03\0", 14) + std::string(17 * 0x100000, '\xAB');
    auto file = tag(3, frame(3, "APIC", apic));
    TempFile f(file);
    auto t = tags::read(f.path());
    ASSERT_TRUE(t && t->picture);
    // The image follows 10 bytes of tag header, 10 of frame header and 14 of APIC fields:
    // encoding, MIME type with its NUL, picture type and empty description.
    EXPECT_EQ(t->picture->offset, 10u + 10u + 14u);
    // The record keeps the full length; the cap applies only to the bytes that picture returns.
    EXPECT_EQ(t->picture->length, 17u * 0x100000u);
    auto p = tags::picture(f.path());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, "image/jpeg");
    EXPECT_EQ(p->second.size(), 16u * 0x100000u);
    EXPECT_EQ(p->second.find_first_not_of('\xAB'), std::string::npos);
}

}  // namespace
