// The chapter list and its sources (ID3 CHAP frames, Vorbis comments, WAV cue points, the
// Nero list and the QuickTime chapter track) over byte-built files.
#include <gtest/gtest.h>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/chapters/id3.hpp"
#include "kestrum_scan/chapters/more.hpp"
#include "kestrum_scan/chapters/qt.hpp"
#include "kestrum_scan/chapters/wav.hpp"
#include "media_util.hpp"

namespace {

namespace chapters = kestrum_scan::chapters;
using chapters::Chapter;
using namespace media_test;
using List = std::vector<Chapter>;

// Seven bits go in each byte, highest first, with the top bit clear: 500 = 3 * 128 + 116 becomes
// 00 00 03 74. Values of 28 bits or more lose their upper bits.
std::string syncsafe(std::size_t v) {
    std::string s;
    for (int shift : {21, 14, 7, 0}) s.push_back(static_cast<char>((v >> shift) & 0x7F));
    return s;
}

// Version 4 writes the frame size syncsafe, version 3 as a plain big-endian number; the two agree
// below 128 and differ from there on. The first flag byte stays zero and format_flags is the
// second.
std::string frame(int version, std::string_view id, std::string_view payload, char format_flags = 0) {
    return std::string(id) + (version == 4 ? syncsafe(payload.size()) : be(payload.size(), 4)) + std::string(1, '\0') +
           std::string(1, format_flags) + std::string(payload);
}

// The size in the header leaves out the ten header bytes but counts the padding, so a reader meets
// zero bytes where the next frame id would be.
std::string tag(int version, std::string_view frames, char flags = 0, std::size_t padding = 16) {
    return "ID3" + std::string(1, static_cast<char>(version)) + std::string(1, '\0') + std::string(1, flags) +
           syncsafe(frames.size() + padding) + std::string(frames) + std::string(padding, '\0');
}

// The leading 0x03 is the encoding byte for UTF-8.
std::string title_frame(int version, std::string_view title) {
    return frame(version, "TIT2", "\x03" + std::string(title));
}

// The payload is an element id with its NUL, start and end in milliseconds, and two byte offsets,
// where all ones means not used. That makes 3 + 16 = 19 bytes before the sub-frames. Every chapter
// gets the same element id and an end of 0, so the tests rest on start and title alone.
std::string chap(int version, std::uint32_t start, std::string_view subframes) {
    return frame(version, "CHAP",
                 std::string("ch\0", 3) + be(start, 4) + be(0, 4) + be(0xFFFFFFFF, 4) + be(0xFFFFFFFF, 4) +
                     std::string(subframes));
}

// An empty optional means there was no tag to read, an empty list that the tag held no chapters;
// the tests below tell the two apart.
std::optional<List> id3_of(const std::string& bytes) {
    Dir dir;
    return chapters::id3::read(window(dir, bytes));
}

// CUE times are minutes, seconds and frames, so 00:04:00 is four seconds and the second chapter
// starts at 4000 ms.
const std::string sheet =
    "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"S1\"\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE \"S2\"\nINDEX 01 "
    "00:04:00\n";

TEST(Id3Chapters, ChapFramesWithTheirTitlesInFrameOrder) {
    const std::string frames = chap(4, 10000, title_frame(4, "Second")) + chap(4, 0, title_frame(4, "First")) +
                               chap(4, 5000, "") + frame(4, "TALB", "\x03x");
    // The starts 10000, 0, 5000 come back in that order: sorting and filling in empty titles are
    // not done at this level. The TALB frame adds nothing.
    EXPECT_EQ(id3_of(tag(4, frames) + "audio"), (List{{"Second", 10000}, {"First", 0}, {"", 5000}}));
    EXPECT_EQ(id3_of(tag(3, chap(3, 7, title_frame(3, "v3")))), (List{{"v3", 7}}));
}

TEST(Id3Chapters, BrokenSubFramesAndLargePictures) {
    // A TIT2 that claims more than its CHAP frame holds spoils only that frame.
    std::string overlong = title_frame(4, "Bad");
    // Bytes 4 to 7 of a frame are its size. The CHAP frame around it is built afterwards with its
    // true length, so the reader can still step over it to the next chapter.
    overlong.replace(4, 4, syncsafe(500));
    EXPECT_EQ(id3_of(tag(4, chap(4, 1, overlong) + chap(4, 2, title_frame(4, "Good")))), (List{{"Good", 2}}));
    // A chapter image larger than the 64 KiB read, before the title: the chapter stays.
    const std::string picture = frame(4, "APIC", std::string(70000, 'p'));
    // The title frame begins beyond the part that was read, so the chapter comes back with an
    // empty title instead of "Lost".
    EXPECT_EQ(id3_of(tag(4, chap(4, 3, picture + title_frame(4, "Lost")))), (List{{"", 3}}));
}

TEST(Id3Chapters, CueSheetInTxxxOnlyWithoutChapFrames) {
    // The payload is the encoding byte, a description ending in NUL, then the value, which here
    // opens with a UTF-8 byte-order mark that must not spoil the first FILE line. The description
    // is spelled in mixed case here and in lower case further down, and both match.
    const std::string txxx = frame(4, "TXXX",
                                   "\x03"
                                   "CueSheet" +
                                       std::string(1, '\0') + "\xEF\xBB\xBF" + sheet);
    EXPECT_EQ(id3_of(tag(4, txxx)), (List{{"S1", 0}, {"S2", 4000}}));
    // The sheet comes first in the tag and still loses to the CHAP frame after it, so the choice
    // cannot be made before the frames have been gone through.
    EXPECT_EQ(id3_of(tag(4, txxx + chap(4, 9, ""))), (List{{"", 9}}));
    // UTF-16 text with a byte-order mark.
    std::string utf16 = "\x01\xFF\xFE";
    // Each ASCII character is followed by a zero byte, which is little-endian UTF-16 to match the
    // FF FE mark. The NUL after the description goes through the same loop and so becomes a
    // two-byte terminator.
    for (char c : std::string("cuesheet") + std::string(1, '\0') + sheet)
        utf16 += std::string(1, c) + std::string(1, '\0');
    EXPECT_EQ(id3_of(tag(3, frame(3, "TXXX", utf16))), (List{{"S1", 0}, {"S2", 4000}}));
    // A compressed frame is not read.
    EXPECT_EQ(id3_of(tag(3, frame(3, "TXXX",
                                  "\x03"
                                  "cuesheet" +
                                      std::string(1, '\0') + sheet,
                                  '\x80'))),
              List{});
}

TEST(Id3Chapters, OtherVersionsAndCutOffTagsGiveNothing) {
    const std::string frames = chap(4, 1, "");
    // The frames would be readable under version 4, so the version byte alone makes the reader
    // turn the tag down.
    EXPECT_EQ(id3_of(tag(2, frames)), std::nullopt);
    // Flag 0x80 marks unsynchronisation, under which the stored bytes differ from the real ones.
    EXPECT_EQ(id3_of(tag(4, frames, '\x80')), std::nullopt);
    // The file ends inside the tag, after a CHAP frame.
    std::string cut = tag(4, frames + chap(4, 2, ""), 0, 0);
    // Each of these CHAP frames is 10 + 19 = 29 bytes and there is no padding, so dropping 25
    // leaves one whole frame and 4 bytes of the second. The whole one is not returned either: a
    // cut tag gives nothing.
    EXPECT_EQ(id3_of(cut.substr(0, cut.size() - 25)), std::nullopt);
    // An extended header (version 4: its size includes itself).
    const std::string ext = syncsafe(6) + std::string("\x01\x00", 2);
    // Flag 0x40 announces the extended header, here four size bytes and two more, which makes the
    // stated 6. Skipping 6 bytes after the size field instead would land inside the CHAP frame.
    EXPECT_EQ(id3_of(tag(4, ext + frames, '\x40')), (List{{"", 1}}));
}

TEST(Id3Chapters, StopAtAThousand) {
    std::string frames;
    // The starts equal the frame numbers, so a last start of 999 shows that the first thousand
    // frames were kept and not some other choice.
    for (std::uint32_t i = 0; i < 1200; ++i) frames += chap(4, i, "");
    auto got = id3_of(tag(4, frames));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1000u);
    EXPECT_EQ(got->back().start, 999u);
}

