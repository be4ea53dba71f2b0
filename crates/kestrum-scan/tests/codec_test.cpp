// Codec warnings: the identifier table, the esds descriptor walk, and track order in MP4 and
// Matroska files built byte by byte.
#include <gtest/gtest.h>

#include "kestrum_scan/codec.hpp"
#include "media_util.hpp"

namespace {

namespace codec = kestrum_scan::codec;
using W = codec::Warning;
using namespace media_test;

// Identifiers match exactly and with case, so "HVC1" gives nothing. A longer one counts when a
// slash follows the known part, as in A_AC3/BSID9, but A_AC3X is a different codec.
TEST(CodecNamed, TableOfPoorIdentifiers) {
    const std::pair<const char*, std::optional<W>> cases[] = {
        {"hvc1", W{"HEVC", "H.264 video in .mp4"}},
        {"hev1", W{"HEVC", "H.264 video in .mp4"}},
        {"V_MPEGH/ISO/HEVC", W{"HEVC", "H.264 video in .mp4"}},
        {"mpeg2", W{"MPEG-2", "H.264 video in .mp4"}},
        {"V_MPEG2", W{"MPEG-2", "H.264 video in .mp4"}},
        {"ac-3", W{"AC-3", "AAC audio"}},
        {"A_AC3", W{"AC-3", "AAC audio"}},
        {"A_AC3/BSID9", W{"AC-3", "AAC audio"}},
        {"ec-3", W{"E-AC-3", "AAC audio"}},
        {"A_EAC3", W{"E-AC-3", "AAC audio"}},
        {"dtsh", W{"DTS", "AAC audio"}},
        {"A_DTS", W{"DTS", "AAC audio"}},
        {"A_DTS/LOSSLESS", W{"DTS", "AAC audio"}},
        {"A_TRUEHD", W{"TrueHD", "AAC audio"}},
        {"avc1", std::nullopt},
        {"mp4a", std::nullopt},
        {"mp4v", std::nullopt},
        {"V_MPEG4/ISO/AVC", std::nullopt},
        {"A_AAC", std::nullopt},
        {"A_OPUS", std::nullopt},
        {"HVC1", std::nullopt},
        {"A_AC3", W{"AC-3", "AAC audio"}},
        {"A_DT", std::nullopt},
        {"A_AC3X", std::nullopt},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(codec::named(id), want) << id;
}

// An ES_Descriptor with the given flags byte and extra fields, then a DecoderConfigDescriptor
// whose object type is `ot`.
std::string esds(unsigned char flags, std::string_view extra, unsigned char ot, bool long_sizes = false) {
    // Size 13 covers the object type and twelve zero bytes. The long form spells the same 13 in
    // four bytes, where a set top bit says that another size byte follows.
    std::string dcd = "\x04" + std::string(long_sizes ? "\x80\x80\x80\x0D" : "\x0D") +
                      std::string(1, static_cast<char>(ot)) + std::string(12, '\0');
    std::string body = be(1, 2) + std::string(1, static_cast<char>(flags)) + std::string(extra) + dcd;
    // The body's size is written as one byte with the top bit clear, so the body must stay below
    // 128 bytes.
    return "\x03" + std::string(long_sizes ? "\x80\x80\x80" : "") + std::string(1, static_cast<char>(body.size())) +
           body;
}

TEST(CodecEsds, WalksToTheObjectType) {
    EXPECT_EQ(codec::esds::object_type(esds(0, "", 0x61)), 0x61);
    EXPECT_EQ(codec::esds::object_type(esds(0, "", 0x20, true)), 0x20);
    // Each flag adds a field before the decoder descriptor: two bytes for 0x80, a URL behind its
    // length byte for 0x40, two bytes for 0x20. The walk has to skip all of them to reach 0x65.
    EXPECT_EQ(codec::esds::object_type(esds(0x80 | 0x40 | 0x20, be(7, 2) + "\x03url" + be(9, 2), 0x65)), 0x65);
    EXPECT_EQ(codec::esds::object_type(esds(0x40, "\x30", 0x61)), std::nullopt);    // URL past the end
    EXPECT_EQ(codec::esds::object_type("\x03\x80\x80\x80\x80\x05"), std::nullopt);  // five size bytes
    EXPECT_EQ(codec::esds::object_type("\x05\x10"), std::nullopt);
    EXPECT_EQ(codec::esds::object_type("\x03"), std::nullopt);
    // Seven bytes end right after the inner descriptor's tag and size, just before the object
    // type.
    EXPECT_EQ(codec::esds::object_type(esds(0, "", 0x61).substr(0, 7)), std::nullopt);
}

std::string full(std::string_view type, std::string_view payload) {
    return box(type, std::string(4, '\0') + std::string(payload));
}

// A trak whose stsd holds one sample entry of this type (and, for mp4v, this esds body).
std::string trak(std::string_view type, std::string_view esds_body = "") {
    // The 78 bytes are the fixed fields of a visual sample entry; child boxes such as esds start
    // after them.
    std::string entry = std::string(type) + std::string(78, '\0');
    if (!esds_body.empty()) entry += full("esds", esds_body);
    // The size counts its own four bytes as well as the type and fields.
    entry = be(entry.size() + 4, 4) + entry;
    const std::string stsd = full("stsd", be(1, 4) + entry);
    return box("trak", box("mdia", box("minf", box("stbl", stsd))));
}

// The file name matters as much as the bytes, because its extension helps decide whether a warning
// is given.
std::optional<W> poor_of(const std::string& bytes, const std::string& name) {
    Dir dir;
    return codec::poor(dir.write(name, bytes));
}

TEST(CodecPoor, FirstPoorTrackOfAnMp4Wins) {
    const std::string ftyp = box("ftyp", "isom" + be(0, 4));
    EXPECT_EQ(poor_of(ftyp + box("moov", trak("avc1") + trak("ac-3")), "a.mp4"), (W{"AC-3", "AAC audio"}));
    EXPECT_EQ(poor_of(ftyp + box("moov", trak("hvc1") + trak("ec-3")), "a.mov"), (W{"HEVC", "H.264 video in .mp4"}));
    // The type mp4v does not settle the codec, so the object type in esds does: 0x61 is reported
    // as MPEG-2, while 0x20 in the next check gives no warning.
    EXPECT_EQ(poor_of(ftyp + box("moov", trak("mp4v", esds(0, "", 0x61))), "a.m4v"),
              (W{"MPEG-2", "H.264 video in .mp4"}));
    EXPECT_EQ(poor_of(ftyp + box("moov", trak("mp4v", esds(0, "", 0x20))), "a.m4v"), std::nullopt);
    EXPECT_EQ(poor_of(ftyp + box("moov", trak("avc1") + trak("mp4a")), "a.mp4"), std::nullopt);
    // The empty trak is left out, not listed as an empty string. The temporary Dir lives until the
    // end of the whole expression, so the file is still there while it is read.
    EXPECT_EQ(codec::mp4(*kestrum_scan::tags::Src::open(
                  Dir().write("x.mp4", ftyp + box("moov", trak("avc1") + box("trak", "") + trak("mp4a"))))),
              (std::vector<std::string>{"avc1", "mp4a"}));
}

TEST(CodecPoor, MatroskaCodecIds) {
    // The element ids are Tracks, TrackEntry and CodecID.
    auto mkv = [](std::string_view a, std::string_view b) {
        return mkv_file(el(0x1654AE6B, el(0xAE, el(0x86, a)) + el(0xAE, el(0x86, b))));
    };
    EXPECT_EQ(poor_of(mkv("V_MPEG4/ISO/AVC", "A_DTS/LOSSLESS"), "a.mkv"), (W{"DTS", "AAC audio"}));
    EXPECT_EQ(poor_of(mkv("V_VP9", "A_TRUEHD"), "a.webm"), (W{"TrueHD", "AAC audio"}));
    // Matroska strings may be padded with NULs; the explicit length 7 keeps the two in the test
    // data, and the match ignores them.
    EXPECT_EQ(poor_of(mkv("V_VP9", std::string("A_AC3\0\0", 7)), "a.mkv"), (W{"AC-3", "AAC audio"}));
    EXPECT_EQ(poor_of(mkv("V_VP9", "A_OPUS"), "a.mkv"), std::nullopt);
}

TEST(CodecPoor, AviByExtensionAndOtherFilesNever) {
    Dir dir;
    // No such file exists, so for AVI the name alone decides, in either case.
    EXPECT_EQ(codec::poor(dir.path() / "missing.AVI"), (W{"AVI", "H.264 video in .mp4"}));
    const std::string hevc = box("ftyp", "isom" + be(0, 4)) + box("moov", trak("hvc1"));
    // The content would give a HEVC warning under an MP4 name; without an extension it is not
    // considered.
    EXPECT_EQ(poor_of(hevc, "noextension"), std::nullopt);
    EXPECT_EQ(poor_of("RIFF" + le(4, 4) + "WAVE", "a.wav"), std::nullopt);
    EXPECT_EQ(poor_of("ID3", "a.mp3"), std::nullopt);
}

}  // namespace
