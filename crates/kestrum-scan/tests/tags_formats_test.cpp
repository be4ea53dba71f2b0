// FLAC, Ogg, MP4 and WAV tags from hand-built bytes (malformed and corner cases).
#include <gtest/gtest.h>

#include "kestrum_scan/tags.hpp"
#include "kestrum_scan/tags/flac.hpp"
#include "kestrum_scan/tags/mp4.hpp"
#include "kestrum_scan/tags/wav.hpp"
#include "tags_test_util.hpp"

namespace {

namespace tags = kestrum_scan::tags;
namespace flac = kestrum_scan::tags::flac;
namespace mp4 = kestrum_scan::tags::mp4;
using namespace tagtest;

// --- FLAC and Ogg --------------------------------------------------------------------------

std::string comments(const std::vector<std::string>& items) {
    // Lengths in a Vorbis comment list are little-endian, unlike those in the FLAC block and
    // picture builders below. The 6 is the length of "vendor" and has to change with it.
    std::string c = le32(6) + "vendor" + le32(static_cast<std::uint32_t>(items.size()));
    for (const auto& i : items) c += le32(static_cast<std::uint32_t>(i.size())) + i;
    return c;
}
// A FLAC metadata block: the type in the low bits of the first byte, the top bit set on the last
// block, then a 24-bit length that does not count these four bytes.
std::string block(int type, std::string_view body, bool last) {
    return std::string(1, static_cast<char>(type | (last ? 0x80 : 0))) + be24(static_cast<std::uint32_t>(body.size())) +
           std::string(body);
}
// The body of a FLAC picture block, which Ogg comments carry as base64. The description is the
// single letter d, and the 16 zero bytes stand for width, height, depth and colour count. The data
// length sits in the four bytes just before the data, and a test below relies on that to overwrite
// it.
std::string picture_block(std::uint32_t type, std::string_view mime, std::string_view data) {
    return be32(type) + be32(static_cast<std::uint32_t>(mime.size())) + std::string(mime) + be32(1) + "d" +
           std::string(16, '\0') + be32(static_cast<std::uint32_t>(data.size())) + std::string(data);
}
// Three bytes become four letters of six bits each. One byte left over gives two letters and two
// equals signs, two bytes give three letters and one sign: "AB" becomes "QUI=".
std::string base64(std::string_view in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
        for (int k = 3; k >= 0; --k) out += a[(v >> (6 * k)) & 63];
    }
    if (i < in.size()) {
        std::uint32_t v = std::uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= std::uint8_t(in[i + 1]) << 8;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Ogg pages holding the given packets, at most max_segments lacing values per page.
std::string ogg(const std::vector<std::string>& packets, std::size_t max_segments = 255) {
    std::vector<std::pair<std::uint8_t, std::string>> segs;
    for (const auto& p : packets) {
        std::size_t i = 0;
        // A packet is cut into 255-byte segments and ends with a shorter one. The comparison is >=
        // so that 510 bytes give 255, 255 and 0; without the final 0 the packet would run on into
        // the next.
        while (p.size() - i >= 255) {
            segs.emplace_back(255, p.substr(i, 255));
            i += 255;
        }
        segs.emplace_back(static_cast<std::uint8_t>(p.size() - i), p.substr(i));
    }
    std::string out;
    for (std::size_t s = 0; s < segs.size();) {
        // A small max_segments spreads one packet over several pages. It has to stay between 1 and
        // 255: the count is written as one byte, and 0 would keep the loop from advancing.
        std::size_t n = std::min(max_segments, segs.size() - s);
        // The 22 zero bytes cover version, flags, position, serial, sequence and checksum, so
        // these pages suit a reader that does not verify them.
        std::string head = "OggS" + std::string(22, '\0') + static_cast<char>(n);
        std::string body;
        for (std::size_t k = 0; k < n; ++k) {
            head += static_cast<char>(segs[s + k].first);
            body += segs[s + k].second;
        }
        out += head + body;
        s += n;
    }
    return out;
}

TEST(Flac, FirstValueWinsAndTheFirstPictureBlockIsTaken) {
    // The back cover, type 4, comes first and is taken even though a front cover, type 3, follows.
    // In the Ogg test below the front cover wins instead. The comment without an equals sign is
    // skipped and does not end the list.
    std::string file = "fLaC" + block(0, std::string(34, '\0'), false) +
                       block(4, comments({"TITLE=A", "title=B", "noequals", "ARTIST=\xFF", "ALBUM=Al"}), false) +
                       block(6, picture_block(4, "image/png", "BACK"), false) +
                       block(6, picture_block(3, "image/jpeg", "FRONT"), true) + "frames";
    auto t = from_bytes(file);
    ASSERT_TRUE(t && t->picture);
    EXPECT_EQ(t->title, "A");
    EXPECT_FALSE(t->artist);  // not valid UTF-8
    EXPECT_EQ(t->album, "Al");
    EXPECT_EQ(t->picture->mime, "image/png");
    // The tags hold the picture's place in the file and not its bytes, so the test cuts the bytes
    // out itself.
    EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "BACK");
}

TEST(Flac, EmptyOrBrokenMetadata) {
    // A last block without comments gives an empty Tags, while running out of data before a last
    // block gives no result.
    EXPECT_EQ(from_bytes("fLaC" + block(0, std::string(34, '\0'), true)), tags::Tags{});
    EXPECT_FALSE(from_bytes("fLaC" + block(0, std::string(34, '\0'), false)));  // next header missing
    // A picture whose length runs past its block is cut at the block's end.
    std::string pb = picture_block(3, "image/png", "PIX");
    // The last seven bytes are the four-byte length and PIX, so this overwrites the length with
    // 1000. The text after the block would end up in the picture if that length were followed.
    pb.replace(pb.size() - 7, 4, be32(1000));
    std::string file = "fLaC" + block(6, pb, true) + "more bytes after";
    auto t = from_bytes(file);
    ASSERT_TRUE(t && t->picture);
    EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "PIX");
}

