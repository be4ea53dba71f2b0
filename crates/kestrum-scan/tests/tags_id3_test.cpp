// ID3v2.2/2.3/2.4, ID3v1 and APE tags from hand-built bytes (malformed and corner cases).
#include <gtest/gtest.h>

#include "kestrum_scan/tags.hpp"
#include "kestrum_scan/tags/id3.hpp"
#include "kestrum_scan/tags/id3_old.hpp"
#include "tags_test_util.hpp"

namespace {

namespace tags = kestrum_scan::tags;
namespace id3 = kestrum_scan::tags::id3;
using namespace tagtest;

// Builds the body of an APIC frame: encoding byte 0, MIME type, picture type, description, image
// bytes. The image comes last with nothing after it, so a located picture should run exactly to
// the end of the body.
std::string apic(std::string_view mime, std::string_view data, char type = 3) {
    return std::string(1, '\0') + nul(std::string(mime)) + type + nul("desc") + std::string(data);
}

// Calls id3::read directly, so what comes back is that reader's own answer. Tests that also need
// ID3v2.2 or the tags at the end of a file use from_bytes instead.
std::optional<tags::Tags> id3_read(std::string_view bytes) {
    TempFile f(bytes);
    return id3::read(f.src());
}

// The first byte selects the encoding: 0 Latin-1, 1 UTF-16 with a byte order mark, 2 big-endian
// UTF-16, 3 UTF-8. Literals are split where a following letter would be taken as another hex
// digit, and lengths are given where zero bytes are part of the data.
TEST(Id3Decode, Encodings) {
    // With no encoding byte there is no value at all, which differs from an empty string.
    EXPECT_FALSE(id3::decode(""));
    EXPECT_EQ(id3::decode(std::string("\0\xE9t\xE9", 4)), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(id3::decode(std::string("\x01\xFF\xFE"
                                      "A\0",
                                      5)),
              "A");
    EXPECT_EQ(id3::decode(std::string("\x01\xFE\xFF\0A", 5)), "A");
    EXPECT_EQ(id3::decode(std::string("\x01"
                                      "A\0",
                                      3)),
              "A");                                            // no mark: little-endian
    EXPECT_EQ(id3::decode(std::string("\x02\0A\0", 4)), "A");  // odd trailing byte dropped
    // The little-endian units are D83D and DE00, a surrogate pair that joins into U+1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(id3::decode(std::string("\x01\x3D\xD8\x00\xDE", 5)), "\xF0\x9F\x98\x80");
    // D83D is followed by a plain letter instead of a low surrogate. Only the broken unit becomes
    // U+FFFD; the letter after it must survive.
    EXPECT_EQ(id3::decode(std::string("\x01\x3D\xD8"
                                      "A\0",
                                      5)),
              "\xEF\xBF\xBD"
              "A");  // lone surrogate
    EXPECT_EQ(id3::decode("\x03"
                          "a\xFF"),
              "a\xEF\xBF\xBD");
    // An unknown encoding byte does not discard the frame; the text after it is still returned.
    EXPECT_EQ(id3::decode("\x07"
                          "b"),
              "b");
    // text stops at the first terminator, so of several values in one frame the first is kept.
    EXPECT_EQ(id3::text(std::string("\0A\0B", 4)), "A");
    EXPECT_EQ(id3::utf16(std::string("\0A", 2), true), "A");
    // The mark FF FE overrides the big-endian argument, which matters only for input without a
    // mark, as in the check above.
    EXPECT_EQ(id3::utf16(std::string("\xFF\xFE"
                                     "A\0",
                                     4),
                         true),
              "A");
    // Each byte adds 7 bits: 0x7F << 7 | 0x7F is 0x3FFF.
    EXPECT_EQ(id3::synchsafe(std::string("\x7F\x7F", 2)), 0x3FFFu);
    EXPECT_EQ(id3::synchsafe(""), 0u);
}

TEST(Id3v2, TextFramesNumbersAndComments) {
    for (int ver : {3, 4}) {
        // The first COMM is an ordinary comment and must leave no trace; the second is recognised
        // by its iTunNORM description.
        std::string frames = text_frame(ver, "TIT2", std::string("A\0B", 3)) + text_frame(ver, "TRCK", "03/12") +
                             text_frame(ver, "TPOS", "0") + text_frame(ver, "TPE1", "Art") +
                             frame(ver, "COMM", std::string("\0eng\0ignored", 12)) +
                             frame(ver, "COMM", std::string("\0engiTunNORM\0 00000A2C 00000A2C", 31)) +
                             frame(ver, "TXXX", std::string("\0replaygain_album_gain\0-1.5 dB", 30));
        auto t = id3_read(tag(ver, frames, 0, 20));
        ASSERT_TRUE(t) << ver;
        EXPECT_EQ(t->title, "A");
        EXPECT_EQ(t->track, 3u);
        // A disc number of 0 counts as not set.
        EXPECT_FALSE(t->disc);
        EXPECT_EQ(t->artist, "Art");
        // Gains are in hundredths of a decibel. 0xA2C is 2604, and -10 * log10(2604 / 1000) is
        // about -4.156 dB, hence -416.
        EXPECT_EQ(t->sound_check_gain, -416);
        EXPECT_EQ(t->album_gain, -150);
        EXPECT_FALSE(t->track_gain);
    }
}

TEST(Id3v2, CompressedOrEncryptedTextIsSkippedAndDataLengthIndicatorRemoved) {
    // In version 4, flag 0x08 marks compression and 0x01 a four-byte length before the data. The
    // first title must be passed over without claiming the field, and the second must lose its
    // four length bytes before the encoding byte is read.
    std::string frames = frame(4, "TIT2", std::string("\0garbage", 8), 0x08) +
                         frame(4, "TIT2", std::string("\0\0\0\x05\0Real", 9), 0x01) +
                         frame(3, "TPE1", std::string("\0xx", 3), 0x00);
    auto t = id3_read(tag(4, frames));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "Real");
    // Version 3 uses different bits: here 0x80 is the compression flag.
    auto v3 = id3_read(tag(3, frame(3, "TIT2", std::string("\0zz", 3), 0x80) + text_frame(3, "TIT2", "Ok")));
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->title, "Ok");
}

