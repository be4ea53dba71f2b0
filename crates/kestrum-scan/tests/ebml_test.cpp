// The EBML reader and what the Matroska readers build on it, over byte-built files.
#include <gtest/gtest.h>

#include <bit>

#include "kestrum_scan/chapters/more.hpp"
#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/duration/mkv.hpp"
#include "kestrum_scan/tags/mkv.hpp"
#include "media_util.hpp"

namespace {

namespace ebml = kestrum_scan::duration::ebml;
using kestrum_scan::chapters::Chapter;
using namespace media_test;

// Element ids are written with their length marker bits, just as they stand in the file.
constexpr std::uint32_t info = 0x1549A966, tags_id = 0x1254C367, void_id = 0xEC, cluster = 0x1F43B675;

TEST(EbmlHeader, ParsesIdsAndSizesAndRejectsInvalidOnes) {
    // The first set bit of a byte tells the field's width. 0x1A starts a four-byte id, and 0x84 is
    // a one-byte size of 4, so the header takes 5 bytes.
    auto h = ebml::header("\x1A\x45\xDF\xA3\x84", 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 0x1A45DFA3u);
    EXPECT_EQ(h->size, 4u);
    EXPECT_TRUE(h->known);
    EXPECT_EQ(h->length, 5u);

    // A size byte of 0x01 announces eight bytes. The string needs its explicit length because of
    // the zeros inside.
    auto eight = ebml::header(std::string("\xEC\x01\x00\x00\x00\x00\x00\x01\x02", 9), 0);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->size, 0x102u);
    EXPECT_EQ(eight->length, 9u);

    // A size whose value bits are all ones means unknown, in the one-byte form and in the
    // eight-byte form below.
    auto unknown = ebml::header("\xEC\xFF", 0);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->known);
    EXPECT_FALSE(ebml::header("\xEC\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 0)->known);

    EXPECT_FALSE(ebml::header(std::string("\x0F\x81", 2), 0));  // id longer than 4 bytes
    EXPECT_FALSE(ebml::header(std::string("\xEC\x00", 2), 0));  // size byte 0
    EXPECT_FALSE(ebml::header("\x1A\x45", 0));                  // ends inside the id
    EXPECT_FALSE(ebml::header("\xEC\x40", 0));                  // ends inside the size
    EXPECT_FALSE(ebml::header("\xEC\x81", 2));                  // position at the end
}

TEST(EbmlKids, StopAtTheFirstTruncatedChild) {
    // The cut leaves the third child's header whole but only one of its four data bytes, so the
    // list ends before it.
    const std::string bytes = el(0x86, "ab") + el(0x87, "") + el(0x88, "cdef").substr(0, 10);
    auto kids = ebml::kids(bytes);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].id, 0x86u);
    EXPECT_EQ(kids[0].data, "ab");
    EXPECT_EQ(kids[1].data, "");
    // A child of unknown size has no end to step over, so it ends the list in the same way.
    EXPECT_TRUE(ebml::kids(el_unknown(0x86) + "xx").empty());
}

TEST(EbmlUint, TakesZeroToEightBytes) {
    EXPECT_EQ(ebml::uint(""), 0u);
    EXPECT_EQ(ebml::uint("\x01\x02"), 0x102u);
    EXPECT_EQ(ebml::uint(std::string(8, '\xFF')), UINT64_MAX);
    // Nine bytes cannot fit in 64 bits, so there is no value rather than a cut one.
    EXPECT_EQ(ebml::uint(std::string(9, '\x01')), std::nullopt);
}

// One entry of the seek index. The id is stored as its raw four bytes, and the position counts
// from the start of the Segment's data, not of the file.
std::string seek(std::uint32_t id, std::uint64_t pos) {
    return el(0x4DBB, el(0x53AB, be(id, 4)) + el_uint(0x53AC, pos));
}

TEST(EbmlFind, WalksTopLevelBeforeTheFirstCluster) {
    Dir dir;
    const std::string data = el(void_id, "pad") + el(info, "INFO");
    auto src = window(dir, mkv_file(data));
    auto r = ebml::find(src, info);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, 4u);
    // The range covers the element's data without its header.
    EXPECT_EQ(src.exact(r->start, 4), "INFO");
    // There is neither a seek index nor a cluster here, so only the end of the file stops the
    // search.
    EXPECT_FALSE(ebml::find(src, tags_id));  // the walk ends at the end of the file
}

std::string seek_head(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& list) {
    std::string body;
    for (auto [id, pos] : list) body += seek(id, pos);
    return el(0x114D9B74, body);
}