// A native FLAC file whose VORBIS_COMMENT block holds the comments.
std::string flac_comments(const std::vector<std::string>& comments) {
    // Inside the comment block lengths are little-endian: the vendor string, the number of
    // comments, then each comment behind its own length.
    std::string body = le(3, 4) + "ven" + le(comments.size(), 4);
    for (const auto& c : comments) body += le(c.size(), 4) + c;
    // FLAC block headers use big-endian lengths, unlike the comments they wrap. A zeroed 34-byte
    // STREAMINFO comes first, and 0x84 is block type 4, the comments, with the 0x80 bit marking
    // the last block.
    return "fLaC" + std::string("\x00", 1) + be(34, 3) + std::string(34, '\0') + "\x84" + be(body.size(), 3) + body;
}

std::optional<List> comments_of(const std::vector<std::string>& comments) {
    Dir dir;
    return chapters::more::from_comments(window(dir, flac_comments(comments)), true);
}

TEST(CommentChapters, ChapterNumbersTimesAndNames) {
    // 00:03:05.5 is 185 seconds and a half, so 185500 ms: the fraction is a decimal, not a count
    // of milliseconds.
    EXPECT_EQ(comments_of(
                  {"CHAPTER001=00:00:00.000", "CHAPTER001NAME=Intro", "CHAPTER002=00:03:05.5", "CHAPTER002NAME=Verse"}),
              (List{{"Intro", 0}, {"Verse", 185500}}));
    // The order of the comments is kept, so number 10 stands before number 2. The number with four
    // digits is not taken, and a name without a time makes no chapter.
    EXPECT_EQ(comments_of({"CHAPTER010=1:00:00", "CHAPTER2=00:10", "CHAPTER0001=00:01", "CHAPTER003NAME=Alone"}),
              (List{{"", 3600000}, {"", 10000}}));
    EXPECT_EQ(comments_of({"chapter001=00:01", "Chapter001Name=A"}), (List{{"A", 1000}}));
    // A time that cannot be read does not use up its number, so the second comment supplies 2050
    // ms. The third comes too late, as the number then has a time.
    EXPECT_EQ(comments_of({"CHAPTER001=bad", "CHAPTER001=00:02.05", "CHAPTER001=00:09"}), (List{{"", 2050}}));
    // Letters in the fraction and a time of four parts are both refused. A fraction longer than
    // three digits is cut, not rounded: 1.1234 gives 1123.
    EXPECT_EQ(comments_of({"CHAPTER001=00:01.ab", "CHAPTER002=1:2:3:4", "CHAPTER003=00:01.1234"}), (List{{"", 1123}}));
}