TEST(Ogg, VorbisCommentsAcrossPagesAndTheFrontCover) {
    std::string back = picture_block(4, "image/png", "BACKDATA");
    std::string front = picture_block(3, "image/jpeg", "FRONTDATA");
    std::string b64 = base64(front);
    // Line breaks and spaces inside the base64 text must be skipped when it is decoded.
    b64.insert(5, "\r\n ");
    std::string list = comments({"TITLE=Vorbis", "METADATA_BLOCK_PICTURE=" + base64(back),
                                 std::string(3000, 'x') + "=y", "metadata_block_picture=" + b64, "ARTIST=Late"});
    // Four segments hold at most 1020 bytes a page, so the comment of 3000 letters crosses several
    // pages. Finding ARTIST after it shows that the packet was joined without losing or adding a
    // byte.
    std::string file = ogg({"\x01vorbis-ident", "\x03vorbis" + list, "\x05vorbis-setup"}, 4);
    TempFile f(file);
    auto t = tags::from(f.src());
    ASSERT_TRUE(t && t->picture);
    EXPECT_EQ(t->title, "Vorbis");
    EXPECT_EQ(t->artist, "Late");
    EXPECT_EQ(t->picture->mime, "image/jpeg");
    auto p = tags::picture(f.path());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->second, "FRONTDATA");
}

TEST(Ogg, PicturesOutsideTheAlphabetAreIgnored) {
    std::string b64 = base64(picture_block(3, "image/png", "P"));
    // One character outside the alphabet discards the picture, but the rest of the tag result
    // remains.
    b64.insert(4, "*");
    std::string list = comments({"METADATA_BLOCK_PICTURE=" + b64});
    auto t = from_bytes(ogg({"OpusHead", "OpusTags" + list}));
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->picture);
    EXPECT_EQ(flac::ogg::unbase64("QUJD"), "ABC");
    // Decoding stops at the first equals sign, so the text after it is ignored.
    EXPECT_EQ(flac::ogg::unbase64("QUI=QUJD"), "AB");
    EXPECT_EQ(flac::ogg::unbase64(""), "");
    // The dash belongs to the URL-safe alphabet, which is not accepted.
    EXPECT_FALSE(flac::ogg::unbase64("QU-J"));
    // A picture block with no image data counts as no picture.
    EXPECT_FALSE(flac::ogg::block(picture_block(3, "image/png", "")));
}