// Short or misspelt types are mapped to a proper one, while Image/JPEG comes back with its
// capitals, so the repair does not normalise case.
TEST(Id3v2, FirstReadablePictureWinsWithItsMimeRepaired) {
    struct Case {
        const char* mime;
        const char* want;
    } cases[] = {
        {"PNG", "image/png"}, {"image/jpg", "image/jpeg"}, {"Image/JPEG", "Image/JPEG"}, {"JPG", "image/jpeg"}};
    for (const auto& c : cases) {
        // Picture type 4 is used here and the default 3 for the later one, so the test shows that
        // frame order decides, not the picture type.
        std::string first = apic(c.mime, "PIXELS", 4);
        std::string frames = frame(3, "APIC", std::string(1, '\0')) +  // too short: no locator
                             frame(3, "APIC", first) + frame(3, "APIC", apic("image/png", "OTHER"));
        std::string file = tag(3, frames);
        auto t = id3_read(file);
        ASSERT_TRUE(t && t->picture) << c.mime;
        EXPECT_EQ(t->picture->mime, c.want);
        // The offset counts from the start of the file, not of the tag body or frame, so it can
        // index the file bytes directly.
        EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "PIXELS");
    }
}

// Lyrics and pictures are stricter than text frames: a grouped version 3 frame, or a version 4
// frame with a data length, is still read as text but is dropped here. The last USLT has no flags
// and shows that the walk goes on past the dropped frames.
TEST(Id3v2, LyricsAndPicturesWithMaskedFormatFlagsAreSkipped) {
    std::string uslt = std::string("\0eng", 4) + nul("") + "Hidden";
    for (auto [ver, flag] : {std::pair{4, 0x02}, {4, 0x01}, {3, 0x20}}) {
        auto t = id3_read(tag(ver, frame(ver, "USLT", uslt, static_cast<std::uint8_t>(flag)) +
                                       frame(ver, "APIC", apic("image/png", "P"), static_cast<std::uint8_t>(flag)) +
                                       frame(ver, "USLT", std::string("\0eng", 4) + nul("") + "Shown")));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->lyrics, "Shown") << ver << " " << flag;
        EXPECT_FALSE(t->picture);
    }
    // Grouping (0x40) is not in the version 4 mask.
    std::string file = tag(4, frame(4, "APIC", "G" + apic("image/png", "P"), 0x40));
    auto g = id3_read(file);
    ASSERT_TRUE(g && g->picture);
    EXPECT_EQ(g->picture->mime, "image/png");
    EXPECT_EQ(file.substr(g->picture->offset, g->picture->length), "P");
}