TEST(CommentChapters, CueSheetCommentOnlyWithoutChapterComments) {
    EXPECT_EQ(comments_of({"CUESHEET=" + sheet}), (List{{"S1", 0}, {"S2", 4000}}));
    // The sheet is listed first and still gives way to a single chapter comment.
    EXPECT_EQ(comments_of({"CUESHEET=" + sheet, "CHAPTER1=00:01"}), (List{{"", 1000}}));
    EXPECT_EQ(comments_of({}), List{});
    Dir dir;
    // 0x80 is a last block of type 0 with length 0, so the file has no comment block. That gives
    // no value, while the empty comment block above gives an empty list.
    EXPECT_EQ(chapters::more::from_comments(window(dir, "fLaC\x80" + be(0, 3)), true), std::nullopt);
}

// The size field leaves out the pad byte that follows a payload of odd length; a reader that
// forgets it would look for the next chunk one byte early.
std::string riff_chunk(std::string_view id, std::string_view payload) {
    std::string c = std::string(id) + le(payload.size(), 4) + std::string(payload);
    if (payload.size() & 1) c.push_back('\0');
    return c;
}
std::string wav(std::string_view chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + std::string(chunks); }
// Format 1 is PCM, here with one channel of 16 bits, hence two bytes per sample frame and rate * 2
// bytes per second.
std::string fmt_chunk(std::uint32_t rate) {
    return riff_chunk("fmt ", le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2));
}
// The count is passed apart from the points so that a test can claim more than it stores. Each
// point takes 24 bytes, with the sample position last.
std::string cue_chunk(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points, std::uint32_t count) {
    std::string p = le(count, 4);
    for (auto [id, sample] : points) p += le(id, 4) + le(0, 4) + "data" + le(0, 4) + le(0, 4) + le(sample, 4);
    return riff_chunk("cue ", p);
}
// A label begins with the id of the cue point it names, so labels are matched by id and not by
// position.
std::string labels(const std::vector<std::pair<std::uint32_t, std::string>>& l) {
    std::string p = "adtl";
    for (const auto& [id, text] : l) {
        std::string data = le(id, 4) + text + std::string(1, '\0');
        p += riff_chunk("labl", data);
    }
    return riff_chunk("LIST", p);
}