TEST(Ogg, OpusFlacAndUnknownCodecs) {
    auto opus = from_bytes(ogg({"OpusHead", "OpusTags" + comments({"R128_TRACK_GAIN=-512"})}));
    ASSERT_TRUE(opus);
    // The tag counts in 1/256 dB, so -512 is -2 dB. Adding 5 dB moves from the R128 reference
    // level to that of ReplayGain, which gives 3 dB, or 300.
    EXPECT_EQ(opus->track_gain, 300);
    std::string vc = block(4, comments({"TITLE=In Ogg"}), false);
    // The literal is split after \x7F because F is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(from_bytes(ogg({"\x7F"
                              "FLAC\x01\x00"
                              "fLaC",
                              vc}))
                  ->title,
              "In Ogg");
    EXPECT_FALSE(
        from_bytes(ogg({"\x7F"
                        "FLAC-no",
                        "\x01" + vc})));
    EXPECT_FALSE(from_bytes(ogg({"Speex   ", "anything"})));
    // A page broken before the comment packet is complete gives nothing; a window that just ends keeps what was
    // gathered.
    std::string whole = ogg({"OpusHead", "OpusTags" + comments({"TITLE=Cut", std::string(600, 'x') + "=1"})}, 1);
    // With one segment a page, the 641-byte comment packet takes three pages of 255, 255 and 131
    // bytes. rfind picks the last of them, and the change spoils its marker.
    std::string broken = whole;
    broken[whole.rfind("OggS") + 3] = 'X';
    EXPECT_FALSE(from_bytes(broken));
    // Here the data just stops after 510 bytes of the packet, which hold the whole title and part
    // of the long comment.
    auto cut = from_bytes(whole.substr(0, whole.rfind("OggS")));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->title, "Cut");
}

// --- MP4 -----------------------------------------------------------------------------------

std::string box(std::string_view type, std::string_view payload) {
    // The size counts the box's own eight-byte header as well as the payload.
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + std::string(type) + std::string(payload);
}
// kind says how the value is to be read: these tests use 0 for number pairs, 1 for text and 13, 14
// or 27 for images. Four more zero bytes come before the value starts.
std::string data_box(std::uint32_t kind, std::string_view value) {
    return box("data", be32(kind) + be32(0) + std::string(value));
}
std::string item(std::string_view type, std::uint32_t kind, std::string_view value) {
    return box(type, data_box(kind, value));
}
// A named item, whose key is in its name box and not in the box type. mean and name start with
// four bytes of version and flags, which are not part of the text.
std::string freeform(std::string_view name, std::string_view value) {
    return box("----", box("mean", be32(0) + "com.apple.iTunes") + box("name", be32(0) + std::string(name)) +
                           data_box(1, value));
}
std::string m4a(std::string_view items, std::string_view before_moov = "") {
    std::string ilst = box("ilst", items);
    // meta has four bytes of version and flags before its first child, unlike moov, udta and ilst,
    // so a walk has to step over them to find ilst.
    std::string meta = box("meta", be32(0) + box("hdlr", std::string(25, '\0')) + ilst);
    return box("ftyp", "M4A \0\0\0\0") + std::string(before_moov) +
           box("moov", box("mvhd", std::string(100, '\0')) + box("udta", meta));
}

TEST(Mp4, ItemsNumbersAndFreeform) {
    // \xA9 is split off before ART and alb because A and a are hex digits; nam needs no split. The
    // track pair means 5 of 12: after two zero bytes come number and total, two bytes each. The
    // explicit lengths keep the zero bytes, at which a plain literal would end.
    std::string items = item("\xA9nam", 1, "Title") +
                        item(
                            "\xA9"
                            "ART",
                            1, "Artist") +
                        item("aART", 1, "Band") +
                        item(
                            "\xA9"
                            "alb",
                            1, "Album") +
                        item("trkn", 0, std::string("\0\0\0\x05\0\x0C\0\0", 8)) +
                        item("disk", 0, std::string("\0\0\0\x02\0\x02", 6)) +
                        freeform("iTunNORM", " 00000A2C 00000A2C") + freeform("replaygain_album_gain", "-1.00 dB") +
                        box("----", data_box(1, "no name"));
    auto t = from_bytes(m4a(items));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "Title");
    EXPECT_EQ(t->artist, "Artist");
    EXPECT_EQ(t->album_artist, "Band");
    EXPECT_EQ(t->album, "Album");
    EXPECT_EQ(t->track, 5u);
    EXPECT_EQ(t->disc, 2u);
    // The hex value A2C is 2604, and -10 * log10(2604 / 1000) is about -4.16 dB, kept as -416.
    EXPECT_EQ(t->sound_check_gain, -416);
    EXPECT_EQ(t->album_gain, -100);
}

