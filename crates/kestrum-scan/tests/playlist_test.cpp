/*
 * Checks playlist reading from raw bytes to library paths. The pl::io and pl::xml readers turn
 * each format into plain text with one entry per line, parse_counted matches those lines against
 * the set of known paths, and read_all does both for many lists and sorts the result. audit takes
 * the same input but reports how many entries found no match. Tests that need files write them
 * below a TempRoot; the others pass strings straight to one stage.
 */
#include "kestrum_scan/playlist.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

namespace pl = kestrum_scan::playlist;
namespace stdfs = std::filesystem;

namespace {

// Library paths are relative to the root and use forward slashes. The ampersand and the accented
// letter in kCafe make the XML lists prove that their escapes are undone.
const std::string kAgua = "media/music/Ana Ruiz/Agua Clara/01 - Agua Clara.mp3";
const std::string kNoche = "media/music/Ana Ruiz/Agua Clara/02 - Noche.mp3";
const std::string kHarbour = "media/music/The Lanterns/Harbour/03 Harbour.flac";
const std::string kCafe = "media/music/Salt & Pepper/Live/05 Café.ogg";

struct TempRoot {
    kestrum_test::Tree tree;
    // Initialised from tree, so it must stay declared after it.
    stdfs::path dir = tree.root();
    void write(const std::string& rel, const std::string& bytes) const {
        // Going through char8_t makes the path read as UTF-8 on every platform; Windows would take
        // a plain char string in its own code page.
        kestrum_test::put(dir / stdfs::path(std::u8string(rel.begin(), rel.end())), bytes);
    }
    void copy_fixture(const std::string& name, const std::string& rel) const {
        const std::string bytes = kestrum_test::slurp(kestrum_test::fixture("playlists/" + name));
        // ASSERT leaves only this helper, which has to return void for it; the calling test runs
        // on without the list.
        ASSERT_FALSE(bytes.empty()) << name;
        write(rel, bytes);
    }
};

}  // namespace

TEST(Playlist, ListsAsRealPlayersWriteThemResolveToLibraryPaths) {
    TempRoot root;
    root.copy_fixture("winamp.m3u8", "media/music/Mixes/winamp.m3u8");
    root.copy_fixture("vlc.pls", "media/music/Mixes/vlc.pls");
    root.copy_fixture("vlc.xspf", "media/music/Mixes/vlc.xspf");
    root.copy_fixture("wmp.wpl", "media/music/Mixes/wmp.wpl");
    pl::Known known{kAgua, kNoche, kHarbour, kCafe};
    // Handed over out of order on purpose: the result is sorted by name, and the two lists named
    // vlc by path.
    std::vector<std::string> lists{"media/music/Mixes/wmp.wpl", "media/music/Mixes/winamp.m3u8",
                                   "media/music/Mixes/vlc.xspf", "media/music/Mixes/vlc.pls"};

    auto got = pl::read_all(root.dir, lists, known);
    std::vector<pl::Playlist> want{
        {"vlc", "media/music/Mixes/vlc.pls", {kHarbour, kNoche}},
        {"vlc", "media/music/Mixes/vlc.xspf", {kAgua, kCafe}},
        {"winamp", "media/music/Mixes/winamp.m3u8", {kAgua, kNoche, kHarbour}},
        {"wmp", "media/music/Mixes/wmp.wpl", {kHarbour, kCafe}},
    };
    EXPECT_EQ(got, want);

    // read_all drops the entry of winamp.m3u8 that fits no known path, leaving three; audit is
    // where the fourth shows up.
    auto report = pl::io::audit(root.dir, lists, known);
    EXPECT_EQ(report, std::vector<std::string>{"media/music/Mixes/winamp.m3u8 (1 of 4 missing)"});
}