std::optional<List> wav_of(const std::string& chunks) {
    Dir dir;
    return chapters::wav::read(window(dir, wav(chunks)));
}

TEST(WavChapters, CuePointsNamedByLabels) {
    const std::string cues = cue_chunk({{1, 0}, {2, 441000}, {3, 22050}}, 3);
    const std::string names = labels({{1, "Start"}, {2, "Later"}, {2, "Ten"}});
    // 441000 samples at 44100 per second are 10000 ms, and 22050 are 500. Of the two labels for
    // cue 2 the later one is used, and cue 3, which has none, gets an empty title. The points keep
    // their stored order.
    EXPECT_EQ(wav_of(fmt_chunk(44100) + cues + names + riff_chunk("data", "xx")),
              (List{{"Start", 0}, {"Ten", 10000}, {"", 500}}));
    // The rate may come after the cue points, so they can be turned into times only once the
    // chunks have been seen. Without a rate, as in the next check, there is no result at all.
    EXPECT_EQ(wav_of(cues + names + fmt_chunk(44100)), (List{{"Start", 0}, {"Ten", 10000}, {"", 500}}));
    EXPECT_EQ(wav_of(cues + names), std::nullopt);
    // Five points are claimed and three stored; the three are kept. At a rate of 1000 the sample
    // position equals the milliseconds.
    EXPECT_EQ(wav_of(fmt_chunk(1000) + cue_chunk({{1, 1000}, {2, 2000}, {3, 3000}}, 5)),
              (List{{"", 1000}, {"", 2000}, {"", 3000}}));
}

TEST(WavChapters, Id3ChunkChaptersWin) {
    const std::string id3 = riff_chunk("id3 ", tag(4, chap(4, 42, title_frame(4, "Tagged"))));
    EXPECT_EQ(wav_of(fmt_chunk(1000) + cue_chunk({{1, 0}}, 1) + id3), (List{{"Tagged", 42}}));
    // An ID3 chunk without chapters does not block the cue points, and the chunk id is taken in
    // upper case as well.
    EXPECT_EQ(wav_of(fmt_chunk(1000) + riff_chunk("ID3 ", tag(4, "")) + cue_chunk({{1, 0}}, 1)), (List{{"", 0}}));
}

// An MP4 file: ftyp, moov (built by `moov` for the offset where mdat's payload begins) and
// mdat holding `data`.
template <class F>
std::string mp4_with(F moov, std::string_view data) {
    const std::string ftyp = box("ftyp", "isom" + be(0, 4));
    // The first call just measures. The offset is written as a fixed four bytes, so moov has the
    // same length for 0 as for the real value; the 8 added below steps over the mdat header.
    const std::size_t moov_len = moov(0).size();
    return ftyp + moov(ftyp.size() + moov_len + 8) + box("mdat", data);
}

// The four zero bytes are the version and flags that open a full box.
std::string full(std::string_view type, std::string_view payload) {
    return box(type, std::string(4, '\0') + std::string(payload));
}
std::string tkhd(std::uint32_t id) { return full("tkhd", be(0, 4) + be(0, 4) + be(id, 4) + std::string(68, '\0')); }