TEST(Mp4, TrackItemsOverwriteAndShortPairsAreNothing) {
    // The last track item decides and 0 means none, so 5 followed by 0 leaves no track. FLAC
    // comments go the other way and keep the first value.
    auto t = from_bytes(m4a(item("trkn", 0, std::string("\0\0\0\x05\0\0\0\0", 8)) +
                            item("trkn", 0, std::string("\0\0\0\0\0\0\0\0", 8))));
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->track);
    // A data payload too short for the pair must not read the next item's bytes as a number.
    auto s = from_bytes(m4a(item("trkn", 0, "") + item("\xA9nam", 1, std::string("\0\x07", 2))));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->track);
}

TEST(Mp4, CoverKindsAndPosition) {
    // The MIME type follows from the kind, with image/jpeg for 27 as for 13. When a covr box holds
    // several images, the first is taken.
    for (auto [kind, mime] : {std::pair{14u, "image/png"}, {13u, "image/jpeg"}, {27u, "image/jpeg"}}) {
        std::string file = m4a(box("covr", data_box(kind, "IMAGE") + data_box(13, "SECOND")));
        auto t = from_bytes(file);
        ASSERT_TRUE(t && t->picture);
        EXPECT_EQ(t->picture->mime, mime);
        EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "IMAGE");
    }
}

TEST(Mp4, MoovAfterLargeOr64BitBoxes) {
    // A size field of 1 means that the real size follows the type as 64 bits: here a zero upper
    // half, then 16 bytes of header plus 5000 of data. Read as a plain size, 1 would be smaller
    // than a header and end the walk before moov.
    std::string mdat64 = be32(1) + "mdat" + std::string(4, '\0') + be32(16 + 5000) + std::string(5000, 'm');
    auto t = from_bytes(m4a(item("\xA9nam", 1, "Late"), box("free", "") + mdat64));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "Late");
    // A box of size 0 runs to the end of its range.
    TempFile f(box("ftyp", "M4A ") + be32(0) + "moov" + box("udta", ""));
    auto s = f.src();
    auto moov = mp4::child(s, 0, s.size, "moov");
    ASSERT_TRUE(moov);
    EXPECT_EQ(moov->end, s.size);
    // The range child returns starts behind the box header, so it can be passed straight back to
    // look one level deeper.
    EXPECT_TRUE(mp4::child(s, moov->start, moov->end, "udta"));
    EXPECT_FALSE(mp4::child(s, 0, s.size, "nope"));
}

TEST(Mp4, MissingBoxesAndEmptyLists) {
    // A file without an item list gives no result, while an empty list gives an empty Tags.
    EXPECT_FALSE(from_bytes(box("ftyp", "M4A ") + box("moov", box("mvhd", ""))));
    EXPECT_EQ(from_bytes(m4a("")), tags::Tags{});
    // A box smaller than its header ends the walk.
    EXPECT_FALSE(from_bytes(box("ftyp", "M4A ") + be32(3) + "free" + box("moov", "")));
}

// --- WAV -----------------------------------------------------------------------------------

std::string chunk(std::string_view id, std::string_view body) {
    // RIFF chunks start on even offsets, so an odd body gets a zero byte that its size does not
    // count. A reader that steps by the size alone would land one byte short of the next chunk.
    std::string c = std::string(id) + le32(static_cast<std::uint32_t>(body.size())) + std::string(body);
    if (body.size() % 2) c += '\0';
    return c;
}
std::string riff(std::string_view chunks) {
    // The extra 4 covers the word WAVE, which the RIFF size includes.
    return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + std::string(chunks);
}
// A LIST chunk of type INFO. Its items are chunks themselves and follow the same padding rule.
std::string info(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string body = "INFO";
    for (const auto& [id, v] : items) body += chunk(id, v);
    return chunk("LIST", body);
}