TEST(Playlist, EachLineResolvesRelativeThenByParentAndNameThenByName) {
    const std::string a = "media/music/Artist/Album/01 - Song.mp3";
    const std::string twin1 = "media/music/X/Best/02 - Twin.mp3";
    const std::string twin2 = "media/music/Y/Best/02 - Twin.mp3";
    const std::string other = "media/music/Z/Other/02 - Twin.mp3";
    const std::string solo = "media/music/Q/Misc/solo.mp3";
    // Twins share a file name, and two of them the folder name Best as well. A search step that
    // more than one known path fits gives no result instead of a guess, while Other/02 - Twin.mp3
    // fits just one.
    pl::Known known{a, twin1, twin2, other, solo, "media/music/Mixes/here.mp3"};
    struct Case {
        std::string line;
        std::optional<std::string> want;
    } cases[] = {
        {"../Artist/Album/01 - Song.mp3", a},
        {"..\\Artist\\Album\\01 - Song.mp3", a},
        {"./here.mp3", "media/music/Mixes/here.mp3"},
        {"C:\\Users\\me\\Music\\Artist\\Album\\01 - Song.mp3", a},
        {"file:///home/me/Music/Q/Misc/solo.mp3", solo},
        {"/elsewhere/solo.mp3", solo},
        {"../../../../../../Album/01 - Song.mp3", a},  // more ".." than folders
        {"D:/Best/02 - Twin.mp3", std::nullopt},       // two fit "Best/02 - Twin.mp3"
        {"D:/Nope/02 - Twin.mp3", std::nullopt},       // three fit the name
        {"Other/02 - Twin.mp3", other},
        {"../artist/album/01 - song.mp3", std::nullopt},  // case differs
        {"../../../kestrum.toml", std::nullopt},          // never outside the library
        {"  \t../Artist/Album/01 - Song.mp3  ", a},
    };
    for (const auto& c : cases) {
        auto [got, lines] = pl::parse_counted(c.line, "media/music/Mixes", known);
        // A line counts as an entry even when nothing matches, so the missing ones are the lines
        // less the paths found.
        EXPECT_EQ(lines, 1u) << c.line;
        if (c.want)
            EXPECT_EQ(got, std::vector<std::string>{*c.want}) << c.line;
        else
            EXPECT_TRUE(got.empty()) << c.line;
    }
}

TEST(Playlist, DirectivesCommentsAndBlankLinesAreNotEntries) {
    pl::Known known{"media/music/A/x.mp3"};
    auto [got, lines] =
        pl::parse_counted("\xEF\xBB\xBF\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:10,x\r\n\r\n   \r\nx.mp3\r\nmissing.mp3\nx.mp3",
                          "media/music/B", known);
    // The entries are x.mp3, missing.mp3 and x.mp3 again. Both byte-order marks must go, or the
    // first line would not start with # and would count as a fourth. Repeats are kept in order.
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(got, (std::vector<std::string>{"media/music/A/x.mp3", "media/music/A/x.mp3"}));
}

TEST(Playlist, PlsValuesComeInNumberOrder) {
    // Keys match in any case, and the two values for File2 stay in file order. 4294967295 is the
    // largest 32-bit number, so the key one higher is ignored, as are keys without a number.
    EXPECT_EQ(pl::io::pls_lines("[playlist]\nFile2=b\nTitle1=t\nLength1=3\nfile1 = a\n"
                                "FILE+3=c\nFile=no\nFilex=no\nFile4294967296=no\n"
                                "File4294967295=last\nFile2=b2\nNumberOfEntries=3\n"),
              "a\nb\nb2\nc\nlast");
    EXPECT_EQ(pl::io::pls_lines("File1=file:///C:/My%20Music/a.mp3\nFile2=100%.mp3"),
              "file:///C:/My Music/a.mp3\n100%.mp3");
}

TEST(Playlist, M3uFileUrlsArePercentDecoded) {
    TempRoot root;
    root.write("media/music/Mixes/u.m3u", "file:///home/me/Music/A/My%20Song.mp3\r\n");
    // Without the decoding, My%20Song.mp3 would match no known name. The line ending comes out as
    // a bare line feed.
    EXPECT_EQ(pl::io::load(root.dir, "media/music/Mixes/u.m3u"), "file:///home/me/Music/A/My Song.mp3\n");
    pl::Known known{"media/music/A/My Song.mp3"};
    auto got = pl::read_all(root.dir, {"media/music/Mixes/u.m3u"}, known);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].entries, std::vector<std::string>{"media/music/A/My Song.mp3"});
}