std::string text_sample(std::string_view text) { return be(text.size(), 2) + std::string(text); }

// A chapter track with these texts as one chunk of samples, each `delta` long at `scale`.
std::string chapter_mp4(const std::vector<std::string>& samples, std::uint32_t scale, std::uint32_t delta,
                        std::string_view udta = "", std::uint32_t ref = 2) {
    std::string data;
    std::string sizes;
    for (const auto& s : samples) {
        data += s;
        sizes += be(s.size(), 4);
    }
    // The samples lie back to back in mdat, so one chunk offset and one stsc entry cover them all,
    // and one stts entry gives them the same length. Track 1 points at ref through its chap
    // reference and track 2 holds the texts, so a ref other than 2 leads nowhere.
    auto moov = [&](std::size_t mdat) {
        const std::string stbl =
            box("stbl", full("stsd", be(0, 4)) + full("stts", be(1, 4) + be(samples.size(), 4) + be(delta, 4)) +
                            full("stsz", be(0, 4) + be(samples.size(), 4) + sizes) +
                            full("stsc", be(1, 4) + be(1, 4) + be(samples.size(), 4) + be(1, 4)) +
                            full("stco", be(1, 4) + be(mdat, 4)));
        const std::string mdia =
            box("mdia", full("mdhd", be(0, 4) + be(0, 4) + be(scale, 4) + be(0, 4) + be(0, 4)) + box("minf", stbl));
        return box("moov", full("mvhd", std::string(96, '\0')) +
                               box("trak", tkhd(1) + box("tref", box("chap", be(ref, 4)))) +
                               box("trak", tkhd(2) + mdia) + std::string(udta));
    };
    return mp4_with(moov, data);
}

List read_file(const std::string& bytes, const std::string& name = "f.m4b") {
    Dir dir;
    return chapters::read(dir.write(name, bytes));
}

// A version other than 0 has four more bytes before the count. The count is a parameter so that it
// can disagree with the list, and each title needs to fit a one-byte length.
std::string chpl(int version, const std::vector<std::pair<std::uint64_t, std::string>>& list, int count) {
    std::string p = std::string(1, static_cast<char>(version)) + std::string(3, '\0');
    if (version != 0) p += be(0, 4);
    p.push_back(static_cast<char>(count));
    for (const auto& [start, title] : list) p += be(start, 8) + std::string(1, static_cast<char>(title.size())) + title;
    return box("udta", box("chpl", p));
}

TEST(QuickTimeChapters, ChapterTrackSamplesAreTitlesAtTheirTimes) {
    EXPECT_EQ(read_file(chapter_mp4({text_sample("One"), text_sample("Two")}, 1000, 5000)),
              (List{{"One", 0}, {"Two", 5000}}));
    // Time scale 0 counts as 1; a text longer than the sample is cut to what is there.
    EXPECT_EQ(read_file(chapter_mp4({text_sample("A"), be(40, 2) + "0123456789"}, 0, 2)),
              (List{{"A", 0}, {"0123456789", 2000}}));
    // FE FF marks big-endian UTF-16, so the four bytes after it are the two letters "Be".
    EXPECT_EQ(read_file(chapter_mp4({text_sample("\xFE\xFF" + std::string("\0B\0e", 4))}, 1000, 1)), (List{{"Be", 0}}));
    // A reference to a track that does not exist.
    EXPECT_EQ(read_file(chapter_mp4({text_sample("One")}, 1000, 1, "", 9)), List{});
}

TEST(QuickTimeChapters, NeroListFirstAndWhole) {
    const auto track = std::vector<std::string>{text_sample("Track")};
    // Starts are in units of 100 ns, 10000 to the millisecond, so 600000000 is 60000 ms. The
    // chapter track is there too, but the list wins.
    EXPECT_EQ(read_file(chapter_mp4(track, 1000, 1, chpl(1, {{0, "Nero A"}, {600000000, "Nero B"}}, 2))),
              (List{{"Nero A", 0}, {"Nero B", 60000}}));
    EXPECT_EQ(read_file(chapter_mp4(track, 1000, 1, chpl(0, {{10000, "V0"}}, 1))), (List{{"V0", 1}}));
    // A count of three with two chapters discards the list; the chapter track is read instead.
    EXPECT_EQ(read_file(chapter_mp4(track, 1000, 1, chpl(1, {{0, "A"}, {1, "B"}}, 3))), (List{{"Track", 0}}));
}