TEST(Id3v2, GroupedFramesAreReadAfterTheirGroupId) {
    // The group id byte comes before the data-length indicator and the frame's own bytes.
    struct Case {
        int ver;
        std::uint8_t flags;
        // Bytes as stored after the frame header, starting with group id 07. In the last case the
        // length indicator says 5 while 3 bytes follow it, and the title is still whole, so that
        // number does not decide how much is read.
        std::string body;
    } cases[] = {
        {3, 0x20,
         std::string("\x07\x01\xFF\xFE"
                     "G\0o\0",
                     8)},
        {4, 0x40, std::string("\x07\x02\0G\0o", 6)},
        {4, 0x41, std::string("\x07\0\0\0\x05\x03Go", 8)},
    };
    for (const auto& c : cases) {
        // The TPE1 has the flags but an empty body, so there is no group id to remove. It must
        // give no artist and must not disturb the walk to TALB.
        auto t = id3_read(tag(c.ver, frame(c.ver, "TIT2", c.body, c.flags) + frame(c.ver, "TPE1", "", c.flags) +
                                         text_frame(c.ver, "TALB", "After")));
        ASSERT_TRUE(t) << c.ver << " " << int(c.flags);
        EXPECT_EQ(t->title, "Go") << c.ver << " " << int(c.flags);
        EXPECT_FALSE(t->artist);
        EXPECT_EQ(t->album, "After");
    }
}

// A picture is reported as a range of the file, and in an unsynchronised tag that range could
// contain stuffed zero bytes that are not part of the image. Text is copied out, so it can be
// mended and kept.
TEST(Id3v2, UnsynchronisedTagKeepsTextButLocatesNoPicture) {
    auto t = id3_read(tag(3, text_frame(3, "TIT2", "T") + frame(3, "APIC", apic("image/png", "P")), 0x80));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "T");
    EXPECT_FALSE(t->picture);
}

TEST(Id3v2, PictureIsClampedToTheTag) {
    std::string body = apic("image/png", "PIX");
    std::string f = "APIC" + be32(100000) + std::string(2, '\0') + body;  // claims far more than the tag holds
    // The bytes after the tag show that the length is cut at the end of the tag and not at the end
    // of the file.
    std::string file = tag(3, f) + "AUDIO";
    auto t = id3_read(file);
    ASSERT_TRUE(t && t->picture);
    EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "PIX");
}