// The tag name must match whole, so reference is not ref, and the same goes for xsrc and src. An
// element ends at the first > even inside quotes, which is why a>b gives no value. Entities are
// decoded here, percent escapes are not.
TEST(Playlist, XmlAttributesMatchNamesInAnyCase) {
    struct Case {
        std::string text, tag, attr, want;
    } cases[] = {
        {"<ASX><Entry><REF HREF=\"file:///C:/a%20b.mp3\"/></Entry>", "ref", "href", "file:///C:/a%20b.mp3"},
        {"<ref href=a.mp3/>", "ref", "href", ""},  // unquoted
        {"<reference href=\"no\"/><ref\nhref = 'yes'>", "ref", "href", "yes"},
        {"<media src=\"a>b\"/>", "media", "src", ""},  // quote runs past the element
        {"<media xsrc=\"no\" src=\"x &amp; y\"/><media src=\"Two\">", "media", "src", "x & y\nTwo"},
        {"<media src=\"one\"/><media tid=\"{1}\"/><media src=", "media", "src", "one"},
        {"<!-- <media src=\"c.mp3\"/> -->", "media", "src", "c.mp3"},
        {"<media", "media", "src", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pl::xml::tag_attrs(c.text, c.tag, c.attr), c.want) << c.text;
    // Percent escapes are undone for file URLs, whatever the case of the scheme, and left alone in
    // the http address.
    EXPECT_EQ(pl::xml::asx_lines("<ref href=\"FILE:///a%20b\"/><ref href=\"http://x/%20\"/>"),
              "FILE:///a b\nhttp://x/%20");
}

TEST(Playlist, XspfLocationsAreUnescapedThenDecoded) {
    // Entities come first, then one round of percent decoding: a&amp;b%2525 becomes a&b%2525 and
    // then a&b%25. A second round would eat the last escape too. The location that is never closed
    // gives nothing.
    EXPECT_EQ(pl::xml::xspf_lines("<location> file:///C:/Music/My%20Song.mp3 </location>"
                                  "<location>a&amp;b%2525</location><location>open"),
              "file:///C:/Music/My Song.mp3\na&b%25");
}

TEST(Playlist, CharacterReferencesAndPercentEscapes) {
    // A surrogate, a number past the last code point, an unknown name or a missing semicolon
    // leaves the text as written. The semicolon may stand ten characters after the ampersand, as
    // with eight digits, but not eleven.
    struct Case {
        std::string in, want;
    } ents[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#65;&#x42;&#X43;&#+68;&#x+45;", "ABCDE"},
        {"&#xD800;&#x110000;&#;&#x;&nbsp;&amp", "&#xD800;&#x110000;&#;&#x;&nbsp;&amp"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#000000065;", "&#000000065;"},  // ";" too far from "&"
        {"&#00000065;", "A"},
    };
    for (const auto& c : ents) EXPECT_EQ(pl::xml::unentity(c.in), c.want) << c.in;
    // A plus stays a plus, and an incomplete escape stays as it is. The lone byte FF is not UTF-8
    // and turns into the replacement character.
    struct Case2 {
        std::string in, want;
    } pcts[] = {
        {"a%20b+c", "a b+c"}, {"100%", "100%"}, {"%zz%4", "%zz%4"}, {"%C3%a9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : pcts) EXPECT_EQ(pl::xml::unpercent(c.in), c.want) << c.in;
}

TEST(Playlist, ListsOfTheirOwnFolderAreDroppedAndTheRestSorted) {
    TempRoot root;
    const std::string a1 = "media/music/A/Al/1.mp3", a2 = "media/music/A/Al/2.mp3";
    const std::string b1 = "media/music/B/Bl/1.mp3";
    // Both entries lie in the list's own folder, so the list is left out. mixed.m3u has one entry
    // elsewhere and is kept whole, with its repeat.
    root.write("media/music/A/Al/album.m3u", "1.mp3\n2.mp3\n");
    root.write("media/music/A/Al/mixed.m3u", "1.mp3\n../../B/Bl/1.mp3\n1.mp3\n");
    root.write("media/music/b.m3u", "A/Al/2.mp3\n");
    root.write("media/music/z/A.m3u", "../A/Al/1.mp3\n");
    root.write("media/video/A.m3u", "../music/B/Bl/1.mp3\n");
    // Lists without a single match are left out, and so is absent.m3u, which is never written.
    root.write("media/music/none.pls", "File1=nothing.mp3\n");
    pl::Known known{a1, a2, b1};
    auto got =
        pl::read_all(root.dir,
                     {"media/music/A/Al/album.m3u", "media/music/A/Al/mixed.m3u", "media/music/b.m3u",
                      "media/music/z/A.m3u", "media/video/A.m3u", "media/music/none.pls", "media/music/absent.m3u"},
                     known);
    std::vector<pl::Playlist> want{
        {"A", "media/music/z/A.m3u", {a1}},
        {"A", "media/video/A.m3u", {b1}},
        {"b", "media/music/b.m3u", {a2}},
        {"mixed", "media/music/A/Al/mixed.m3u", {a1, b1, a1}},
    };
    EXPECT_EQ(got, want);
}

TEST(Playlist, OnlyTheFirstMebibyteIsRead) {
    TempRoot root;
    std::string text(1 << 20, '\n');
    // The five letters replace five newlines, so the size stays at one mebibyte and the last
    // newline remains. The line a.mp3 thus ends exactly at the limit and b.mp3 starts right after
    // it.
    text.replace(text.size() - 6, 5, "a.mp3");
    text += "b.mp3\n";
    root.write("media/music/big.m3u", text);
    pl::Known known{"media/music/x/a.mp3", "media/music/x/b.mp3"};
    auto got = pl::read_all(root.dir, {"media/music/big.m3u"}, known);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].entries, std::vector<std::string>{"media/music/x/a.mp3"});
}

TEST(Playlist, TypesAreKnownByExtensionInAnyCase) {
    for (auto n : {"a.m3u", "a.M3U8", "dir.x/b.XsPf", "c.pls", "d.asx", "e.wpl", "f.ZPL"})
        EXPECT_TRUE(pl::is_playlist(n)) << n;
    // The last extension decides, so a.m3u.bak does not count, and a name without a dot has none.
    for (auto n : {"m3u", "a.m3u.bak", "a.mp3", "a.", "pls/"}) EXPECT_FALSE(pl::is_playlist(n)) << n;
}

TEST(Playlist, AuditSkipsPathsOutsideMusicAndVideo) {
    TempRoot root;
    root.write("media/docs/x.m3u", "gone.mp3\n");
    root.write("media/video/ok.m3u", "../music/A/a.mp3\n");
    // The comment is no entry, which leaves three, and neither gone nor no is known: 2 of 3. A
    // list with nothing missing, such as ok.m3u, gets no line in the report.
    root.write("media/video/part.m3u", "../music/A/a.mp3\ngone\n#c\nno\n");
    pl::Known known{"media/music/A/a.mp3"};
    EXPECT_EQ(
        pl::io::audit(root.dir, {"media/docs/x.m3u", "media/video/ok.m3u", "media/video/part.m3u", "media/video/a.mp3"},
                      known),
        std::vector<std::string>{"media/video/part.m3u (2 of 3 missing)"});
}

// A mebibyte of open tags or ampersands is read in one pass: a scan must not stall for
// seconds on one hostile list.
TEST(Playlist, LongRunsOfOpenTagsAndAmpersandsReadWhole) {
    // Whole units are added until the text reaches a mebibyte, then the tail once.
    auto repeat = [](std::string_view unit, std::string_view tail) {
        std::string s;
        while (s.size() < (1u << 20)) s += unit;
        return s += tail;
    };
    // The first four texts hold no complete quoted value: there is no attribute, no value, no
    // closing quote or no quotes at all. The ampersands in the last one are plain text, so its
    // location counts as one value.
    struct Case {
        std::string text;
        std::string (*read)(std::string_view);
        std::size_t values;
    } cases[] = {
        {repeat("<ref ", ""), pl::xml::asx_lines, 0},
        {repeat("<ref href ", ""), pl::xml::asx_lines, 0},
        {repeat("<ref ", " href='a.mp3"), pl::xml::asx_lines, 0},
        {repeat("<media ", " src=x"), pl::xml::wpl_lines, 0},
        {"<location>" + repeat("&", "</location>"), pl::xml::xspf_lines, 1},
    };
    // A reader that rescans the rest of the text at every open tag or "&" would not get
    // through these megabyte runs within the test's time limit; no clock is read here.
    for (const auto& c : cases) {
        auto out = c.read(c.text);
        // Values are joined by newlines, so n values hold n - 1 of them; empty output has to be
        // counted apart as zero.
        std::size_t values = out.empty() ? 0 : 1 + std::count(out.begin(), out.end(), '\n');
        // Just the start of the text is printed, or a failure would dump a megabyte.
        EXPECT_EQ(values, c.values) << c.text.substr(0, 20);
    }
    // Only the final &amp; is an entity. It shrinks to one ampersand and the run before it stays
    // untouched.
    EXPECT_EQ(pl::xml::unentity(repeat("&", "&amp;")), repeat("&", "&"));
    // Open tags that share one ">" still each give the value they see.
    EXPECT_EQ(pl::xml::wpl_lines("<media <media src='x'><media\tsrc = \"y\" <media >"), "x\nx\ny");
}