TEST(EbmlFind, UsesTheSeekIndexPastTheClusters) {
    Dir dir;
    const std::string clusters = el(cluster, std::string(100, 'x'));
    // The head is measured with a dummy position of 0. This works only while a position takes the
    // same width whatever its value, otherwise the real head would shift everything after it.
    const std::size_t head = seek_head({{tags_id, 0}}).size();
    // The walk stops at the first cluster, so the tags behind it can be reached only through the
    // index.
    const std::string data = seek_head({{tags_id, head + clusters.size()}}) + clusters + el(tags_id, "TAGS");
    auto src = window(dir, mkv_file(data));
    auto r = ebml::find(src, tags_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(src.exact(r->start, r->size), "TAGS");
}

TEST(EbmlFind, FollowsOneSecondSeekHead) {
    Dir dir;
    const std::string clusters = el(cluster, std::string(50, 'x'));
    const std::size_t head = seek_head({{0x114D9B74, 0}}).size();
    const std::size_t second_at = head + clusters.size();
    const std::size_t second_len = seek_head({{tags_id, 0}}).size();
    // The first head knows only where the second one is, and the second, behind the clusters,
    // points to the tags. Both heads are measured beforehand, as the positions depend on their
    // lengths.
    const std::string data = seek_head({{0x114D9B74, second_at}}) + clusters +
                             seek_head({{tags_id, second_at + second_len}}) + el(tags_id, "TAGS");
    auto src = window(dir, mkv_file(data));
    auto r = ebml::find(src, tags_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(src.exact(r->start, r->size), "TAGS");
}

TEST(EbmlFind, GivesNothingForHostileLayouts) {
    Dir dir;
    std::string many;
    // Empty elements cost almost nothing to write, so the walk is bounded by a count of children
    // as well as by the file's end.
    for (int i = 0; i < 64; ++i) many += el(void_id, "");
    EXPECT_FALSE(ebml::find(window(dir, mkv_file(many + el(info, "I")), "a"), info)) << "past 64 children";
    // Dropping 9 bytes removes one whole empty element, which makes info the 64th child, the last
    // one still looked at.
    EXPECT_TRUE(ebml::find(window(dir, mkv_file(many.substr(0, many.size() - 9) + el(info, "I")), "b"), info));
    EXPECT_FALSE(ebml::find(window(dir, mkv_file(el_unknown(void_id) + el(info, "I")), "c"), info))
        << "unknown size before the first cluster";
    // Seek positions that overflow or point outside the file.
    const std::string clusters = el(cluster, "x");
    // Added to the start of the Segment's data, this position would wrap round to a small offset
    // inside the file.
    EXPECT_FALSE(ebml::find(window(dir, mkv_file(seek_head({{info, UINT64_MAX - 3}}) + clusters), "d"), info));
    // This one does not overflow but lies far past the end.
    EXPECT_FALSE(ebml::find(window(dir, mkv_file(seek_head({{info, 1u << 30}}) + clusters), "e"), info));
    // A Segment that is not one.
    EXPECT_FALSE(ebml::find(window(dir, el(0x1A45DFA3, "") + el(info, "I"), "f"), info));
    EXPECT_FALSE(ebml::find(window(dir, "", "g"), info));
}

TEST(EbmlEntries, SkipSeeksWithoutBothFieldsOrWithWideIds) {
    Dir dir;
    // Two good entries enclose one without a position and one whose id needs 33 bits; cut to 32
    // bits, that id would pass for another element.
    const std::string body = seek(info, 5) + el(0x4DBB, el(0x53AB, be(info, 4))) +
                             el(0x4DBB, el(0x53AB, be(0x1FFFFFFFFull, 5)) + el_uint(0x53AC, 1)) + seek(tags_id, 9);
    auto src = window(dir, body);
    // A bad entry is skipped without ending the list, and positions come back as stored, with
    // nothing added.
    EXPECT_EQ(ebml::entries(src, 0, body.size()), (std::vector<ebml::Seek>{{info, 5}, {tags_id, 9}}));
    // A start past the end of the file gives an empty list.
    EXPECT_TRUE(ebml::entries(src, body.size() + 10, 4).empty());
}

TEST(EbmlCodecIds, TakeEachTrackFirstCodecIdWithoutNulPadding) {
    // The second track has no codec id and adds nothing, so an index into the result is not a
    // track number.
    const std::string tracks = el(0xAE, el(0x86, "V_MPEG4/ISO/AVC") + el(0x86, "second")) + el(0xAE, el(0xD7, "\x01")) +
                               el(0xAE, el(0x86, std::string("A_AC3\0\0", 7)));
    EXPECT_EQ(ebml::codec_ids(tracks), (std::vector<std::string>{"V_MPEG4/ISO/AVC", "A_AC3"}));
}

// The duration is stored as a big-endian IEEE double, so its bits are copied unchanged instead of
// the number being converted.
std::string duration_el(double d) { return el(0x4489, be(std::bit_cast<std::uint64_t>(d), 8)); }

TEST(MatroskaSeconds, ScalesAndRoundsTheDuration) {
    Dir dir;
    struct Case {
        std::string info;
        std::optional<std::uint32_t> secs;
    };
    // The scale is nanoseconds per tick and is 1,000,000 when absent, so 5,400,000 ticks are 5,400
    // s. With a scale of 1,000,000,000 ticks are seconds, and 90.5 rounds up to 91. The four-byte
    // float 2500 is 2.5 s and gives 3. Negative or huge durations give nothing, and a cut-off
    // child discards even the good duration before it.
    const Case cases[] = {
        {duration_el(5400000.0), 5400},
        {el_uint(0x2AD7B1, 1000000000) + duration_el(90.4), 90},
        {el_uint(0x2AD7B1, 1000000000) + duration_el(90.5), 91},
        {el(0x4489, be(std::bit_cast<std::uint32_t>(2500.0f), 4)), 3},
        {duration_el(2500.0) + el(0x4489, "\x01\x02"), std::nullopt},  // a bad size clears it
        {el_uint(0x2AD7B1, 1), std::nullopt},                          // no duration
        {duration_el(-1.0), std::nullopt},
        {duration_el(1e300), std::nullopt},
        {duration_el(2500.0) + el(0xEC, "long").substr(0, 10), std::nullopt},  // child past the data
    };
    int n = 0;
    for (const auto& c : cases) {
        auto src = window(dir, mkv_file(el(info, c.info)), std::to_string(n));
        EXPECT_EQ(kestrum_scan::duration::mkv::seconds(src), c.secs) << "case " << n;
        ++n;
    }
}

std::string simple(std::string_view name, std::string_view value) {
    return el(0x67C8, el(0x45A3, name) + el(0x4487, value));
}
// The level goes into the targets element, and extra_targets lands beside it, which is where ids
// limiting a tag to a part of the file belong.
std::string tag(std::uint64_t level, std::string_view simples, std::string_view extra_targets = "") {
    return el(0x7373, el(0x63C0, el_uint(0x68CA, level, 1) + std::string(extra_targets)) + std::string(simples));
}

TEST(MatroskaTags, LowestLevelWinsAndPartsOfTheFileAreDropped) {
    Dir dir;
    // Levels 50, 30 and 40 are mixed on purpose, since the result must not depend on their order.
    // The third tag targets id 5, a part of the file, and is dropped. The fourth has an id of
    // zero, which means the whole file, and counts.
    const std::string tags = tag(50, simple("TITLE", "Album") + simple("PART_NUMBER", "2") +
                                         simple("REPLAYGAIN_GAIN", "-4.5 dB") + simple("ARTIST", "Band")) +
                             tag(30, simple("title", "Song") + simple("PART_NUMBER", "7")) +
                             tag(30, simple("ARTIST", "Other"), el(0x63C5, std::string("\x00\x05", 2))) +
                             tag(30, simple("ALBUM", "Kept"), el(0x63C5, std::string("\0\0", 2))) +
                             tag(40, simple("PART_NUMBER", "3") + simple("REPLAYGAIN_GAIN", "-2 dB"));
    auto src = window(dir, mkv_file(el(tags_id, tags)));
    auto t = kestrum_scan::tags::mkv::read(src);
    ASSERT_TRUE(t);
    // Names match in any letter case, so the lower-case title of level 30 is found.
    EXPECT_EQ(t->title, "Song");
    // Other belongs to the dropped tag, so the artist comes from level 50.
    EXPECT_EQ(t->artist, "Band");
    EXPECT_EQ(t->album, "Kept");
    // A part number is the track at level 30, but the disc at level 40.
    EXPECT_EQ(t->track, 7u);
    // Level 40 is lower than 50, so its 3 stands against the 2 there.
    EXPECT_EQ(t->disc, 3u);
    // Gains are kept in hundredths of a decibel: -4.5 dB is -450. The -2 dB of level 40 counts
    // neither for the album, though its level is lower, nor for the track.
    EXPECT_EQ(t->album_gain, -450);
    EXPECT_EQ(t->track_gain, std::nullopt);
}

TEST(MatroskaTags, InfoTitleStandsInAndEmptyFilesGiveNothing) {
    Dir dir;
    auto with_title = kestrum_scan::tags::mkv::read(window(dir, mkv_file(el(info, el(0x7BA9, "Movie"))), "a"));
    ASSERT_TRUE(with_title);
    EXPECT_EQ(with_title->title, "Movie");
    // With no title and no tags the result is absent, not an empty set of tags.
    EXPECT_FALSE(kestrum_scan::tags::mkv::read(window(dir, mkv_file(el(info, "")), "b")));
}

std::string attached(std::string_view name, std::string_view mime, std::string_view data) {
    return el(0x61A7, el(0x466E, name) + el(0x4660, mime) + el(0x465C, data));
}

TEST(MatroskaPicture, PrefersCoverNamedImages) {
    Dir dir;
    struct Case {
        std::string files;
        std::optional<std::string> mime;
    };
    // A name starting with cover beats an earlier image, with or without an extension; poster has
    // no such rank, so the first image stays. GIF is refused even under a cover name, and the type
    // must be in lower case.
    const Case cases[] = {
        {attached("back.png", "image/png", "PNG") + attached("Cover.jpg", "image/jpeg", "JPG"), "image/jpeg"},
        {attached("back.png", "image/png", "PNG") + attached("poster.jpg", "image/jpeg", "JPG"), "image/png"},
        {attached("cover.gif", "image/gif", "GIF"), std::nullopt},
        {attached("cover", "image/png", "PNG") + attached("x.webp", "image/webp", "WEBP"), "image/png"},
        {attached("cover.png", "IMAGE/PNG", "PNG"), std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = mkv_file(el(0x1941A469, c.files));
        auto src = window(dir, file, std::to_string(n));
        auto pic = kestrum_scan::duration::mkv::picture(src);
        EXPECT_EQ(pic ? std::optional(pic->mime) : std::nullopt, c.mime) << "case " << n;
        if (pic) {
            const std::string want = c.mime == "image/png" ? "PNG" : c.mime == "image/jpeg" ? "JPG" : "WEBP";
            // The picture is given as a place in the file, so the bytes are read back to prove
            // that offset and length frame the data alone.
            EXPECT_EQ(src.exact(pic->offset, pic->length), want) << "case " << n;
        }
        ++n;
    }
}

std::string atom(std::uint64_t start_ns, std::string_view title, bool hidden = false) {
    // The hidden flag is written only when asked for, so ordinary atoms also cover the case where
    // it is absent.
    return el(0xB6, el_uint(0x91, start_ns) + (hidden ? el_uint(0x98, 1, 1) : "") +
                        el(0x80, el(0x85, title) + el(0x437C, "eng")));
}

TEST(MatroskaChapters, ReadTheDefaultEditionWithoutHiddenAtoms) {
    Dir dir;
    // The second edition carries the default flag and wins over the first. Its hidden atom is left
    // out, as are the empty one and the one with a nine-byte start, since neither has a usable
    // time.
    const std::string chapters =
        el(0x45B9, atom(0, "First edition")) +
        el(0x45B9, el_uint(0x45DB, 1, 1) + atom(0, "A") + atom(61500000000ull, "B") +
                       atom(70000000000ull, "Hidden", true) + el(0xB6, "") +
                       el(0xB6, el(0x91, std::string(9, '\x01')) + el(0x80, el(0x85, "NoStart"))) +
                       el(0xB6, el_uint(0x91, 5000000) + el(0xB6, atom(1, "nested"))));
    auto got = kestrum_scan::chapters::more::matroska(window(dir, mkv_file(el(0x1043A770, chapters))));
    ASSERT_TRUE(got);
    // Nanoseconds become milliseconds: 61,500,000,000 gives 61,500. The last atom has no title but
    // a valid start, so it stays with an empty name; its nested atoms add nothing. File order is
    // kept, so 5 comes after 61,500.
    EXPECT_EQ(*got, (std::vector<Chapter>{{"A", 0}, {"B", 61500}, {"", 5}}));

    // No edition is marked as default here, so the first one is used.
    auto first = kestrum_scan::chapters::more::matroska(
        window(dir, mkv_file(el(0x1043A770, el(0x45B9, atom(2000000, "Only")))), "b"));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::vector<Chapter>{{"Only", 2}}));
    EXPECT_FALSE(kestrum_scan::chapters::more::matroska(window(dir, mkv_file(el(0x1043A770, "")), "c")));
}

}  // namespace