TEST(Id3v2, SyncedLyricsBecomeLrcAndReplaceUnsynced) {
    // A SYLT entry is terminated text followed by its time as four big-endian bytes.
    auto entry = [](std::string_view text, std::uint32_t ms) { return nul(std::string(text)) + be32(ms); };
    // After the encoding and language, 02 says times are in milliseconds and 01 that the content
    // is lyrics; the description follows.
    std::string sylt_head = std::string("\0eng\x02\x01", 6) + nul("desc");
    std::string lines = sylt_head + entry("Hello", 83456) + entry("World", 3725010);
    std::string uslt = std::string("\0eng", 4) + nul("") + "Plain";
    auto t = id3_read(tag(4, frame(4, "USLT", uslt) + frame(4, "SYLT", lines)));
    ASSERT_TRUE(t);
    // 83456 ms is 1:23.456, and the hundredths are cut, not rounded. 3725010 ms is over an hour,
    // but minutes simply keep counting to 62.
    EXPECT_EQ(t->lyrics, "[01:23.45]Hello\n[62:05.01]World");

    // Word-timed: entries after a line feed start lines, the others join them.
    std::string words = sylt_head + entry("\nOne", 1000) + entry(" two", 1500) + entry("\nThree", 2000) +
                        entry("", 2500) + entry("\n ", 3000);
    auto w = id3_read(tag(3, frame(3, "SYLT", words)));
    ASSERT_TRUE(w);
    // " two" joins the line begun at 1000 ms and its own time is lost. The empty entry at 2500
    // adds nothing, while the line feed with a space at 3000 starts a line that is trimmed to its
    // bare time stamp.
    EXPECT_EQ(w->lyrics, "[00:01.00]One two\n[00:02.00]Three\n[00:03.00]");

    // Other time formats are ignored; the unsynchronised text stays.
    std::string frames_fmt = std::string("\0eng\x01\x01", 6) + nul("") + entry("X", 10);
    auto u = id3_read(tag(3, frame(3, "USLT", uslt) + frame(3, "SYLT", frames_fmt)));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->lyrics, "Plain");

    // When no entry holds visible text the result is no value, not a list of bare time stamps.
    EXPECT_FALSE(id3::sylt::lrc(sylt_head + entry(" ", 10) + entry("", 20)));
    // UTF-16 entries end at a pair of zero bytes.
    std::string u16 = std::string(
                          "\x01"
                          "eng\x02\x01",
                          6) +
                      std::string("\xFF\xFE\0\0", 4) + std::string("\xFF\xFEH\0i\0\0\0", 8) + be32(61000);
    // The search for the end must move in two-byte units. The high byte of "i" and the first
    // terminator byte are already two zeros in a row, so a byte-by-byte search would stop early
    // and read the time one byte too soon.
    EXPECT_EQ(id3::sylt::lrc(u16), "[01:01.00]Hi");
}

TEST(Id3v2, BrokenTagsAndExtendedHeaders) {
    // Declared size past the end of the file: no result at all.
    std::string t = tag(3, text_frame(3, "TIT2", "T"), 0, 0);
    // Byte 9 is the lowest of the four size bytes, so the tag now claims at least 127 bytes, more
    // than its one short frame provides.
    t[9] = 0x7F;
    EXPECT_FALSE(id3_read(t));
    // A tag smaller than its extended header gives an empty record.
    std::string ext = std::string("ID3\x04\0\x40", 6) + synchsafe(4) + synchsafe(20) + std::string(40, '\0');
    // This compares equal only if a record is present and blank, so it tells this case apart from
    // the refused tag above.
    EXPECT_EQ(id3_read(ext), tags::Tags{});
    // The extended header is skipped to reach the first frame (v3 size excludes its 4 bytes, v4 includes them).
    std::string frames = text_frame(3, "TIT2", "E3");
    // The extended header takes 10 bytes, a 4-byte size plus the 6 it announces, so the tag size
    // is 10 plus the frames.
    std::string v3 = std::string("ID3\x03\0\x40", 6) + synchsafe(static_cast<std::uint32_t>(10 + frames.size())) +
                     be32(6) + std::string(6, '\0') + frames;
    EXPECT_EQ(id3_read(v3)->title, "E3");
    std::string f4 = text_frame(4, "TIT2", "E4");
    // Here the announced 6 already includes the size field, so only 2 more bytes follow and the
    // tag size is 6 plus the frames.
    std::string v4 = std::string("ID3\x04\0\x40", 6) + synchsafe(static_cast<std::uint32_t>(6 + f4.size())) +
                     synchsafe(6) + std::string(2, '\0') + f4;
    EXPECT_EQ(id3_read(v4)->title, "E4");
    EXPECT_FALSE(id3_read("ID3\x05" + std::string(20, '\0')));
    // The header promises 10 bytes but the file ends right after it.
    EXPECT_FALSE(id3_read(std::string("ID3\x03\0\x40", 6) + synchsafe(10)));
}