TEST(Wav, InfoValuesAndTheId3ChunkWins) {
    auto only = from_bytes(
        riff(chunk("fmt ", std::string(16, '\0')) +
             info({{"INAM", std::string("Caf\xE9\0\0", 6)}, {"IPRT", "x"}, {"ITRK", "5"}, {"IART", "Art"}})));
    ASSERT_TRUE(only);
    // The byte E9 is not UTF-8 on its own, so it is read as a single-byte é and becomes C3 A9. The
    // zero bytes at the end are dropped.
    EXPECT_EQ(only->title, "Caf\xC3\xA9");
    EXPECT_EQ(only->track, 5u);
    EXPECT_EQ(only->artist, "Art");
    std::string id3 = tag(3, text_frame(3, "TIT2", "Id3 Title"));
    // Both tags give a title and ID3 wins; the artist, which ID3 lacks, is kept from the list.
    auto both = from_bytes(riff(info({{"INAM", "Info"}, {"IART", "Info Artist"}}) + chunk("id3 ", id3)));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->title, "Id3 Title");
    EXPECT_EQ(both->artist, "Info Artist");
    EXPECT_FALSE(from_bytes(riff(chunk("data", "1234"))));
    // Text ends at the first zero byte, and spaces on both sides are trimmed.
    EXPECT_EQ(tags::wav::text(std::string("  x \0y", 6)), "x");
}

TEST(Wav, PictureOffsetCountsFromTheFileStart) {
    // The subtracted numbers are the RIFF header and the headers of the junk and ID3 chunks, so
    // the tag itself starts at 5000. The body of 4972 bytes is even and gets no padding.
    std::string pad = chunk("junk", std::string(5000 - 12 - 8 - 8, 'j'));
    std::string apic_body = nul(std::string(1, '\0') + "image/png") + '\x03' + nul("") + "PICTURE";
    // The long title puts the image at 1200 within the tag: 10 bytes of tag header, 10 + 1 + 1156
    // of title frame, 10 of picture frame header and 13 before the data.
    std::string id3 = tag(3, text_frame(3, "TIT2", std::string(1156, 't')) + frame(3, "APIC", apic_body));
    ASSERT_EQ(std::string(id3).find("PICTURE"), 1200u);
    std::string file = riff(pad + chunk("ID3 ", id3));
    ASSERT_EQ(file.find("ID3 ") + 8, 5000u);
    auto t = from_bytes(file);
    ASSERT_TRUE(t && t->picture);
    // 5000 + 1200. An offset counted from the start of the tag would give 1200 and point into the
    // junk.
    EXPECT_EQ(t->picture->offset, 6200u);
    EXPECT_EQ(file.substr(t->picture->offset, t->picture->length), "PICTURE");
}

TEST(Wav, ChunkLimitsAndDamage) {
    std::string many;
    // 63 chunks before the list make it the 64th, which is still read. One more in the next check
    // makes it the 65th, past the limit.
    for (int i = 0; i < 63; ++i) many += chunk("junk", "");
    EXPECT_EQ(from_bytes(riff(many + info({{"INAM", "Last"}})))->title, "Last");
    EXPECT_FALSE(from_bytes(riff(many + chunk("junk", "") + info({{"INAM", "Beyond"}}))));
    // A size beyond the file is clamped: the list is read, the walk then ends.
    std::string big = "LIST" + le32(1u << 30) + "INFO" + chunk("INAM", "Clamped");
    EXPECT_EQ(from_bytes(riff(big))->title, "Clamped");
    // A list chunk too short for its type, and a second ID3 chunk after a first that yields nothing.
    std::string bad_id3 = "ID3\x03";
    auto t = from_bytes(
        riff(chunk("LIST", "IN") + chunk("id3 ", bad_id3) + chunk("ID3 ", tag(3, text_frame(3, "TIT2", "Second")))));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "Second");
}

}  // namespace
