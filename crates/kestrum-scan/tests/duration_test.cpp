// Play lengths from byte-built containers: rounding, every format's rules, and bad input.
#include <gtest/gtest.h>

#include "kestrum_scan/duration.hpp"
#include "media_util.hpp"

namespace {

namespace duration = kestrum_scan::duration;
using namespace media_test;

std::optional<std::uint32_t> length_of(const std::string& bytes) {
    Dir dir;
    return duration::from(window(dir, bytes));
}

TEST(RoundDiv, HalvesRoundUpAndOverflowGivesNothing) {
    EXPECT_EQ(duration::round_div(1, 2), 1u);
    EXPECT_EQ(duration::round_div(3, 2), 2u);
    EXPECT_EQ(duration::round_div(23999, 48000), 0u);
    EXPECT_EQ(duration::round_div(24000, 48000), 1u);
    EXPECT_EQ(duration::round_div(UINT64_MAX, UINT64_MAX), 1u);
    EXPECT_EQ(duration::round_div(5, 0), std::nullopt);
    EXPECT_EQ(duration::round_div(4294967296ull, 1), std::nullopt);
    EXPECT_EQ(duration::round_div(4294967295ull, 1), 4294967295u);
}

TEST(Duration, TinyOrUnknownFilesHaveNoLength) {
    EXPECT_EQ(length_of(""), std::nullopt);
    EXPECT_EQ(length_of("abc"), std::nullopt);
    EXPECT_EQ(length_of(std::string(5000, '\0')), std::nullopt);
}

// One MPEG audio frame: the 4 header bytes, then zeros up to its length.
std::string frame(std::string_view header, std::size_t length, std::string_view at_offset = "",
                  std::size_t offset = 0) {
    std::string f(header);
    f.resize(length, '\0');
    if (!at_offset.empty()) f.replace(offset, at_offset.size(), at_offset);
    return f;
}

const std::string mpeg1_128 = "\xFF\xFB\x90\x00";  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo
constexpr std::size_t mpeg1_128_len = 417;

std::string id3_tag(std::size_t total) {
    const std::size_t size = total - 10;
    std::string t = "ID3\x04";
    t += std::string("\0\0", 2);
    for (int shift : {21, 14, 7, 0}) t.push_back(static_cast<char>((size >> shift) & 0x7F));
    t.resize(total, '\0');
    return t;
}

TEST(MpegDuration, XingFrameCountGivesTheLength) {
    const std::string info = "Info" + be(1, 4) + be(10000, 4);
    const std::string file = frame(mpeg1_128, mpeg1_128_len, info, 36) + frame(mpeg1_128, mpeg1_128_len);
    EXPECT_EQ(length_of(file), 261u);  // 10,000 x 1152 / 44,100
    EXPECT_EQ(length_of(id3_tag(300) + file), 261u);
}

TEST(MpegDuration, WithoutFrameCountTheBitRateCountsEveryByte) {
    std::string audio;
    while (audio.size() + mpeg1_128_len <= 4000000) audio += frame(mpeg1_128, mpeg1_128_len);
    audio.resize(4000000, '\0');
    const std::string flagless = "Xing" + be(0, 4);
    std::string with_xing = audio;
    with_xing.replace(36, flagless.size(), flagless);
    EXPECT_EQ(length_of(id3_tag(1000) + audio), 250u);  // 32,000,000 bits at 128 kbit/s
    EXPECT_EQ(length_of(id3_tag(1000) + with_xing), 250u);
}

TEST(MpegDuration, XingOffsetFollowsVersionAndChannels) {
    struct Case {
        std::string header;
        std::size_t length, offset;
        std::uint32_t per_frame, rate;
    };
    const Case cases[] = {
        {"\xFF\xF3\x80\x00", 208, 21, 576, 22050},   // MPEG-2 stereo, 64 kbit/s
        {"\xFF\xF3\x80\xC0", 208, 13, 576, 22050},   // MPEG-2 mono
        {"\xFF\xFB\x90\xC0", 417, 21, 1152, 44100},  // MPEG-1 mono
        {"\xFF\xFB\x90\x00", 417, 36, 1152, 44100},  // MPEG-1 stereo
        {"\xFF\xE3\x80\x00", 417, 21, 576, 11025},   // MPEG-2.5 stereo, 64 kbit/s
    };
    for (const auto& c : cases) {
        const std::string xing = "Xing" + be(1, 4) + be(2000, 4);
        const std::string file = frame(c.header, c.length, xing, c.offset) + frame(c.header, c.length);
        EXPECT_EQ(length_of(file), duration::round_div(2000ull * c.per_frame, c.rate)) << c.offset;
    }
}

TEST(MpegDuration, ALoneSyncPatternIsNotAStream) {
    // Layer II, a bit-rate index of 15, and a valid header with no frame where it ends.
    EXPECT_EQ(length_of(frame("\xFF\xFD\x90\x00", 417) + frame("\xFF\xFD\x90\x00", 417)), std::nullopt);
    EXPECT_EQ(length_of(frame("\xFF\xFB\xF0\x00", 417) + frame("\xFF\xFB\xF0\x00", 417)), std::nullopt);
    EXPECT_EQ(length_of(frame(mpeg1_128, 2000)), std::nullopt);
    // A frame pair with different sample rates is no stream either.
    EXPECT_EQ(length_of(frame(mpeg1_128, mpeg1_128_len) + frame("\xFF\xFB\x94\x00", 417)), std::nullopt);
    // A stray header in the data before the real stream is passed over: the real frames
    // start 1,000 bytes in, so 1,000 fewer bytes count.
    std::string file = frame(mpeg1_128, 1000);
    for (int i = 0; i < 40; ++i) file += frame("\xFF\xFB\x50\x00", 208);  // 64 kbit/s, 208 bytes
    EXPECT_EQ(length_of(file), duration::round_div((file.size() - 1000) * 8, 64000));
}

TEST(MpegDuration, ARiffFileThatIsNeitherWaveNorAviGoesToTheMpegScan) {
    std::string file = "RIFF" + le(0, 4) + "RMP3";
    for (int i = 0; i < 30; ++i) file += frame("\xFF\xFB\x10\x00", 104);  // 32 kbit/s
    EXPECT_EQ(length_of(file), duration::round_div((file.size() - 12) * 8, 32000));
}

std::string riff(std::string_view id, std::string_view payload) {
    std::string c = std::string(id) + le(payload.size(), 4) + std::string(payload);
    if (payload.size() % 2) c += '\0';
    return c;
}

// The main AVI header: microseconds per frame at 0, total frames at 16, 56 bytes in all.
std::string avih(std::uint32_t us_per_frame, std::uint32_t frames) {
    std::string h = le(us_per_frame, 4) + std::string(12, '\0') + le(frames, 4);
    h.resize(56, '\0');
    return riff("avih", h);
}

std::string avi_file(std::string_view chunks) {
    return "RIFF" + le(4 + chunks.size(), 4) + "AVI " + std::string(chunks);
}

TEST(AviDuration, TheMainHeaderGivesTheLengthNeverTheAudioFrames) {
    // Interleaved MP3 frames that the MPEG audio scan would count with the video bytes.
    std::string mp3;
    for (int i = 0; i < 30; ++i) mp3 += frame("\xFF\xFB\x10\x00", 104);  // 32 kbit/s
    const std::string movi = "movi" + riff("01wb", mp3) + riff("00dc", std::string(20000, 'v'));
    const std::string strl = riff("LIST", "strl" + riff("strh", std::string(56, '\0')));
    struct Case {
        std::string file;
        std::optional<std::uint32_t> seconds;
    };
    const Case cases[] = {
        {avi_file(riff("LIST", "hdrl" + avih(100000, 27) + strl) + riff("LIST", movi)), 3u},  // 2.7 s
        {avi_file(riff("LIST", "hdrl" + avih(40000, 62)) + riff("LIST", movi)), 2u},          // 2.48 s
        {avi_file(riff("LIST", "hdrl" + avih(40000, 63)) + riff("LIST", movi)), 3u},          // 2.52 s
        {avi_file(riff("LIST", "hdrl" + avih(33367, 899))), 30u},                             // 29.997 s
        // The header list after a junk chunk, and the main header after a stream list.
        {avi_file(riff("JUNK", "xyz") + riff("LIST", "hdrl" + strl + avih(100000, 50))), 5u},
        // Either factor 0, no header list, a header too short or past its list: no length.
        {avi_file(riff("LIST", "hdrl" + avih(0, 27)) + riff("LIST", movi)), std::nullopt},
        {avi_file(riff("LIST", "hdrl" + avih(100000, 0)) + riff("LIST", movi)), std::nullopt},
        {avi_file(riff("LIST", movi)), std::nullopt},
        {avi_file(riff("LIST", "hdrl" + riff("avih", le(100000, 4) + std::string(12, '\0')))), std::nullopt},
        {avi_file("LIST" + le(4 + 30, 4) + "hdrl" + avih(100000, 27)), std::nullopt},
        {avi_file(riff("LIST", "hdrl" + avih(100000, 27)).substr(0, 40)), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(length_of(c.file), c.seconds) << c.file.size();
}

std::string ogg_page(std::uint64_t granule, std::string_view packet) {
    return "OggS" + std::string(2, '\0') + le(granule, 8) + le(1, 4) + le(0, 4) + le(0, 4) + "\x01" +
           std::string(1, static_cast<char>(packet.size())) + std::string(packet);
}

std::string opus_head(std::uint16_t preskip) {
    return "OpusHead\x01\x01" + le(preskip, 2) + le(48000, 4) + std::string(3, '\0');
}

TEST(OggDuration, LastGranuleMinusPreSkipOverTheRate) {
    EXPECT_EQ(length_of(ogg_page(0, opus_head(312)) + ogg_page(48312, "x")), 1u);
    EXPECT_EQ(length_of(ogg_page(0, opus_head(312)) + ogg_page(24311, "x")), 0u);
    EXPECT_EQ(length_of(ogg_page(0, opus_head(312)) + ogg_page(24312, "x")), 1u);
    EXPECT_EQ(length_of(ogg_page(0, opus_head(312)) + ogg_page(100, "x")), 0u);
    const std::string vorbis = "\x01vorbis" + le(0, 4) + "\x02" + le(44100, 4) + std::string(16, '\0');
    EXPECT_EQ(length_of(ogg_page(0, vorbis) + ogg_page(441000, "x")), 10u);
    std::string flac = std::string(
                           "\x7F"
                           "FLAC\x01\x00",
                           7) +
                       be(1, 2) + "fLaC" + std::string(4, '\0') + std::string(10, '\0');
    flac += "\x0A\xC4\x40";  // 44,100 Hz in 20 bits
    flac.resize(40, '\0');
    EXPECT_EQ(length_of(ogg_page(0, flac) + ogg_page(88200, "x")), 2u);
    // No packet ends on the last page: a granule of all ones is no length.
    EXPECT_EQ(length_of(ogg_page(0, opus_head(0)) + ogg_page(UINT64_MAX, "x")), std::nullopt);
}

TEST(OggDuration, ACutOffLastPageGivesNoLength) {
    const std::string whole = ogg_page(0, opus_head(0)) + ogg_page(48000, "x");
    EXPECT_EQ(length_of(whole + "OggS" + std::string(9, '\0')), std::nullopt);
    EXPECT_EQ(length_of(ogg_page(0, "unknown codec") + ogg_page(48000, "x")), std::nullopt);
    EXPECT_EQ(length_of(ogg_page(0, "OpusHead\x01")), std::nullopt);  // head too short
}

std::string chunk(std::string_view id, std::string_view payload) {
    std::string c = std::string(id) + le(payload.size(), 4) + std::string(payload);
    if (payload.size() & 1) c.push_back('\0');
    return c;
}
std::string wav_file(std::string_view chunks) {
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + std::string(chunks);
}
std::string fmt(std::uint32_t byte_rate) {
    return chunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(byte_rate, 4) + le(2, 2) + le(16, 2));
}

TEST(WavDuration, DataBytesOverTheByteRate) {
    EXPECT_EQ(length_of(wav_file(fmt(16000) + chunk("LIST", "odd") + chunk("data", std::string(40000, 'x')))), 3u);
    EXPECT_EQ(length_of(wav_file(chunk("data", std::string(40000, 'x')) + fmt(16000))), std::nullopt);
    // A data chunk that claims more than the file holds counts what is there.
    EXPECT_EQ(length_of(wav_file(fmt(1000) + "data" + le(1000000, 4) + std::string(2500, 'x'))), 3u);
    EXPECT_EQ(length_of(wav_file(fmt(0) + chunk("data", "xx"))), std::nullopt);

    std::string junk62, junk63;
    for (int i = 0; i < 62; ++i) junk62 += chunk("junk", "");
    junk63 = junk62 + chunk("junk", "");
    EXPECT_EQ(length_of(wav_file(fmt(1000) + junk62 + chunk("data", std::string(1000, 'x')))), 1u);
    EXPECT_EQ(length_of(wav_file(fmt(1000) + junk63 + chunk("data", std::string(1000, 'x')))), std::nullopt);
}

std::string flac_file(std::uint32_t rate, std::uint64_t total) {
    std::string info = be(4096, 2) + be(4096, 2) + be(0, 3) + be(0, 3);
    const std::uint64_t packed = std::uint64_t{rate} << 44 | std::uint64_t{1} << 41 | std::uint64_t{15} << 36 | total;
    info += be(packed, 8) + std::string(16, '\0');
    return "fLaC" + std::string("\x80") + be(info.size(), 3) + info;
}

TEST(FlacDuration, TotalSamplesOverTheRate) {
    EXPECT_EQ(length_of(flac_file(44100, 44100ull * 90 + 22050)), 91u);
    EXPECT_EQ(length_of(flac_file(44100, 0)), 0u);  // total unknown: 0, not absent
    EXPECT_EQ(length_of(flac_file(0, 1000)), std::nullopt);
    EXPECT_EQ(length_of(flac_file(44100, 0).substr(0, 20)), std::nullopt);
    // No stream information first: random bytes after the magic, or another block type or
    // length in the first block's header, give no length.
    std::string f = flac_file(44100, 44100ull * 90);
    for (auto [at, byte] : {std::pair{4, '\x04'}, std::pair{4, '\x84'}, std::pair{7, '\x23'}, std::pair{6, '\x01'}}) {
        std::string bad = f;
        bad[static_cast<std::size_t>(at)] = byte;
        EXPECT_EQ(length_of(bad), std::nullopt) << at;
    }
    std::string noise = "fLaC";
    for (int i = 0; i < 60; ++i) noise += static_cast<char>((i * 73 + 41) & 0xFF);
    EXPECT_EQ(length_of(noise), std::nullopt);
    std::string last = f;
    last[4] = '\x00';  // more blocks after the stream information: still a stream
    EXPECT_EQ(length_of(last), 90u);
}

std::string mvhd(int version, std::uint32_t scale, std::uint64_t length) {
    std::string p = std::string(1, static_cast<char>(version)) + std::string(3, '\0');
    if (version == 1)
        p += be(0, 8) + be(0, 8) + be(scale, 4) + be(length, 8);
    else
        p += be(0, 4) + be(0, 4) + be(scale, 4) + be(length, 4);
    return box("mvhd", p + std::string(80, '\0'));
}
std::string mp4_file(std::string_view moov) { return box("ftyp", "isom" + be(0, 4)) + box("moov", moov); }

TEST(Mp4Duration, MovieHeaderDurationOverItsTimeScale) {
    EXPECT_EQ(length_of(mp4_file(mvhd(0, 600, 5 * 600 + 300))), 6u);
    EXPECT_EQ(length_of(mp4_file(mvhd(1, 600, 5 * 600 + 300))), 6u);
    EXPECT_EQ(length_of(mp4_file(mvhd(1, 1000, 0))), 0u);
    EXPECT_EQ(length_of(mp4_file(mvhd(0, 0, 100))), std::nullopt);
    EXPECT_EQ(length_of(mp4_file(box("trak", ""))), std::nullopt);
    EXPECT_EQ(length_of(mp4_file(box("mvhd", std::string(10, '\0')))), std::nullopt);
}

TEST(Mp4Duration, UnknownAndFragmentedLengths) {
    // All ones means unknown, not weeks.
    EXPECT_EQ(length_of(mp4_file(mvhd(0, 1000, 0xFFFFFFFFull))), std::nullopt);
    EXPECT_EQ(length_of(mp4_file(mvhd(1, 1000, UINT64_MAX))), std::nullopt);
    // Fragmented: mehd's fragment duration, else no length.
    const std::string mehd0 = box("mehd", std::string(4, '\0') + be(2500, 4));
    const std::string mehd1 = box("mehd", "\x01" + std::string(3, '\0') + be(7600, 8));
    EXPECT_EQ(length_of(mp4_file(mvhd(0, 1000, 0) + box("mvex", mehd0))), 3u);
    EXPECT_EQ(length_of(mp4_file(mvhd(0, 1000, 0) + box("mvex", mehd1))), 8u);
    EXPECT_EQ(length_of(mp4_file(mvhd(0, 1000, 0) + box("mvex", box("trex", std::string(24, '\0'))))), std::nullopt);
}

TEST(Duration, SecondsOfAMissingFileIsNothing) {
    Dir dir;
    EXPECT_EQ(duration::seconds(dir.path() / "missing.mp3"), std::nullopt);
}

}  // namespace