// --- ID3v2.2, ID3v1 and APE --------------------------------------------------------------

std::string frame22(std::string_view id, std::string_view body) {
    // A version 2.2 frame header is 6 bytes, a three-letter id and a three-byte size, with no
    // flags.
    return std::string(id) + be24(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// Builds the fixed 128-byte ID3v1 block. The title may have at most 30 bytes: a longer one would
// make the unsigned subtraction wrap round and ask for a huge string.
std::string v1(std::string_view title, int track = -1) {
    std::string t = "TAG" + std::string(title) + std::string(30 - title.size(), '\0');
    t += "V1 Artist" + std::string(21, '\0');
    t += std::string(30, '\0') + "1999";
    t += std::string(30, 'c');
    // The comment field covers bytes 97 to 126. A zero at 125 marks version 1.1 and makes 126 the
    // track number; without a track both stay part of the comment.
    if (track >= 0) {
        t[125] = '\0';
        t[126] = static_cast<char>(track);
    }
    t += '\x0C';
    return t;
}

// An APEv2 tag (items and footer, no header).
std::string ape(const std::vector<std::tuple<std::string, std::string, std::uint32_t>>& items,
                std::uint32_t declared_count = 0) {
    std::string body;
    // The item size counts the value alone, not the key or its terminator, and the value has no
    // terminator of its own.
    for (const auto& [key, value, flags] : items)
        body += le32(static_cast<std::uint32_t>(value.size())) + le32(flags) + nul(key) + value;
    // Passing a count lets a test write a footer that disagrees with the items; 0 means the true
    // count.
    std::uint32_t count = declared_count ? declared_count : static_cast<std::uint32_t>(items.size());
    // The size in the footer covers the items and the 32-byte footer itself.
    return body + "APETAGEX" + le32(2000) + le32(static_cast<std::uint32_t>(body.size() + 32)) + le32(count) + le32(0) +
           std::string(8, '\0');
}

// Unsynchronisation as a tagger writes it: a zero byte after every FF.
std::string unsync(std::string_view b) {
    std::string out;
    for (char c : b) {
        out += c;
        // The cast is needed because char may be signed, in which case the byte FF would compare
        // as -1 and no zero would be added.
        if (static_cast<unsigned char>(c) == 0xFF) out += '\0';
    }
    return out;
}

TEST(Id3v2, Version4UnsynchronisedFramesReadAsWrittenBeforeStuffing) {
    const std::string title = std::string(
        "\x01\xFF\xFE"
        "T\0\xFF\0",
        7);  // UTF-16 "Tÿ"
    // The flags may be set on the tag, the frame or both, and stuffing must be removed once in
    // each case. The title itself ends in FF 00, so a second pass would eat a real zero byte.
    for (auto [tag_flags, frame_flags] : {std::pair{0x80, 0x02}, {0x00, 0x02}, {0x80, 0x00}}) {
        auto t = id3_read(tag(
            4, frame(4, "TIT2", unsync(title), static_cast<std::uint8_t>(frame_flags)) + text_frame(4, "TALB", "Next"),
            static_cast<std::uint8_t>(tag_flags)));
        ASSERT_TRUE(t) << tag_flags << " " << frame_flags;
        EXPECT_EQ(t->title, "T\xC3\xBF");
        // Version 4 sizes count the stuffed bytes as stored, so the next frame is found without
        // mending the tag first.
        EXPECT_EQ(t->album, "Next");
    }
    // Lyrics frames are masked when the frame says so, but read when only the tag does.
    const std::string lyrics = std::string(
        "\x02"
        "eng\0\0\xFE\xFF\0L",
        10);  // UTF-16BE "L"
    // The time holds a genuine FF 00 pair: 0x0001FF00 is 130816 ms, or 2:10.816. Removing stuffing
    // twice would leave only three of its four bytes.
    const std::string sylt = std::string("\0eng\x02\x01", 6) + nul("") + nul("Hi") + be32(0x0001FF00);
    auto plain = id3_read(tag(4, frame(4, "USLT", unsync(lyrics)), 0x80));
    ASSERT_TRUE(plain);
    // Left in place, the stuffed zero would pair with the real one into a terminator, and the text
    // would end before the L.
    EXPECT_EQ(plain->lyrics, "L");
    auto timed = id3_read(tag(4, frame(4, "SYLT", unsync(sylt)), 0x80));
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->lyrics, "[02:10.81]Hi");
}

TEST(Id3v22, FramesAndPictures) {
    // Version 2.2 names the image format with three letters instead of a MIME string; the JPG is
    // turned into image/jpeg.
    std::string pic = std::string("\0JPG\x03", 5) + nul("d\xE9sc") + "JPEGDATA";
    std::string frames = frame22("TT2", std::string("\0Old Title", 10)) +
                         frame22("TRK", std::string("\0"
                                                    "2/5",
                                                    4)) +
                         frame22("TXX", std::string("\0REPLAYGAIN_TRACK_GAIN\0-3 dB", 28)) + frame22("PIC", pic) +
                         frame22("ULT", std::string("\0eng\0Words", 10));
    std::string file = tag(2, frames, 0, 10) + "audio";
    auto t = from_bytes(file);
    ASSERT_TRUE(t && t->picture);
    EXPECT_EQ(t->title, "Old Title");
    EXPECT_EQ(t->track, 2u);
    // The gain key is upper case here and lower case in the version 3 and 4 test, and both must
    // match.
    EXPECT_EQ(t->track_gain, -300);
    EXPECT_EQ(t->lyrics, "Words");
    EXPECT_EQ(t->picture->mime, "image/jpeg");
    EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "JPEGDATA");
}