TEST(QuickTimeTables, StartsStopAtAThousandAndSaturate) {
    // 1200 samples of 10 units come before 5 of 1 unit, so the limit falls inside the first run.
    // At scale 1000 a unit is a millisecond, and sample 999 starts at 9990.
    const std::string stts = std::string(4, '\0') + be(2, 4) + be(1200, 4) + be(10, 4) + be(5, 4) + be(1, 4);
    auto s = chapters::qt::starts(stts, 1000);
    ASSERT_EQ(s.size(), 1000u);
    EXPECT_EQ(s[1], 10u);
    EXPECT_EQ(s[999], 9990u);
    const std::string huge = std::string(4, '\0') + be(1, 4) + be(3, 4) + be(0xFFFFFFFF, 4);
    auto h = chapters::qt::starts(huge, 1);
    // At scale 1 the length is 4294967295 seconds, so the second start is that number times 1000.
    // It needs 64 bits; 32-bit arithmetic would wrap.
    EXPECT_EQ(h, (std::vector<std::uint64_t>{0, 4294967295000ull, 8589934590000ull}));
    EXPECT_TRUE(chapters::qt::starts("short", 1).empty());
    // Twenty bytes give two entries in spite of the five claimed, and the rest that does not fill
    // an entry is dropped.
    EXPECT_EQ(chapters::qt::table(std::string(4, '\0') + be(5, 4) + std::string(20, 'x')).size(), 2u);
}

// A window over an stbl box alone, for the offsets of its samples.
std::optional<std::vector<chapters::qt::Sample>> offsets_of(std::string_view stbl_children) {
    Dir dir;
    auto src = window(dir, box("stbl", stbl_children));
    // The range starts at 8 to step over the stbl box's own size and type.
    return chapters::qt::offsets(src, {8, src.size});
}

TEST(QuickTimeTables, OffsetsFollowTheSampleToChunkRuns) {
    const std::string stsz = full("stsz", be(10, 4) + be(6, 4));
    const std::string stco = full("stco", be(4, 4) + be(100, 4) + be(200, 4) + be(300, 4) + be(400, 4));
    // Two samples per chunk from chunk 1 on and one from chunk 3 on: 2 + 2 + 1 + 1 uses up the six
    // samples. Within a chunk each sample follows the one before, so the second is 10 bytes on.
    const std::string runs = full("stsc", be(2, 4) + be(1, 4) + be(2, 4) + be(1, 4) + be(3, 4) + be(1, 4) + be(1, 4));
    using S = chapters::qt::Sample;
    EXPECT_EQ(offsets_of(stsz + runs + stco),
              (std::vector<S>{{100, 10}, {110, 10}, {200, 10}, {210, 10}, {300, 10}, {400, 10}}));
    // Table order decides, not the first-chunk numbers: here the (1, 2) entry is the later one.
    const std::string unsorted =
        full("stsc", be(2, 4) + be(3, 4) + be(1, 4) + be(1, 4) + be(1, 4) + be(2, 4) + be(1, 4));
    // Two samples in each of the four chunks make 8; the same entries in ascending order would
    // give 6.
    EXPECT_EQ(offsets_of(full("stsz", be(10, 4) + be(8, 4)) + unsorted + stco)->size(), 8u);
    // Per-sample sizes that run out make the track unreadable.
    EXPECT_EQ(offsets_of(full("stsz", be(0, 4) + be(3, 4) + be(5, 4) + be(6, 4)) + runs + stco), std::nullopt);
    EXPECT_EQ(offsets_of(stsz + runs), std::nullopt);
    const std::string co64 = full("co64", be(1, 4) + be(0x100000000ull, 8));
    // One chunk holds two samples, so two come back although stsz counts six. The offset lies
    // beyond 32 bits and must not be cut.
    EXPECT_EQ(offsets_of(stsz + runs + co64), (std::vector<S>{{0x100000000ull, 10}, {0x10000000Aull, 10}}));
}