TEST(Id3v22, CompressedOrTinyTagsStillReadTheTail) {
    // In version 2.2, flag 0x40 means the whole tag is compressed, so its frames are ignored and
    // the ID3v1 block supplies the title.
    std::string compressed = tag(2, frame22("TT2", std::string("\0Hidden", 7)), 0x40) + v1("Tail");
    EXPECT_EQ(from_bytes(compressed)->title, "Tail");
    TempFile tiny(std::string("ID3\x02\0\0", 6) + synchsafe(3) + std::string(20, '\0'));
    // Three bytes cannot hold even one 6-byte frame header, so the reader returns a blank record.
    // The next check shows that tags::from reports such a record as no result when the rest of the
    // file adds nothing.
    EXPECT_EQ(kestrum_scan::tags::id3_old::v2(tiny.src()), tags::Tags{});
    EXPECT_FALSE(tags::from(tiny.src()));
}

TEST(Id3v2, WholeTagUnsynchronisationInVersions2And3IsRemovedBeforeTheFrameWalk) {
    // The frame sizes count the bytes before stuffing, so every frame after an FF byte is only
    // found once the whole tag is mended. A picture is never located in such a tag.
    const std::string u16 = std::string(
        "\x01\xFF\xFE"
        "T\0\xFF\0",
        7);  // UTF-16 "T" and U+00FF
    // Three FF bytes gain three zeros when stuffed. With this picture first, a walk over the
    // stored bytes would land three bytes short of the next frame header.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\xFF\xD9", 12);
    const std::string lyrics = std::string(
        "\x01"
        "eng\xFF\xFE\0\0\xFF\xFES\0",
        12);
    const std::string gain = std::string("\0REPLAYGAIN_TRACK_GAIN\0-2 dB", 28);
    auto v3_rest = frame(3, "TIT2", u16) + text_frame(3, "TPE1", "Artist") + text_frame(3, "TALB", "Album") +
                   text_frame(3, "TRCK", "4/9") + frame(3, "TXXX", gain) + frame(3, "USLT", lyrics);
    auto v2_rest = frame22("TT2", u16) + frame22("TP1", std::string("\0Artist", 7)) +
                   frame22("TAL", std::string("\0"
                                              "Album",
                                              6)) +
                   frame22("TRK", std::string("\0"
                                              "4/9",
                                              4)) +
                   frame22("TXX", gain) + frame22("ULT", lyrics);
    struct Case {
        const char* name;
        int ver;
        std::string frames;
    } cases[] = {
        {"v3 text first", 3, v3_rest},
        {"v3 picture first", 3, frame(3, "APIC", apic("image/jpeg", jpeg)) + v3_rest},
        {"v2 text first", 2, v2_rest},
        {"v2 picture first", 2, frame22("PIC", std::string("\0JPG\x03", 5) + nul("d") + jpeg) + v2_rest},
    };
    for (const auto& c : cases) {
        auto t = from_bytes(tag(c.ver, unsync(c.frames), 0x80, 16) + "audio");
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->title, "T\xC3\xBF") << c.name;
        EXPECT_EQ(t->artist, "Artist") << c.name;
        EXPECT_EQ(t->album, "Album") << c.name;
        EXPECT_EQ(t->track, 4u) << c.name;
        EXPECT_EQ(t->track_gain, -200) << c.name;
        EXPECT_EQ(t->lyrics, "S") << c.name;
        EXPECT_FALSE(t->picture) << c.name;
        // A declared size past the end of the file still gives no result.
        std::string cut = tag(c.ver, unsync(c.frames), 0x80);
        // Byte 8 counts in units of 128, so 0x7F claims at least 16256 bytes, far more than the
        // file has. id3_old::v2 is called for version 3 as well as 2 here.
        cut[8] = 0x7F;
        TempFile f(cut);
        EXPECT_FALSE(kestrum_scan::tags::id3_old::v2(f.src())) << c.name;
    }
    // With the flag but no FF byte the tag reads as it does without the flag, less the picture.
    for (int ver : {2, 3}) {
        std::string plain = ver == 3 ? text_frame(3, "TIT2", "Plain") + frame(3, "APIC", apic("image/png", "P")) +
                                           text_frame(3, "TPE1", "Artist")
                                     : frame22("TT2", std::string("\0Plain", 6)) +
                                           frame22("PIC", std::string("\0PNG\x03", 5) + nul("d") + "P") +
                                           frame22("TP1", std::string("\0Artist", 7));
        auto flagged = from_bytes(tag(ver, plain, 0x80, 8));
        auto clear = from_bytes(tag(ver, plain, 0, 8));
        ASSERT_TRUE(flagged && clear && clear->picture) << ver;
        EXPECT_EQ(flagged->title, "Plain") << ver;
        // With the picture removed the two records are compared whole, so a difference in any
        // other field also fails.
        clear->picture.reset();
        EXPECT_EQ(flagged, clear) << ver;
    }
}

TEST(TailTags, PrecedenceIsId3v2ThenApeThenId3v1) {
    std::string v2 = tag(3, text_frame(3, "TIT2", "A"));
    auto apet = ape({{"Title", "C", 0}, {"Artist", "Ape Artist", 0}});
    EXPECT_EQ(from_bytes(v2 + "audio" + apet + v1("B"))->title, "A");
    // Sources are merged field by field: the ID3v2 tag has no artist, so APE fills it, ahead of
    // the artist in the ID3v1 block.
    EXPECT_EQ(from_bytes(v2 + "audio" + apet + v1("B"))->artist, "Ape Artist");
    EXPECT_EQ(from_bytes("audio" + apet + v1("B"))->title, "C");
    auto only_v1 = from_bytes(std::string(300, '\xFF') + v1("B", 7));
    ASSERT_TRUE(only_v1);
    EXPECT_EQ(only_v1->title, "B");
    EXPECT_EQ(only_v1->artist, "V1 Artist");
    EXPECT_EQ(only_v1->track, 7u);
    EXPECT_FALSE(from_bytes(std::string(300, '\xFF') + v1("B"))->track);  // v1.0: comment fills byte 125
}

TEST(TailTags, Id3v1TextIsUtf8WhenValidElseLatin1) {
    EXPECT_EQ(from_bytes("x" + v1("Caf\xE9"))->title, "Caf\xC3\xA9");
    // C3 A9 is valid UTF-8 and stays as it is; read as Latin-1 it would become two characters. The
    // trailing space is trimmed.
    EXPECT_EQ(from_bytes("x" + v1("Caf\xC3\xA9 "))->title, "Caf\xC3\xA9");
}