TEST(ChapterList, SortedTitledAndCut) {
    Dir dir;
    const auto media = dir.write("book.mp3", std::string(100, '\0'));
    std::string cue = "FILE \"book.mp3\" MP3\n";
    // The entries are out of time order. The blank title becomes "Chapter 2" by its place after
    // sorting, and the two at 20 seconds keep the order of the sheet.
    const char* titles[] = {"   ", "Same A", "Same B", "First"};
    const char* times[] = {"00:10:00", "00:20:00", "00:20:00", "00:00:00"};
    for (int i = 0; i < 4; ++i)
        cue += "TRACK 01 AUDIO\nTITLE \"" + std::string(titles[i]) + "\"\nINDEX 01 " + times[i] + "\n";
    // Titles are cut at 200 characters, not bytes: 250 letters shrink to 200, while 200 two-byte
    // letters, 400 bytes in all, stay whole.
    std::string long_title(250, 'x'), wide;
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    cue += "TRACK 05 AUDIO\nTITLE \"" + long_title + "\"\nINDEX 01 00:30:00\n";
    cue += "TRACK 06 AUDIO\nTITLE \"" + wide + "\"\nINDEX 01 00:40:00\n";
    // A cut that ends in a space leaves no space at the end.
    cue += "TRACK 07 AUDIO\nTITLE \"" + std::string(199, 'y') + "  tail\"\nINDEX 01 00:50:00\n";
    dir.write("book.cue", cue);
    EXPECT_EQ(chapters::read(media), (List{{"First", 0},
                                           {"Chapter 2", 10000},
                                           {"Same A", 20000},
                                           {"Same B", 20000},
                                           {std::string(200, 'x'), 30000},
                                           {wide, 40000},
                                           {std::string(199, 'y'), 50000}}));
}

TEST(ChapterList, KeepsTheFirstThousandListedBeforeSorting) {
    Dir dir;
    const auto media = dir.write("long.wav", "RIFF");
    std::string cue;
    // The sheet runs backwards from 1499 s, so its first thousand tracks are 1499 down to 500.
    // Sorting before the cut would put 0 in front instead of 500000 ms.
    for (int i = 1499; i >= 0; --i) {
        const int m = i / 60, s = i % 60;
        cue += "TRACK 01 AUDIO\nINDEX 01 " + std::to_string(m) + ":" + std::to_string(s) + ":00\n";
    }
    // Here the sheet carries the full media name plus .cue, where other tests replace the
    // extension.
    dir.write("long.wav.cue", cue);
    auto got = chapters::read(media);
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got.front().start, 500000u);
    EXPECT_EQ(got.back().start, 1499000u);
    EXPECT_EQ(got.front().title, "Chapter 1");
}

TEST(ChapterList, MissingEmptyAndContainerFirst) {
    Dir dir;
    EXPECT_TRUE(chapters::read(dir.path() / "missing.mp3").empty());
    EXPECT_TRUE(chapters::read(dir.write("empty.mp3", "")).empty());
    // CHAP frames beat the sheet beside the file.
    const auto mp3 = dir.write("song.mp3", tag(4, chap(4, 10000, "") + chap(4, 0, "")) + "audio");
    dir.write("song.cue", sheet);
    // The frames are stored latest first, so the made-up titles show that numbering follows the
    // sort.
    EXPECT_EQ(chapters::read(mp3), (List{{"Chapter 1", 0}, {"Chapter 2", 10000}}));
    // Without container chapters the sheet counts (a CUE sheet naming one FILE).
    const auto plain = dir.write("plain.mp3", std::string(50, '\0'));
    dir.write("plain.cue", sheet);
    // The sheet names a.wav, not this file, and is still used.
    EXPECT_EQ(chapters::read(plain), (List{{"S1", 0}, {"S2", 4000}}));
}

}  // namespace