TEST(TailTags, ApeNumbersCoverAndItemLimit) {
    // A cover value starts with a file name ended by a zero byte. The reported offset must skip
    // both and point at the image itself.
    std::string cover = nul("cover.jpg") + "\xFF\xD8\xFF\xE0JFIF";
    auto apet = ape({{"Track", "3/12", 0},
                     {"Disc", "1", 0},
                     {"Cover Art (Front)", cover, 2},
                     {"Lyrics", "Sung", 0},
                     {"Link", "http://x", 4}});
    std::string file = "audio" + apet;
    auto t = from_bytes(file);
    ASSERT_TRUE(t && t->picture);
    EXPECT_EQ(t->track, 3u);
    EXPECT_EQ(t->disc, 1u);
    EXPECT_EQ(t->lyrics, "Sung");
    EXPECT_EQ(t->picture->mime, "image/jpeg");
    EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "\xFF\xD8\xFF\xE0JFIF");
    // Unknown image bytes give no picture.
    EXPECT_FALSE(
        from_bytes("audio" + ape({{"Cover Art (Front)", nul("a.bmp") + "BM..", 2}, {"Title", "T", 0}}))->picture);

    // With 512 fillers in front, the title is item 513 and must not be reported.
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> many(512, {"Junk", "j", 0});
    many.emplace_back("Title", "Too far", 0);
    EXPECT_FALSE(from_bytes("audio" + ape(many)));
    // The footer claims 100000 items where one exists, and the result must still be nothing.
    EXPECT_FALSE(from_bytes("audio" + ape({{"Comment", "x", 0}}, 100000)));
}

TEST(TailTags, ApeWalkStopsAtDamage) {
    // The second item claims more bytes than lie before the footer: the first item is kept.
    std::string body = le32(1) + le32(0) + nul("Title") + "T" + le32(5000) + le32(0) + nul("Artist") + "A";
    // The footer is written by hand because ape() works out item sizes from the values and cannot
    // produce a false one. The 12 zeros are the flags and the reserved bytes.
    std::string apet = body + "APETAGEX" + le32(2000) + le32(static_cast<std::uint32_t>(body.size() + 32)) + le32(2) +
                       std::string(12, '\0');
    auto t = from_bytes("audio" + apet);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "T");
    EXPECT_FALSE(t->artist);
    // A tag size larger than the file is refused.
    std::string big = "APETAGEX" + le32(2000) + le32(1u << 30) + le32(1) + std::string(12, '\0');
    EXPECT_FALSE(from_bytes("audio" + big));

    TempFile f("audio" + ape({{"Cuesheet", "FILE x", 0}, {"Title", "T", 0}}));
    auto s = f.src();
    // find hands items to the callback, and an empty optional means keep looking. The walk ends at
    // the position from tag_end.
    auto found = kestrum_scan::tags::id3_old::ape::find(
        s, kestrum_scan::tags::id3_old::ape::tag_end(s),
        [](const tags::Src& src, const kestrum_scan::tags::id3_old::ape::Item& it) -> std::optional<std::string> {
            // The item was stored as Cuesheet, so keys reach the callback in upper case and must
            // be compared that way.
            if (it.key != "CUESHEET") return std::nullopt;
            return src.exact(it.value_pos, it.value_size);
        });
    EXPECT_EQ(found, "FILE x");
}

}  // namespace
